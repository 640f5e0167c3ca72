// QLNRequestReader: the one reader of the request interface's page requests.
// Every operation declares what it takes (a QLNRequestShape: its path
// segments, its form fields, or one form field that carries a JSON document of
// items; each value of a declared kind, required or not). read() takes the
// whole request before the operation runs: the form's shape, the document
// parsed whole, every item and every declared value checked by its kind
// (numbers read whole, sides, order types and ids by their form). A request
// that fails is refused with the field and the reason and the operation is not
// called, so nothing of it reaches the exchange, the disk or the settings.
// A declared member given twice is refused, unless the shape reads its
// members in order. Members an item has beyond the declared ones are left to
// the operation, and so are the form fields after a shape's declared ones when
// it takes them. An absent member or an unknown word is refused; the empty
// texts the pages send on purpose (a side or selection meaning all of them,
// empty market settings) are kinds of their own.
//
// Plain functions over values; no locks, no state between requests.
#pragma once

#include <string>
#include <vector>

#include "bridge/QLNSchemeHandler.h"
#include "foundation/vornXMLDoc.h"

namespace client {

enum class QLNValueKind {
    kText,        // any text, the empty text included
    kStrategyRef, // a text sent as the exchange's customer strategy reference: at most 15 bytes, empty included
    kName,        // a text that is not empty
    kKey,         // an id: 1 to 64 letters, digits, ".", "-" or "_"
    kKeyOrEvery,  // a kKey, or the empty text for every one (a cancel's selection)
    kMarketId,    // a market id in either form ("1.23", or "1x23" as the pages write it)
    kNumber,      // a plain unsigned decimal number, read whole (vornReadDecimal)
    kPrice,       // a kNumber that is a price of the exchange's ladder
    kAmount,      // a kNumber in pounds and pence: at most two decimals, 0.01 up to 999,999,999.99
    kSide,        // "back" or "lay", in any letter case
    kSideOrBoth,  // a kSide, or "all" (any letter case) or the empty text for both sides
    kOrderType,   // "LIMIT", "LIMIT_ON_CLOSE" or "MARKET_ON_CLOSE"
    kJsonValue,   // one whole JSON value (a form field's text)
    kJsonOrEmpty, // a kJsonValue, or the empty text (the operation stores its default)
    kJsonObject,  // one whole JSON object with at least one member (a form field's text)
    kTickOffset,  // an item's tool objects: the tool record's reader must take them, and their numbers are read whole
    kStopLoss,
    kFillOrKill,
    kStopEntry,
};

struct QLNValueRule {
    // The member, form field or path segment; a form field rule without a name
    // takes the field whatever its key.
    const char* name;
    QLNValueKind kind;
    bool required;
    // Required unless the item has this member (a bet at the starting price
    // names its liability instead of a price and a stake).
    const char* unless = nullptr;
};

// An item whose `member` is `value` must also have each of `needs` (an order
// type's instruction carries those amounts; without one it would go out empty).
struct QLNItemRule {
    const char* member;
    const char* value;
    std::vector<const char*> needs;
    const char* why;  // follows "<need> is missing: " in the refusal
};

struct QLNRequestShape {
    enum class Source {
        kNothing,   // no segment after the path; the body is not read
        kSegments,  // `values` are the path segments after the operation's path
        kForm,      // `values` are the form fields, exactly these, in this order
        kDocument,  // one form field `formKey` holding a JSON object of items
        kOwn,       // the operation reads its segments itself (login)
    };
    Source source = Source::kNothing;
    std::vector<QLNValueRule> values;
    const char* formKey = nullptr;  // kDocument
    // kDocument: the root's members of this name are the items (a JSON array
    // gives one item per element); null: the root itself is the one item.
    const char* itemKey = nullptr;
    bool severalItems = false;  // more than one item may be sent
    // The most items one request takes (the exchange refuses a call of more
    // instructions as a whole); 0: no bound.
    int maxItems = 0;
    bool oneMarket = false;     // every item names the same "marketId"
    // No two items name the same value of this member (the hedge's
    // "selectionId": one closing bet a runner); null: no such rule.
    const char* distinct = nullptr;
    // kDocument: rules over an item's members together.
    std::vector<QLNItemRule> itemRules;
    // kForm: fields after the declared ones are left unread (a page's cache-buster).
    bool laterFields = false;
    // The item's members are read in order and a later one takes over from an
    // earlier one of its name (the stop entry's runner): a member may repeat.
    bool inOrder = false;
    // The reply text (a "respMsg") for a form, or a path, of another shape;
    // empty: the detailed refusal.
    const char* badParameters = "";
};

// A request as read: the parts the operation uses, or the refusal.
struct QLNRequest {
    std::vector<std::string> arguments;  // the path segments after the operation's path
    std::vector<QLNKeyValue> fields;     // the form fields, as sent
    vornXMLDoc document;                 // kDocument: the parsed, checked document
    std::string refusal;                 // the whole reply when refused
    std::string reason;                  // its message
};

class QLNRequestReader {
public:
    // Reads the request of `operation` (as the refusals name it) by its `shape`:
    // `arguments` is the path after the operation's path (without a leading "/",
    // the query cut off), `request` the engine's request for its body. True
    // when accepted; false with `out.refusal` the reply (-1001: the row's bad
    // parameter text for a form or path of another shape, else the field and
    // the reason and "Nothing was done.") and `out.reason` its message.
    static bool read(const std::string& operation, const QLNRequestShape& shape, const std::string& arguments,
                     CefRefPtr<CefRequest> request, QLNRequest& out);
};

}  // namespace client
