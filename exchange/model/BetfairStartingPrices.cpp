/*
 * Parses the starting-price fields of the market stream. The back and lay ladders share readEntry,
 * which stores, overwrites or erases one pair in its table. The near and far projections share
 * readProjection, which maps the exchange's no-projection words and off-ladder values to 0.
 */
#include "exchange/model/BetfairStartingPrices.h"

#include "exchange/model/BetfairStreamNumbers.h"
#include "foundation/vornXMLNode.h"

bool BetfairStartingPrices::readEntry(vornXMLNodeIterator& it, BetfairPriceTable<BetfairPriceVolume>& table) {
    vornXMLNode* node = it.second();
    if (!node) return false;
    BetfairPriceVolume entry;
    vornXMLNodeIterator members(node);
    if (!entry.fromJsonStreamTupple(members)) return false;
    if (!isStreamPrice(entry.price) || !isStreamSize(entry.size)) return false;
    // A size of 0 is kept as an entry. Only a negative size, already bounded by isStreamSize,
    // removes the price, and erasing a price that is not held does nothing.
    if (entry.size >= 0) {
        if (BetfairPriceVolume* held = table.find(entry.price))
            *held = entry;
        else
            table.insert(entry);
    } else {
        table.erase(entry.price);
    }
    return true;
}

bool BetfairStartingPrices::readProjection(vornXMLNodeIterator& it, double& price) {
    vornXMLNode* node = it.second();
    if (!node) return false;
    double value = 0;
    if (readStreamNumber(node, value)) {
        // A finite number outside 1.01 to 1000, such as 1500, still returns true and stores 0.
        price = isStreamPrice(value) ? value : 0;
        return true;
    }
    // The exchange's words for "no projection" store 0; anything else is not a price.
    if (node->tokenType != vornXMLNode::kTokenString) return false;
    if (node->text.compare("NaN") != 0 && node->text.compare("Infinity") != 0 &&
        node->text.compare("-Infinity") != 0)
        return false;
    price = 0;
    return true;
}

bool BetfairStartingPrices::fromJsonStreamStartingPriceBack(vornXMLNodeIterator& it) {
    return readEntry(it, spb);
}

bool BetfairStartingPrices::fromJsonStreamStartingPriceLay(vornXMLNodeIterator& it) {
    return readEntry(it, spl);
}

bool BetfairStartingPrices::fromJsonStreamNearPrice(vornXMLNodeIterator& it) {
    return readProjection(it, near);
}

bool BetfairStartingPrices::fromJsonStreamFarPrice(vornXMLNodeIterator& it) {
    return readProjection(it, far);
}

void BetfairStartingPrices::clear() {
    near = 0;
    far = 0;
}
