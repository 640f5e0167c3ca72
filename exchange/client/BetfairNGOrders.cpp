// The order half of the exchange client. Present so far: the customer order
// references and the bet-size restriction table that the login fills.
#include "exchange/client/BetfairNG.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

std::string BetfairNG::genBetRef() {
    mainMutex.lock();
    const int32_t reference = ++betRefCounter;
    mainMutex.unlock();
    return "QLN" + AsString(reference, 10);
}

void BetfairNG::setPriceRestrictions(vornXMLDoc* document) {
    vornXMLNodeIterator members(document ? document->root : nullptr);
    betRestrictions.fromJson(members);
}
