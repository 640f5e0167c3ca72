// One level of a selection's best-price lists: the entry of the ten best levels
// to back and to lay (index = level number) and of the best display tables
// (keyed by price) of BetfairExchangePrices. A plain value record; the holder
// guards it.
#pragma once

struct BestAvailPrice {
    double level = 0;  // 0 to 9 on the fixed level lists; the stream's level on display entries
    double price = 0;  // decimal odds; 0 on an empty level
    double size = 0;   // amount in the account currency; 0 on an empty level
};
