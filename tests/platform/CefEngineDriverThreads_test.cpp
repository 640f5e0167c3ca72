// The engine driver with real threads: browsers created, called and closed
// from several threads at once keep unique identifiers, lose no recorded
// call, and each hears OnAfterCreated and OnBeforeClose exactly once, on the
// UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/RecordingClient.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefTask.h"

namespace {

// Runs the UI queue on this thread until `done` or about five seconds.
template <class Done>
bool pumpUntil(Done done) {
    // The five-second deadline uses the steady clock, so wall-clock changes cannot stretch or cut
    // it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        // Returning false on timeout lets the caller's ASSERT fail instead of the test hanging.
        if (std::chrono::steady_clock::now() > end) return false;
        // RunPendingTasks returns how many tasks ran. The loop sleeps only when the queue was
        // empty, so bursts drain at once without a busy spin.
        if (CefEngineThreads::RunPendingTasks(TID_UI) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

size_t countPrefix(const std::vector<std::string>& events, const std::string& prefix) {
    size_t count = 0;
    // compare(0, prefix.size(), prefix) is zero only when the event begins with the prefix, and
    // the resulting bool adds 0 or 1.
    for (const std::string& event : events) count += event.compare(0, prefix.size(), prefix) == 0;
    return count;
}

}  // namespace

TEST(CefEngineDriverThreads, ConcurrentCreateCallAndCloseStayConsistent) {
    // Leftover tasks and browsers from earlier tests are cleared first, or they would spoil the
    // counts below.
    CefEngineThreads::DropPendingTasks();
    CefEngineDriver::Reset();
    CefEngineThreads::StartThreads();
    CefRefPtr<RecordingClient> client = new RecordingClient();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5;
    constexpr int kCalls = 50;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([client] {
            for (int i = 0; i < kPerThread; ++i) {
                CefWindowInfo info;
                info.SetAsWindowless(nullptr);
                CefBrowserHost::CreateBrowser(info, client, "about:blank", CefBrowserSettings(), nullptr,
                                              nullptr);
            }
        });
    }
    // The announcements are posted to the UI queue, and they only run when this thread pumps it.
    // So the test waits here for all 4 × 5 = 20 OnAfterCreated events.
    for (auto& thread : threads) thread.join();
    threads.clear();
    ASSERT_TRUE(
        pumpUntil([&] { return countPrefix(client->events(), "OnAfterCreated") == kThreads * kPerThread; }));

    std::vector<CefRefPtr<CefBrowser>> browsers = CefEngineDriver::LiveBrowsers();
    ASSERT_EQ(static_cast<size_t>(kThreads * kPerThread), browsers.size());
    std::set<int> ids;
    for (auto& browser : browsers) ids.insert(browser->GetIdentifier());
    // Duplicates collapse in the set, so equal sizes mean no two browsers share an identifier.
    EXPECT_EQ(browsers.size(), ids.size());

    // Every thread calls every browser's host and frame; once all have, each
    // closes its share.
    std::atomic<int> called{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&browsers, t, &called] {
            for (auto& browser : browsers) {
                for (int i = 0; i < kCalls; ++i) {
                    browser->GetHost()->WasResized();
                    browser->GetMainFrame()->ExecuteJavaScript("x", "about:blank", i);
                }
            }
            // This is a barrier: each thread counts itself after its calls and spins until all
            // four have. This way no browser is closed while another thread is still calling it.
            called.fetch_add(1);
            while (called.load() < kThreads) std::this_thread::yield();
            // Thread t closes browsers t, t+4, t+8 and so on. For example, with 20 browsers thread
            // 1 closes 1, 5, 9, 13 and 17. Even indexes close forced, odd ones unforced.
            for (size_t i = static_cast<size_t>(t); i < browsers.size(); i += kThreads) {
                browsers[i]->GetHost()->CloseBrowser(i % 2 == 0);
            }
        });
    }
    // The closes run through the UI queue, so this thread keeps pumping until every worker passed
    // the barrier and no browser is left alive.
    ASSERT_TRUE(
        pumpUntil([&] { return called.load() == kThreads && CefEngineDriver::LiveBrowserCount() == 0; }));
    for (auto& thread : threads) thread.join();
    // Runs whatever the workers queued after the last pump, before the counts are read.
    CefEngineThreads::RunPendingTasks(TID_UI);

    for (auto& browser : browsers) {
        // Each browser must show 4 threads × 50 calls = 200 records per method, so a lost or
        // duplicated record under contention fails here.
        EXPECT_EQ(static_cast<size_t>(kThreads * kCalls),
                  CefEngineDriver::CallsNamed(browser, "WasResized").size());
        EXPECT_EQ(static_cast<size_t>(kThreads * kCalls),
                  CefEngineDriver::CallsNamed(browser, "main.ExecuteJavaScript").size());
    }
    const std::vector<std::string> events = client->events();
    EXPECT_EQ(browsers.size(), countPrefix(events, "DoClose"));
    EXPECT_EQ(browsers.size(), countPrefix(events, "OnBeforeClose"));
    // offUI must stay zero, since every client callback is expected on the UI thread.
    EXPECT_EQ(0, client->offUI());

    CefEngineThreads::StopThreads();
    CefEngineDriver::Reset();
}
