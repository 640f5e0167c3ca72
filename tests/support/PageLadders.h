// Test helper: what a page shows of each runner's ladders, kept from the market
// deltas it polls as a page keeps them (each reported cell replaces the cell of
// its price; an empty volume clears it), and the cells a page should show for
// a ladder the book holds. Tests compare the two to see that no page is left
// with a cell the exchange no longer holds, or without one it holds.
#pragma once

#include <map>
#include <string>

#include "exchange/model/BetfairPriceTable.h"
#include "exchange/model/BetfairPriceVolume.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace page_ladders {

// Cell text by price text, per ladder of one runner.
struct PageLadders {
    std::map<std::string, std::string> backs, lays, traded;
};

// Selection id to its page ladders.
using Pages = std::map<std::string, PageLadders>;

inline void takeCells(vornXMLNode* ladder, const char* side, std::map<std::string, std::string>& cells) {
    for (vornXMLNodeIterator it(ladder); it.cell; it++) {
        if (it.first().compare(side) != 0) continue;
        const std::string price = it.second()->find("price")->getValue();
        const std::string volume = it.second()->find("volume")->getValue();
        if (price.empty()) continue;  // "lays": [] carries no cell
        if (volume.empty())
            cells.erase(price);
        else
            cells[price] = volume;
    }
}

// Takes the ladder cells of one market delta text (the book's delta object)
// into `pages`; false when the text is not JSON.
inline bool absorbDelta(const std::string& delta, Pages& pages) {
    vornXMLDoc doc;
    if (!doc.parseJSONFromCString(delta.c_str(), static_cast<long>(delta.size()))) return false;
    for (vornXMLNodeIterator it(doc.root); it.cell; it++) {
        if (it.first().compare("selections") != 0) continue;
        PageLadders& page = pages[it.second()->find("selectionId")->getValue()];
        vornXMLNode* ladder = it.second()->find("ladderPrices");
        takeCells(ladder, "backs", page.backs);
        takeCells(ladder, "lays", page.lays);
        takeCells(ladder, "tvs", page.traded);
    }
    return true;
}

// The cells a page should show for `table`: every price with a volume text.
inline std::map<std::string, std::string> cellsOf(const BetfairPriceTable<BetfairPriceVolume>& table) {
    std::map<std::string, std::string> cells;
    for (const BetfairPriceVolume& entry : table) {
        const std::string volume = AsLadderMoney(entry.size);
        if (!volume.empty()) cells[AsLtp(entry.price)] = volume;
    }
    return cells;
}

}  // namespace page_ladders
