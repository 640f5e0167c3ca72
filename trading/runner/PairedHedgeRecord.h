// The end of a paired hedge's half: once runner `partnerId` keeps none of a
// paired hedge with runner `selectionId` of market `marketId` any more (its
// half ended), the record (duty or watch) `selectionId` keeps of that hedge
// ends too, unless a new paired hedge of the two keeps both halves again.
// Only the records of `account` (the ended half's): another account's paired
// hedge of the same runners is its own.
// The runner ends it so once a half ends by the trader's hand (a new hedge's
// start ends the halves it replaces in the close book, CloseBook::openHedge).
//
// Locks: takes the two runners' locks (RunnerPairHold); none may be held by
// the caller. The market is found through `client`'s open-market registry.
#pragma once

#include <string>

class BetfairExchangeSeam;

void dropUnpairedHedgeRecord(BetfairExchangeSeam& client, const std::string& marketId,
                             const std::string& selectionId, const std::string& partnerId,
                             const std::string& account);
