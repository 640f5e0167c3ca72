/*
 * Writes and reads the fill-or-kill record as JSON; the bare flag and quoted seconds that asJson
 * writes are the two members fromJson counts.
 */
#include "trading/tools/QLNFillOrKill.h"

#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"
#include "trading/tools/QLNToolRecordText.h"

std::string QLNFillOrKill::asJson(bool forced) const {
    if (!active_ && !forced) return "{ \"active\": 0 }";
    std::string out = "{ \"active\": ";
    out += qln_tools::bareFlag(active_);
    out += ", \"seconds\": " + qln_tools::quoted(AsString(seconds_, 10)) + " }";
    return out;
}

bool QLNFillOrKill::fromJson(vornXMLNodeIterator& it) {
    clear();
    // Only recognised names with a node are counted; unknown members and null nodes are skipped,
    // and values already read stay set even when the result is false.
    int known = 0;
    for (; it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        if (node == nullptr) continue;
        if (name.compare("active") == 0) {
            active_ = qln_tools::activeFromNode(node);
        } else if (name.compare("seconds") == 0) {
            node->getValue(seconds_);
        } else {
            continue;
        }
        ++known;
    }
    return known == 2;
}
