// Helpers shared by the market book's sources; not part of its interface.
#pragma once

#include <string>

class vornXMLDoc;
class vornXMLNode;

namespace market_book_detail {

// A stream boolean read as text: false for "false" or "no" in any letter case,
// or for "0"; true for any other text, the empty one included.
bool streamBool(vornXMLNode* node);

// The page form of a market id: every "." replaced by "x".
std::string pageForm(std::string id);

// Parses one stream line (a JSON object) into `document`; false for an empty
// line or one that does not parse completely, so that a truncated or garbled
// line is dropped whole instead of being applied in part.
bool parseLine(const std::string& line, vornXMLDoc& document);

}  // namespace market_book_detail
