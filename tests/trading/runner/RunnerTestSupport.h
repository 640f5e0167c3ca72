// Test support for the runner tests and the runner JSON benchmark: feeding
// stream JSON to a runner's readers, filing matches, order copies and tool
// orders the way the market book does, recording order operations, and waiting
// for the runner's threads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "exchange/model/BetfairExecutionReports.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "support/MadeOrder.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"

namespace runner_test {

// Parses `json` (one object) and hands an iterator over its members to `reader`.
template <typename Reader>
bool withMembers(const std::string& json, Reader reader) {
    vornXMLDoc doc;
    if (!doc.parseJSONFromCString(json.c_str(), static_cast<long>(json.size())) || !doc.root) return false;
    vornXMLNodeIterator it(doc.root);
    return reader(it);
}

inline bool applyChange(BetfairRunner& runner, const std::string& json, bool isImage = false) {
    return withMembers(
        json, [&](vornXMLNodeIterator& it) { return runner.fromJsonStreamRunnerChange(it, isImage); });
}

inline bool applyDefinition(BetfairRunner& runner, const std::string& json) {
    return withMembers(json,
                       [&](vornXMLNodeIterator& it) { return runner.fromJsonStreamRunnerDefinition(it); });
}

// Ten best levels to back and to lay from (price, size) pairs (missing: empty),
// as one runner change.
inline std::string levelsJson(const std::vector<std::pair<double, double>>& backs,
                              const std::vector<std::pair<double, double>>& lays) {
    auto list = [](const char* key, const std::vector<std::pair<double, double>>& levels) {
        std::string json = std::string("\"") + key + "\": [";
        for (int i = 0; i < 10; ++i) {
            const bool filled = i < static_cast<int>(levels.size());
            char entry[128];
            std::snprintf(entry, sizeof entry, "%s[%d, %.17g, %.17g]", i > 0 ? ", " : "", i,
                          filled ? levels[i].first : 0.0, filled ? levels[i].second : 0.0);
            json += entry;
        }
        return json + "]";
    };
    return "{" + list("batb", backs) + ", " + list("batl", lays) + "}";
}

// A matched total filed as the order stream files it.
inline void addMatch(BetfairRunner& runner, const std::string& side, double price, double size) {
    auto match = std::make_unique<BetfairMatch>();
    match->side = side;
    match->price = price;
    match->size = size;
    runner.runnerLock.lock();
    runner.matchMap[side + "_" + std::to_string(price)] = match.get();
    runner.matches.push_back(std::move(match));
    runner.runnerLock.unlock();
}

// An exchange order as the order stream reports it.
inline BetfairOrder streamOrder(const std::string& betId, const std::string& side, double price, double size,
                                double matched, double averagePrice, const std::string& reference = "") {
    BetfairOrder order;
    order.valid = true;
    order.betId = betId;
    order.side = side;
    order.price = price;
    order.size = size;
    order.sizeMatched = matched;
    order.sizeRemaining = size - matched;
    order.averagePriceMatched = averagePrice;
    order.status = order.sizeRemaining > 0 ? "EXECUTABLE" : "EXECUTABLE_COMPLETE";
    order.orderType = "LIMIT";
    order.persistenceType = "LAPSE";
    order.referenceOrder = reference;
    return order;
}

// Files (or updates) the runner's copy of `reported` under its bet id and reference.
inline BetfairOrder* fileCopy(BetfairRunner& runner, const BetfairOrder& reported) {
    runner.runnerLock.lock();
    BetfairOrder* copy = nullptr;
    auto found = runner.orderMap.find(reported.betId);
    if (found != runner.orderMap.end()) {
        copy = found->second;
        *copy = reported;
    } else {
        runner.orders.push_back(std::make_unique<BetfairOrder>(reported));
        copy = runner.orders.back().get();
        runner.orderMap[reported.betId] = copy;
        if (!reported.referenceOrder.empty()) runner.orderMap[reported.referenceOrder] = copy;
    }
    runner.runnerLock.unlock();
    return copy;
}

// A tool order bound to a reported bet, as the reconciliation leaves it:
// filed in toolOrders and toolMap under bet id and reference, and the runner's
// copy of the exchange order filed too. Original bets carry originalBetId = betId.
inline std::shared_ptr<QLNOrder> bindTool(BetfairRunner& runner, const BetfairOrder& reported,
                                          const std::string& strategy = "original",
                                          const std::string& originalBetId = "") {
    auto tool = std::make_shared<QLNOrder>();
    tool->isActive(true);
    tool->betId(reported.betId);
    tool->originalBetId(originalBetId.empty() ? reported.betId : originalBetId);
    tool->referenceOrder(reported.referenceOrder.empty() ? reported.betId : reported.referenceOrder);
    tool->referenceStrategy(strategy);
    tool->setBetfairOrder(&reported);
    fileCopy(runner, reported);
    runner.runnerLock.lock();
    runner.toolOrders.push_back(tool);
    runner.toolMap[tool->betId()] = tool;
    runner.toolMap[tool->referenceOrder()] = tool;
    runner.runnerLock.unlock();
    return tool;
}

// A tool order sent and not yet answered, filed as the runner's pre-order.
inline std::shared_ptr<QLNOrder> sendOrder(BetfairRunner& runner, const std::string& reference,
                                           const std::string& side, double price, double size,
                                           const std::string& strategy = "") {
    auto order = std::make_shared<QLNOrder>();
    order->referenceOrder(reference);
    if (!strategy.empty()) order->referenceStrategy(strategy);
    made_order::edit(*order, [&](BetfairOrder& o) {
        o.side = side;
        o.price = price;
        o.size = size;
    });
    runner.addPreOrder(order);
    return order;
}

// How the stop of `original` stands in the runner's close book, read under its lock.
inline BetfairRunner::StopStage stopStage(BetfairRunner& runner, const QLNOrder& original) {
    std::lock_guard<VORNRecursiveMutex> hold(runner.runnerLock);
    return runner.stopStage(original);
}
// The stop of `original` fired and its close acts.
inline bool stopClosing(BetfairRunner& runner, const QLNOrder& original) {
    return stopStage(runner, original) == BetfairRunner::StopStage::Fired;
}

// The pre-order sent under `reported`'s reference bound to that first report,
// as the market book binds it: it takes the bet id and joins the tool orders.
inline void bindSent(BetfairRunner& runner, const BetfairOrder& reported) {
    std::lock_guard<VORNRecursiveMutex> hold(runner.runnerLock);
    auto sent = runner.preOrderMap.find(reported.referenceOrder);
    if (sent == runner.preOrderMap.end()) return;
    const std::shared_ptr<QLNOrder> order = sent->second;
    runner.preOrderMap.erase(sent);
    runner.preOrders.erase(std::remove(runner.preOrders.begin(), runner.preOrders.end(), order), runner.preOrders.end());
    order->betId(reported.betId);
    order->setBetfairOrder(&reported);
    fileCopy(runner, reported);
    runner.toolOrders.push_back(order);
    runner.toolMap[reported.betId] = order;
    runner.toolMap[reported.referenceOrder] = order;
}

// Reports a later state of a bet: updates the copy and runs processBet under
// runnerLock, as the order stream does.
inline void report(BetfairRunner& runner, const BetfairOrder& reported) {
    runner.runnerLock.lock();
    fileCopy(runner, reported);
    auto found = runner.toolMap.find(reported.betId);
    if (found != runner.toolMap.end() && *found->second->betfairOrder() != reported)
        found->second->setBetfairOrder(&reported);
    runner.processBet(&reported);
    runner.runnerLock.unlock();
}

// What an automation call sent.
struct SentOrder {
    std::string call;  // "placeOrders" or "placeOrdersBG"
    std::string marketId;
    std::string side;
    double size = 0;
    double price = 0;
    std::string strategy;
    std::string reference;
    std::string originalBetId;
    bool tickOffsetActive = false;
    bool stopLossActive = false;
};

// Order operations that record every call; cancels answer with scripted
// cancelled sizes (by bet id), or no report at all.
class RecordingOperations {
public:
    RecordingOperations() : state(std::make_shared<State>()) {}

    void install() {
        // The exchange client may install the real operations when it is first
        // built: build it first, so that the recorder installed here stays.
        BetfairNG::instance();
        auto operations = std::make_shared<BetfairRunnerOrderOperations>();
        std::shared_ptr<State> shared = state;
        operations->placeOrders = [shared](const std::string& market,
                                           const BetfairRunnerOrderOperations::OrderList& list) {
            shared->record("placeOrders", market, list);
        };
        operations->placeOrdersBG = [shared](const std::string& market,
                                             const BetfairRunnerOrderOperations::OrderList& list) {
            shared->record("placeOrdersBG", market, list);
        };
        operations->cancelOrders = [shared](const std::string& market, const std::string& betIds) {
            std::lock_guard<std::mutex> guard(shared->mutex);
            shared->cancels.push_back(market + "|" + betIds);
            if (!shared->answerCancels) return std::unique_ptr<BetfairCancelExecutionReport>();
            auto result = std::make_unique<BetfairCancelExecutionReport>();
            for (const auto& scripted : shared->cancelled) {
                auto instruction = new BetfairCancelInstructionReport();
                instruction->status = scripted.status;
                instruction->betId = scripted.betId;
                instruction->sizeCancelled = scripted.size;
                result->addInstructionReport(instruction);
            }
            return result;
        };
        BetfairRunnerOrderOperations::install(operations);
    }

    void scriptCancel(const std::string& betId, double sizeCancelled, const std::string& status = "SUCCESS") {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->answerCancels = true;
        state->cancelled.push_back({betId, sizeCancelled, status});
    }

    std::vector<SentOrder> sent() const {
        std::lock_guard<std::mutex> guard(state->mutex);
        return state->sent;
    }
    std::vector<std::string> cancels() const {
        std::lock_guard<std::mutex> guard(state->mutex);
        return state->cancels;
    }

private:
    struct Scripted {
        std::string betId;
        double size;
        std::string status;
    };
    struct State {
        std::mutex mutex;
        std::vector<SentOrder> sent;
        std::vector<std::string> cancels;
        bool answerCancels = false;
        std::vector<Scripted> cancelled;

        void record(const char* call, const std::string& market,
                    const BetfairRunnerOrderOperations::OrderList& list) {
            std::lock_guard<std::mutex> guard(mutex);
            for (const auto& order : list) {
                // The caller hands the order over: this thread may read it.
                const BetfairOrder& x = *order->betfairOrder();
                sent.push_back({call, market, x.side, x.size, x.price, order->referenceStrategy(),
                                order->referenceOrder(), order->originalBetId(),
                                order->toolTickOffset().active(), order->toolStopLoss().active()});
            }
        }
    };
    std::shared_ptr<State> state;
};

// Waits (at most five seconds) until no runner thread runs.
inline bool waitForRunnerThreads() {
    for (int i = 0; i < 5000; ++i) {
        if (BetfairRunner::automationThreadsRunning() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return BetfairRunner::automationThreadsRunning() == 0;
}

// Installs nothing and waits for the runner's threads on the way out, so that
// no thread of one test runs into the next.
class RunnerThreadsGuard {
public:
    ~RunnerThreadsGuard() {
        EXPECT_TRUE(waitForRunnerThreads());
        BetfairRunnerOrderOperations::install(nullptr);
    }
};

// A one-shot gate that an order call (a cancel, a placement) waits at until the
// test opens it; the waits are bounded so a failing test cannot hang.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
    }
    bool awaitWaiter() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return waiting > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

}  // namespace runner_test
