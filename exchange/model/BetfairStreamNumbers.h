// Strict reading of the numbers in market-stream ladder entries ([price, size],
// [level, price, size]) and the plausibility bounds every ladder applies.
//
// The stream is untrusted: an entry member that is missing, not a number (null,
// true, an object, an array, a word), or not finite ("NaN", "Infinity") makes
// the whole entry malformed, and the ladders skip it. Prices outside the
// exchange's ladder (1.01 to 1000) and sizes beyond kMaxStreamSize are absurd
// and skipped too: they would otherwise end up in the price texts of the pages,
// where an infinite or huge value has no sound text.
//
// Free functions without state; safe on any thread that owns the node.
#pragma once

#include <cmath>

#include "foundation/vornXMLNode.h"

// Lowest and highest price of the exchange's ladder.
constexpr double kLowestStreamPrice = 1.01;
constexpr double kHighestStreamPrice = 1000.0;
// Largest size (in the stream's currency) that a ladder accepts.
constexpr double kMaxStreamSize = 1e10;

// Reads one entry member as a number: true with `out` set when the node holds a
// JSON number (or a string that begins like one, e.g. "2.5") with a finite value;
// false with `out` 0 otherwise. Inline: the ladders read every entry's numbers
// through it.
inline bool readStreamNumber(const vornXMLNode* node, double& out) {
    out = 0;
    if (!node || node->notFound()) return false;
    if (node->isJSONValue) {
        switch (node->tokenType) {
            case vornXMLNode::kTokenInteger:
            case vornXMLNode::kTokenNumber:
                break;
            case vornXMLNode::kTokenString: {
                // The double getter reads a quoted number as the number; a quoted
                // word ("abc", "NaN", "Infinity") is not one.
                const char c = node->text.getLength() > 0 ? node->text[0] : 0;
                if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
                break;
            }
            default:  // null, true/false, objects, escaped strings, bare array nodes
                return false;
        }
    }
    double value = 0;
    if (!node->getValue(value) || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// A price the exchange can quote: within 1.01 to 1000.
inline bool isStreamPrice(double price) {
    return price >= kLowestStreamPrice && price <= kHighestStreamPrice;
}

// A size a ladder can hold: finite and not above kMaxStreamSize (negative sizes
// are deletions and are allowed).
inline bool isStreamSize(double size) {
    return size <= kMaxStreamSize && size >= -kMaxStreamSize;
}
