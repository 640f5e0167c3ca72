/*
 * Checks a request's input against its operation's shape before anything is acted on, filling a
 * QLNRequest and, on refusal, its reason and a failure reply. read splits the path arguments on
 * "/". Then, by the shape's source, it checks the path segments, the posted form fields by
 * position, or one posted JSON document. For a document, each member under the shape's item key is
 * an item, and itemProblem runs the per-kind value checks and the item rules on it. Each refusal
 * names the first fault found.
 */
#include "bridge/QLNRequestReader.h"

#include <cstring>

#include "bridge/QLNReplyEnvelope.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornJSONCheck.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"
#include "trading/tools/QLNFillOrKill.h"
#include "trading/tools/QLNStopEntry.h"
#include "trading/tools/QLNStopLoss.h"
#include "trading/tools/QLNTickOffset.h"

namespace client {

namespace {

using Kind = QLNValueKind;

// The exchange refuses a customer strategy reference longer than this.
constexpr size_t kMostStrategyRefBytes = 15;

bool isKeyText(const std::string& text) {
    // An id is 1 to 64 bytes of ASCII letters, digits, dot, hyphen or underscore: "1.234" passes,
    // while "a b", an empty text and any byte outside ASCII fail.
    if (text.empty() || text.size() > 64) return false;
    for (const char c : text) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '.' || c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

// The value as a refusal quotes it: at most 40 bytes.
std::string shown(const std::string& text) {
    // A 50-byte value is shown as its first 40 bytes plus "..."; the bytes are not escaped here,
    // because the failure envelope escapes the whole message.
    return "\"" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "\"";
}

// Why a value's text is not of its kind; empty when it is. The tool objects
// are checked on their node (toolProblem).
std::string textProblem(Kind kind, const std::string& text) {
    double number = 0;
    switch (kind) {
    case Kind::kText:
        return "";
    case Kind::kStrategyRef:
        // Only the byte count matters: 15 bytes pass, 16 fail, and an empty reference passes.
        return text.size() <= kMostStrategyRefBytes
                   ? ""
                   : "is longer than the " + std::to_string(kMostStrategyRefBytes) + " bytes Betfair takes";
    case Kind::kName:
        return text.empty() ? "is empty" : "";
    case Kind::kKey:
        return isKeyText(text) ? "" : "is not an id";
    case Kind::kKeyOrEvery:
        return text.empty() || isKeyText(text) ? "" : "is not an id (or empty for every one)";
    case Kind::kMarketId:
        return BetfairNG::isExchangeMarketId(BetfairNG::asBetfairId(text)) ? "" : "is not a market id";
    case Kind::kNumber:
        return vornReadDecimal(text, number) ? "" : "is not a number";
    case Kind::kPrice:
        if (!vornReadDecimal(text, number)) return "is not a number";
        return IsLadderPrice(number) ? "" : "is not a price of the exchange's ladder";
    case Kind::kAmount: {
        // The exchange takes pence: a third decimal would be rounded, not sent as written;
        // nine digits of pounds keep every amount exact in cents.
        const size_t point = text.find('.');
        // Traced: "12.345" has three digits after the point and fails; "1234567890" has ten digits
        // before any point and fails; "0.005" reads as a number but is under 0.01 and fails.
        const bool pence = point == std::string::npos || text.size() - point - 1 <= 2;
        const bool pounds = (point == std::string::npos ? text.size() : point) <= 9;
        if (!vornReadDecimal(text, number)) return "is not a number";
        return pence && pounds && number >= 0.01 ? "" : "is not an amount from 0.01 to 999999999.99 in pence";
    }
    case Kind::kSide:
        return BetfairNG::isBetSide(text) ? "" : "is not back or lay";
    case Kind::kSideOrBoth:
        return BetfairNG::isBetSide(text) || BetfairNG::isBothSides(text)
                   ? ""
                   : "is not back or lay (or all, or empty, for both sides)";
    case Kind::kOrderType:
        return text == "LIMIT" || text == "LIMIT_ON_CLOSE" || text == "MARKET_ON_CLOSE"
                   ? ""
                   : "is not LIMIT, LIMIT_ON_CLOSE or MARKET_ON_CLOSE";
    case Kind::kJsonValue:
        return vornJSONCheck::isValue(text) ? "" : "is not one complete JSON document";
    case Kind::kJsonOrEmpty:
        return text.empty() || vornJSONCheck::isValue(text) ? "" : "is not one complete JSON document";
    case Kind::kJsonObject: {
        // A text cut short would apply a part of what the page sent as the whole.
        if (!vornJSONCheck::isValue(text)) return "is not one complete JSON document";
        const size_t first = text.find_first_not_of(" \t\r\n");
        vornXMLDoc document;
        // Only an object holding at least one member passes: "{}" and a top-level array are
        // refused.
        const bool members = text[first] == '{' && document.parseStrictJSON(text.data(), text.size()) &&
                             document.root && vornXMLNodeIterator(document.root).cell != nullptr;
        return members ? "" : "is not a JSON object with members";
    }
    default:
        return "";
    }
}

// The numeric members of a tool object, which its record reads by their
// leading digits: checked here to be read whole (a sign allowed: a fill or
// kill of 0 or fewer seconds is the exchange's own).
std::vector<const char*> toolNumbers(Kind kind) {
    // Tick offset and stop loss fall to the last line and share ticks and percent.
    if (kind == Kind::kFillOrKill) return {"seconds"};
    if (kind == Kind::kStopEntry) return {"threshold", "maxprice", "size"};
    return {"ticks", "percent"};
}

bool isWholeNumber(const std::string& text) {
    double number = 0;
    // One leading minus is stripped before the decimal read, so "-5" is judged as "5".
    return vornReadDecimal(!text.empty() && text[0] == '-' ? text.substr(1) : text, number);
}

// Why a tool object is not one its record's reader takes whole; empty when it is.
std::string toolProblem(Kind kind, vornXMLNode* node) {
    for (vornXMLNodeIterator it(node); it.cell != nullptr; it++) {
        if (it.second() == nullptr) continue;
        for (const char* name : toolNumbers(kind)) {
            if (it.first().compare(name) != 0) continue;
            std::string text;
            it.second()->getValue(text, true);
            // A nested object or array under a numeric name is refused as not a number, like a
            // text that does not read as a decimal.
            if (vornXMLNodeIterator(it.second()).cell != nullptr || !isWholeNumber(text))
                return std::string(name) + " " + shown(text) + " is not a number";
        }
    }
    vornXMLNodeIterator members(node);
    // Once the numeric members pass, the kind's own record parses the whole object; if it fails,
    // the message lists the members that kind takes.
    bool read = false;
    if (kind == Kind::kTickOffset) {
        QLNTickOffset record;
        read = record.fromJson(members);
    } else if (kind == Kind::kStopLoss) {
        QLNStopLoss record;
        read = record.fromJson(members);
    } else if (kind == Kind::kStopEntry) {
        QLNStopEntry record;
        read = record.fromJson(members);
    } else {
        QLNFillOrKill record;
        read = record.fromJson(members);
    }
    if (read) return "";
    if (kind == Kind::kFillOrKill) return "is not an object of exactly active and seconds";
    if (kind == Kind::kStopEntry)
        return "is not an object of exactly active, bettype, comparison, threshold, maxprice and size";
    return "is not an object of exactly active, type, ticks, percent and ticksorpercent";
}

bool isTool(Kind kind) {
    return kind == Kind::kTickOffset || kind == Kind::kStopLoss || kind == Kind::kFillOrKill ||
           kind == Kind::kStopEntry;
}


// An item's member as text, or false when the item lacks it (a JSON null counts as missing).
bool memberText(vornXMLNode* item, const char* name, std::string& text, vornXMLNode** node) {
    bool found = false;
    // The loop does not stop at a match: when the name appears more than once, the last non-null
    // occurrence sets text and node.
    for (vornXMLNodeIterator it(item); it.cell != nullptr; it++) {
        if (it.first().compare(name) != 0 || it.second() == nullptr) continue;
        // Skipping nulls makes a required member sent only as null be refused as missing.
        if (it.second()->tokenType == vornXMLNode::kTokenNull) continue;
        found = true;
        *node = it.second();
        text.clear();
        it.second()->getValue(text, true);
    }
    return found;
}

// How many times the item names `name` (a JSON null included).
int occurrences(vornXMLNode* item, const char* name) {
    int count = 0;
    for (vornXMLNodeIterator it(item); it.cell != nullptr; it++)
        if (it.first().compare(name) == 0) ++count;
    return count;
}

// Why an item breaks its rules; empty when it keeps them. A declared member
// given twice is refused (the operation would act on one of them by a guess)
// unless the shape reads its members in order.
std::string itemProblem(const QLNRequestShape& shape, vornXMLNode* item) {
    for (const QLNValueRule& rule : shape.values) {
        // The duplicate count includes nulls, so an item giving size once as null and once as "2"
        // is refused as giving it twice, unless the shape reads in order.
        if (!shape.inOrder && occurrences(item, rule.name) > 1) return std::string(rule.name) + " is given twice";
        std::string text;
        vornXMLNode* node = nullptr;
        const bool present = memberText(item, rule.name, text, &node);
        if (!present) {
            std::string other;
            vornXMLNode* otherNode = nullptr;
            // A missing member is excused when the rule names an unless member and that member is
            // present and not null; a missing optional member is skipped either way.
            const bool excused = rule.unless && memberText(item, rule.unless, other, &otherNode);
            if (rule.required && !excused) return std::string(rule.name) + " is missing";
            continue;
        }
        // Every non-null occurrence is checked, not only the one memberText kept, so each repeat
        // in an in-order shape is checked as well.
        for (vornXMLNodeIterator it(item); it.cell != nullptr; it++) {
            vornXMLNode* each = it.second();
            if (it.first().compare(rule.name) != 0 || each == nullptr || each->tokenType == vornXMLNode::kTokenNull)
                continue;
            if (isTool(rule.kind)) {
                const std::string problem = toolProblem(rule.kind, each);
                if (!problem.empty()) return std::string(rule.name) + " " + problem;
                continue;
            }
            std::string value;
            each->getValue(value, true);
            // An object or array where a text is expected has no text: refused as that.
            if (vornXMLNodeIterator(each).cell != nullptr) return std::string(rule.name) + " is not a text";
            const std::string problem = textProblem(rule.kind, value);
            if (!problem.empty()) return std::string(rule.name) + " " + shown(value) + " " + problem;
        }
    }
    for (const QLNItemRule& rule : shape.itemRules) {
        std::string value;
        vornXMLNode* node = nullptr;
        // An item rule applies only when its member's text equals the rule's value exactly; each
        // needed member must then be present and not null, and the refusal gives the rule's
        // reason.
        if (!memberText(item, rule.member, value, &node) || value != rule.value) continue;
        for (const char* need : rule.needs) {
            if (!memberText(item, need, value, &node)) return std::string(need) + " is missing: " + rule.why;
        }
    }
    return "";
}

// The refusal's message: what was wrong, and that nothing was done.
std::string detailed(const std::string& operation, const std::string& what) {
    // E.g. operation "op" with what "size is missing" gives "Invalid parameters for op: size is
    // missing. Nothing was done."
    return "Invalid parameters for " + operation + ": " + what + ". Nothing was done.";
}

bool refuse(QLNRequest& out, const std::string& message) {
    out.reason = message;
    // reason keeps the bare message and refusal the full failure reply; both are set before the
    // false return callers act on.
    out.refusal = QLNReplyEnvelope::failure(message);
    return false;
}

bool readDocument(const std::string& operation, const QLNRequestShape& shape, QLNRequest& out) {
    // A document request must post exactly one field, under the shape's form key; anything else
    // gets the shape's fixed bad-parameters reply, with no detail.
    if (out.fields.size() != 1 || out.fields[0].key != shape.formKey)
        return refuse(out, shape.badParameters);
    const std::string& text = out.fields[0].value;
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return refuse(out, detailed(operation, std::string("the ") + shape.formKey + " field is empty"));
    // A part of a bet list must not be acted on as if it were the whole.
    if (text[first] != '{' || !out.document.parseStrictJSON(text.data(), text.size()))
        return refuse(out, detailed(operation, std::string("the ") + shape.formKey +
                                                                    " field is not one complete JSON document"));
    // The document tree would merge an empty item into its neighbour or drop it.
    if (shape.itemKey && vornJSONCheck::hasEmptyObjectElement(text))
        return refuse(out, detailed(operation, std::string("a ") + shape.itemKey + " item is an empty object"));
    // Without an item key, the document root is the one item checked.
    if (!shape.itemKey) {
        const std::string problem = itemProblem(shape, out.document.root);
        if (!problem.empty()) return refuse(out, detailed(operation, shape.formKey + (": " + problem)));
        return true;
    }
    int items = 0;
    std::string market;
    std::vector<std::string> named;  // the items' values of the shape's distinct member
    for (vornXMLNodeIterator it(out.document.root); it.cell != nullptr; it++) {
        vornXMLNode* item = it.second();
        // Only members named by the item key are items; other top-level members are not checked
        // here.
        if (item == nullptr || it.first().compare(shape.itemKey) != 0) continue;
        const bool hasMembers = vornXMLNodeIterator(item).cell != nullptr;
        // An empty array (or an array of empty objects) leaves members without
        // members or a value: no item.
        if (!hasMembers && item->isArray && item->tokenType == 0) continue;
        ++items;
        const std::string where = std::string(shape.itemKey) + " item " + std::to_string(items);
        // A member with no members that is not an object token, such as a text or a number, is
        // refused; items are numbered from 1 in the order met.
        if (!hasMembers && item->tokenType != vornXMLNode::kTokenObject)
            return refuse(out, detailed(operation, where + " is not an object"));
        const std::string problem = itemProblem(shape, item);
        if (!problem.empty()) return refuse(out, detailed(operation, where + ": " + problem));
        if (shape.oneMarket) {
            // With oneMarket, every item's market id, in the exchange's id form, must equal the
            // first item's; the first item only records it.
            const std::string id = BetfairNG::asBetfairId(item->find("marketId")->getValue());
            if (items > 1 && id != market)
                return refuse(out, detailed(
                                       operation, "the items name different markets (" + market + " and " + id +
                                                      "); send one request a market"));
            market = id;
        }
        if (shape.distinct) {
            const std::string value = item->find(shape.distinct)->getValue();
            // A linear scan over earlier values lets the refusal name both positions, e.g. items 1
            // and 3 when the first and third give the same value.
            for (size_t earlier = 0; earlier < named.size(); ++earlier) {
                if (named[earlier] != value) continue;
                return refuse(out, detailed(operation, std::string(shape.itemKey) + " items " +
                                                           std::to_string(earlier + 1) + " and " +
                                                           std::to_string(items) + " both name " + shape.distinct +
                                                           " " + shown(value) + "; name each once"));
            }
            named.push_back(value);
        }
    }
    // The count checks come after every item has passed, so an item's fault is reported before a
    // count fault.
    if (items == 0)
        return refuse(out, detailed(operation, std::string("the request names no ") + shape.itemKey +
                                                                    " item"));
    // A maxItems of 0 or less sets no limit.
    if (shape.maxItems > 0 && items > shape.maxItems)
        return refuse(out, detailed(operation, "the request holds " + std::to_string(items) + " " + shape.itemKey +
                                                   " items; Betfair takes at most " +
                                                   std::to_string(shape.maxItems) + " in one call"));
    if (items > 1 && !shape.severalItems)
        return refuse(out, detailed(operation, "the request holds " + std::to_string(items) + " " +
                                                                    shape.itemKey + " items; it takes one"));
    return true;
}

bool readForm(const std::string& operation, const QLNRequestShape& shape, QLNRequest& out) {
    // Fields match rules by position: the counts must be equal, unless laterFields lets extra
    // trailing fields through unchecked.
    bool shaped = out.fields.size() == shape.values.size() ||
                  (shape.laterFields && out.fields.size() > shape.values.size());
    for (size_t i = 0; shaped && i < shape.values.size(); ++i)
        shaped = !shape.values[i].name || out.fields[i].key == shape.values[i].name;
    if (!shaped) return refuse(out, shape.badParameters);
    for (size_t i = 0; i < shape.values.size(); ++i) {
        const QLNValueRule& rule = shape.values[i];
        const std::string problem = textProblem(rule.kind, out.fields[i].value);
        if (problem.empty()) continue;
        // A document is named, not quoted.
        if (rule.kind == Kind::kJsonValue || rule.kind == Kind::kJsonOrEmpty || rule.kind == Kind::kJsonObject)
            return refuse(out, detailed(operation, std::string("the ") + rule.name + " field " + problem));
        const std::string name = rule.name ? rule.name : "the set name";
        return refuse(out, detailed(operation, name + " " + shown(out.fields[i].value) + " " + problem));
    }
    return true;
}

bool readSegments(const std::string& operation, const QLNRequestShape& shape, QLNRequest& out) {
    // More segments than rules is refused; a missing or empty segment is refused only when its
    // rule is required.
    if (out.arguments.size() > shape.values.size()) return refuse(out, shape.badParameters);
    for (size_t i = 0; i < shape.values.size(); ++i) {
        const QLNValueRule& rule = shape.values[i];
        if (i >= out.arguments.size() || out.arguments[i].empty()) {
            if (rule.required) return refuse(out, shape.badParameters);
            continue;
        }
        const std::string problem = textProblem(rule.kind, out.arguments[i]);
        if (!problem.empty())
            return refuse(out, detailed(operation, std::string("the ") + rule.name + " " +
                                                                        shown(out.arguments[i]) + " " + problem));
    }
    return true;
}

}  // namespace

bool QLNRequestReader::read(const std::string& operation, const QLNRequestShape& shape, const std::string& arguments,
                            CefRefPtr<CefRequest> request, QLNRequest& out) {
    out.arguments.clear();
    // Each call clears and re-splits the arguments, whatever the source, so out never keeps an
    // earlier request's segments.
    if (!arguments.empty()) out.arguments = SplitString(arguments, "/");
    switch (shape.source) {
    // These two sources are accepted here without any check.
    case QLNRequestShape::Source::kNothing:
    case QLNRequestShape::Source::kOwn:
        return true;
    case QLNRequestShape::Source::kSegments:
        return readSegments(operation, shape, out);
    case QLNRequestShape::Source::kForm:
        // The form and document sources first read the posted data into out.fields, which their
        // checks then read.
        QLNSchemeHandler::getPostData(request, out.fields);
        return readForm(operation, shape, out);
    case QLNRequestShape::Source::kDocument:
        QLNSchemeHandler::getPostData(request, out.fields);
        return readDocument(operation, shape, out);
    }
    return true;
}

}  // namespace client
