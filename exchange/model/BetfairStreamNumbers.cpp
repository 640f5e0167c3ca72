#include "exchange/model/BetfairStreamNumbers.h"

#include <cmath>

#include "foundation/vornXMLNode.h"

namespace {
// The first byte of a number's text: a digit, a sign or a point.
bool startsLikeNumber(const vornQuickString& text) {
    if (text.getLength() <= 0) return false;
    char c = text[0];
    return (c >= '0' && c <= '9') || c == '-' || c == '.';
}
}  // namespace

bool readStreamNumber(const vornXMLNode* node, double& out) {
    out = 0;
    if (!node || node->notFound()) return false;
    if (node->isJSONValue) {
        switch (node->tokenType) {
            case vornXMLNode::kTokenInteger:
            case vornXMLNode::kTokenNumber:
                break;
            case vornXMLNode::kTokenString:
                // The double getter reads a quoted number as the number; a quoted
                // word ("abc", "NaN", "Infinity") is not one.
                if (!startsLikeNumber(node->text)) return false;
                break;
            default:  // null, true/false, objects, escaped strings, bare array nodes
                return false;
        }
    }
    double value = 0;
    if (!node->getValue(value) || !std::isfinite(value)) return false;
    out = value;
    return true;
}
