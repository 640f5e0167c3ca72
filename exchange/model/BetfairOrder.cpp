/*
 * Reads one customer order from either a listCurrentOrders entry or an order stream item, keeps
 * its stake counters, and writes it as page JSON. Both readers start from clear(), so any member
 * the source leaves out stays empty or 0. The stream reader also expands letter codes through the
 * tables below and recomputes sizeRemaining from the other counters. Stake sums and differences go
 * through whole cents (standingCents, openCents), and isClosed, asJsonUnmatched and the writers
 * build on them. The page writers add members with appendTextMember, which puts ", " before every
 * member after the first.
 */
#include "exchange/model/BetfairOrder.h"

#include <new>

#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornCents.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

namespace {

// Expands a stream letter code by `table` (pairs of code and word, null-ended);
// a code outside the table stays as read.
void expandCode(std::string& value, const char* const* table) {
    // The table is read two entries at a time and ends at the null code. For example, "EC" in
    // kStatusCodes becomes "EXECUTABLE_COMPLETE", while an unknown "X" stays "X".
    for (; table[0] != nullptr; table += 2) {
        if (value == table[0]) {
            value = table[1];
            return;
        }
    }
}

// Each member has its own table because codes overlap: "L" is LAY for a side, LAPSE for
// persistence and LIMIT for an order type.
const char* const kSideCodes[] = {"B", "BACK", "L", "LAY", nullptr};
const char* const kStatusCodes[] = {"E", "EXECUTABLE", "EC", "EXECUTABLE_COMPLETE", nullptr};
const char* const kPersistenceCodes[] = {"L", "LAPSE", "P", "PERSIST", "MOC", "MARKET_ON_CLOSE", nullptr};
const char* const kOrderTypeCodes[] = {"L",   "LIMIT",          "MOC",  "MARKET_ON_CLOSE",
                                       "LOC", "LIMIT_ON_CLOSE", nullptr};

}  // namespace

using betfair_model::appendTextMember;

void BetfairOrder::clear() {
    *this = BetfairOrder();
}

bool BetfairOrder::operator==(const BetfairOrder& other) const {
    // Doubles are compared exactly, so 2.03 against 2.0300001 counts as a change.
    return valid == other.valid && betId == other.betId && status == other.status &&
           persistenceType == other.persistenceType && price == other.price && size == other.size &&
           bspLiability == other.bspLiability && averagePriceMatched == other.averagePriceMatched &&
           sizeMatched == other.sizeMatched && sizeRemaining == other.sizeRemaining &&
           sizeLapsed == other.sizeLapsed && sizeCancelled == other.sizeCancelled &&
           sizeVoided == other.sizeVoided;
}

bool BetfairOrder::fromJson(vornXMLNodeIterator& it) {
    clear();
    try {
        for (; it.cell != nullptr; it++) {
            const vornQuickString& name = it.first();
            vornXMLNode* node = it.second();
            // A member without a node is skipped and does not make the record valid.
            if (node == nullptr) continue;
            if (name.compare("betId") == 0) {
                node->getValue(betId);
            } else if (name.compare("marketId") == 0) {
                node->getValue(marketId);
            } else if (name.compare("selectionId") == 0) {
                node->getValue(selectionId);
            } else if (name.compare("orderType") == 0) {
                node->getValue(orderType);
            } else if (name.compare("status") == 0) {
                node->getValue(status);
            } else if (name.compare("persistenceType") == 0) {
                node->getValue(persistenceType);
            } else if (name.compare("side") == 0) {
                node->getValue(side);
            } else if (name.compare("priceSize") == 0) {
                // A nested priceSize sets price and size; a top-level price or size met later in
                // the entry overrides it, and one met earlier is overridden by it.
                for (vornXMLNodeIterator ps(node); ps.cell != nullptr; ps++) {
                    vornXMLNode* member = ps.second();
                    if (member == nullptr) continue;
                    if (ps.first().compare("price") == 0) {
                        member->getValue(price);
                    } else if (ps.first().compare("size") == 0) {
                        member->getValue(size);
                    }
                }
            } else if (name.compare("price") == 0) {
                node->getValue(price);
            } else if (name.compare("size") == 0) {
                node->getValue(size);
            } else if (name.compare("bspLiability") == 0) {
                node->getValue(bspLiability);
            } else if (name.compare("placedDate") == 0) {
                node->getValue(placedDate);
            } else if (name.compare("avgPriceMatched") == 0 || name.compare("averagePriceMatched") == 0) {
                node->getValue(averagePriceMatched);
            } else if (name.compare("sizeMatched") == 0) {
                node->getValue(sizeMatched);
            } else if (name.compare("sizeRemaining") == 0) {
                node->getValue(sizeRemaining);
            } else if (name.compare("sizeLapsed") == 0) {
                node->getValue(sizeLapsed);
            } else if (name.compare("sizeCancelled") == 0) {
                node->getValue(sizeCancelled);
            } else if (name.compare("sizeVoided") == 0) {
                node->getValue(sizeVoided);
            }
            // Any member with a node, whether its key is known or not, makes the record valid.
            valid = true;
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory while copying a text leaves the record invalid, though fields read
        // before the failure keep their values.
        valid = false;
    }
    return valid;
}

bool BetfairOrder::fromJsonStreamOrder(vornXMLNodeIterator& it) {
    clear();
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("id") == 0) {
            node->getValue(betId);
            // Only "id" makes a stream item valid; an item without it is still read but stays
            // invalid.
            valid = true;
        } else if (name.compare("p") == 0) {
            node->getValue(price);
        } else if (name.compare("s") == 0) {
            node->getValue(size);
        } else if (name.compare("avp") == 0) {
            node->getValue(averagePriceMatched);
        } else if (name.compare("sm") == 0) {
            node->getValue(sizeMatched);
        } else if (name.compare("sr") == 0) {
            node->getValue(sizeRemaining);
        } else if (name.compare("sl") == 0) {
            node->getValue(sizeLapsed);
        } else if (name.compare("sc") == 0) {
            node->getValue(sizeCancelled);
        } else if (name.compare("sv") == 0) {
            node->getValue(sizeVoided);
        } else if (name.compare("bsp") == 0) {
            std::string text;
            node->getValue(text);
            // The value is read as text first, so an empty or "null" bsp leaves bspLiability at 0
            // and no number is read from it.
            if (!text.empty() && text != "null") node->getValue(bspLiability);
        } else if (name.compare("pd") == 0) {
            node->getValue(placedDate);
        } else if (name.compare("rc") == 0) {
            node->getValue(regulatorCode);
        } else if (name.compare("rac") == 0) {
            node->getValue(regulatorAuthCode);
        } else if (name.compare("rfo") == 0) {
            node->getValue(referenceOrder);
        } else if (name.compare("rfs") == 0) {
            node->getValue(referenceStrategy);
        } else if (name.compare("md") == 0) {
            node->getValue(matchedDate);
            // A "null" date text is stored as empty, and so is a "null" lapsed date below.
            if (matchedDate == "null") matchedDate.clear();
        } else if (name.compare("ld") == 0) {
            node->getValue(lapsedDate);
            if (lapsedDate == "null") lapsedDate.clear();
        } else if (name.compare("side") == 0) {
            node->getValue(side);
            expandCode(side, kSideCodes);
        } else if (name.compare("status") == 0) {
            node->getValue(status);
            expandCode(status, kStatusCodes);
        } else if (name.compare("pt") == 0) {
            node->getValue(persistenceType);
            expandCode(persistenceType, kPersistenceCodes);
        } else if (name.compare("ot") == 0) {
            node->getValue(orderType);
            expandCode(orderType, kOrderTypeCodes);
        }
    }
    // The stream's "sr" can lag behind the other counters; the open stake is
    // what none of them accounts for, to the cent, never negative.
    sizeRemaining = vorn_cents::FromCents(openCents());
    // Matched stake reported without its average price matched at the bet's
    // price or better: the stop and the take-profit reckon from that, never
    // from 0.
    if (sizeMatched > 0 && !(averagePriceMatched > 1)) averagePriceMatched = price;
    return true;
}

bool BetfairOrder::isCompleteStatus(const std::string& word) {
    // EXECUTION_COMPLETE is the REST word; EXECUTABLE_COMPLETE is what expandCode makes of the
    // stream's "EC".
    return word == "EXECUTION_COMPLETE" || word == "EXECUTABLE_COMPLETE";
}

bool BetfairOrder::isComplete() const {
    return isCompleteStatus(status);
}

int64_t BetfairOrder::matchedCents() const {
    // The amount is turned into whole cents here, so sums and differences of the counters come out
    // exact.
    return vorn_cents::ToCents(sizeMatched);
}

int64_t BetfairOrder::standingCents() const {
    using vorn_cents::ToCents;
    // Size 10 with 3 lapsed stands for 1000 - 300 = 700 cents. Lapsed, cancelled and voided
    // amounts that together exceed the size clamp the result to 0.
    return vorn_cents::AtLeastZero(ToCents(size) - ToCents(sizeLapsed) - ToCents(sizeCancelled) -
                                   ToCents(sizeVoided));
}

int64_t BetfairOrder::openCents() const {
    // Standing 700 with 2.03 matched leaves 700 - 203 = 497 cents open, and matched above standing
    // clamps to 0. A stream item's sizeRemaining is set from this, replacing the "sr" it sent.
    return vorn_cents::AtLeastZero(standingCents() - matchedCents());
}

// The tests short-circuit left to right: an invalid record is closed whatever its counters say.
bool BetfairOrder::isClosed() const {
    // The remaining stake first: a finished bet's answer without a word compared.
    return !valid || vorn_cents::ToCents(sizeRemaining) == 0 || hasNothingOpen();
}

void BetfairOrder::calcWinLose(std::string& win, std::string& lose) const {
    // Uses the remaining stake, not the full size: a back at 4.0 with 5 remaining wins 15 and
    // loses -5, and a lay writes -15 and 5.
    double r = sizeRemaining;
    double p = price;
    if (ToUpper(side) == "BACK") {
        win = AsBetMoney((p - 1) * r);
        lose = AsBetMoney(-r);
    } else {
        win = AsBetMoney(-(p - 1) * r);
        lose = AsBetMoney(r);
    }
}

std::string BetfairOrder::asJsonUnmatched() const {
    std::string out = "{ ";
    // A closed order writes only isValid 0 and referenceOrder. `out` then already holds more than
    // "{ ", so appendTextMember puts ", " before referenceOrder.
    if (isClosed()) {
        out += "\"isValid\": 0";
        appendTextMember(out, "referenceOrder", referenceOrder);
        out += " }";
        return out;
    }
    std::string win;
    std::string lose;
    calcWinLose(win, lose);
    out += "\"isValid\": 1";
    appendTextMember(out, "betId", betId);
    appendTextMember(out, "orderType", orderType);
    appendTextMember(out, "persistenceType", persistenceType);
    appendTextMember(out, "side", side);
    appendTextMember(out, "price", AsLtp(price));
    // The size written is the remaining stake, the same amount calcWinLose used for win and lose.
    appendTextMember(out, "size", AsBetMoney(sizeRemaining));
    appendTextMember(out, "placedDate", placedDate);
    appendTextMember(out, "referenceOrder", referenceOrder);
    appendTextMember(out, "referenceStrategy", referenceStrategy);
    appendTextMember(out, "win", win);
    appendTextMember(out, "lose", lose);
    out += " }";
    return out;
}

std::string BetfairOrder::asJsonFromGetOrders() const {
    // Only the stream's complete word is filtered out; a REST entry with EXECUTION_COMPLETE is
    // still written.
    if (!valid || status == "EXECUTABLE_COMPLETE") return std::string();
    std::string out = "{ ";
    // `out` holds just "{ " at this point, so betId is written without a leading comma and every
    // later member with one.
    appendTextMember(out, "betId", betId);
    appendTextMember(out, "marketId", marketId);
    appendTextMember(out, "marketName", marketName);
    appendTextMember(out, "selectionId", selectionId);
    appendTextMember(out, "selectionName", selectionName);
    appendTextMember(out, "orderType", orderType);
    appendTextMember(out, "persistenceType", persistenceType);
    appendTextMember(out, "side", side);
    appendTextMember(out, "price", AsLtp(price));
    appendTextMember(out, "size", AsBetMoney(size));
    // bspLiability stays 0 unless the source gave it, and is then written as a zero amount.
    appendTextMember(out, "bspLiability", AsBetMoney(bspLiability));
    appendTextMember(out, "placedDate", placedDate);
    appendTextMember(out, "avgPriceMatched", AsLtp(averagePriceMatched));
    appendTextMember(out, "sizeMatched", AsBetMoney(sizeMatched));
    appendTextMember(out, "sizeRemaining", AsBetMoney(sizeRemaining));
    appendTextMember(out, "sizeLapsed", AsBetMoney(sizeLapsed));
    appendTextMember(out, "sizeCancelled", AsBetMoney(sizeCancelled));
    appendTextMember(out, "sizeVoided", AsBetMoney(sizeVoided));
    appendTextMember(out, "regulatorCode", regulatorCode);
    appendTextMember(out, "regulatorAuthCode", regulatorAuthCode);
    appendTextMember(out, "matchedDate", matchedDate);
    appendTextMember(out, "lapsedDate", lapsedDate);
    appendTextMember(out, "referenceOrder", referenceOrder);
    appendTextMember(out, "referenceStrategy", referenceStrategy);
    out += " }";
    return out;
}
