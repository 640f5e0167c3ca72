// Money text: what every stake, liability, balance, volume and profit looks like
// on screen. Amounts are doubles in the account currency; the JSON for the pages
// carries them as these texts.
//
// Free functions without state or locks; each As... returns a new std::string,
// and each Append... appends the same characters to the caller's string (for
// texts built in one buffer, such as the pages' JSON).
// Values that are not finite are written by printf ("nan", "inf") rather than
// through the integer paths below.
#pragma once

#include <cstddef>
#include <string>

// Decimal text to the cent (halves away from zero). 0 gives " " with
// `spaceForZero`, else "0.00" with `twoDecimals`, else "0". Decimals are shown when
// `threshold` is -1 or |value| < threshold, else only the whole part (not rounded
// up: 1234.99 with 999 gives "1234"). With decimals and `twoDecimals`: "1234.50";
// without `twoDecimals` a zero fraction is dropped ("3"), one trailing zero too
// ("1.5"), and "1.05" stays.
std::string AsDecimal(double value, bool twoDecimals, long threshold, bool spaceForZero);

// A decorated money text: "$1,234.50", "<![CDATA[-$1,234.50]]>". With `width` <= 0
// and a number at least -width characters long, the bare number; with a negative
// `width` and |value| >= 1000 the bare whole number ("1234"). 0 (or a whole part
// of 0 without `decimals`) gives " ".
std::string AsMoney(double value, const std::string& currency, int width, bool commas, bool decimals,
                    bool cdata);

// `text` with a "," every three digits left of its first "." (or its end), never
// directly after a leading "-" ("1234.5" gives "1,234.5", "-123" stays).
std::string AsThousands(const std::string& text);

// "%0.2f" of the value.
std::string AsBetSize(double value);

// Below 100,000: "1,234.50"; below 1,000,000: thousands with "K" ("100.00K");
// from 1,000,000 on: millions with three decimals and "M" ("1.000M").
std::string AsBetMoney(double value);

// Ladder volumes: "" below 1, whole numbers below 1000, then "1.23K", "12.3K",
// "123K", and "1.235M" from a million on, grouped with AsThousands.
std::string AsLadderMoney(double value);

// The texts of AsBetSize, AsBetMoney and AsLadderMoney, appended to `out`.
void AppendBetSize(std::string& out, double value);
void AppendBetMoney(std::string& out, double value);
void AppendLadderMoney(std::string& out, double value);

// Room the Write... forms need at most (a double in full, grouped, with a suffix).
constexpr size_t kMoneyTextRoom = 448;
// The same texts written at `at` (at least kMoneyTextRoom bytes of room); each
// returns the end of what it wrote. No terminator is written.
char* WriteBetSize(char* at, double value);
char* WriteBetMoney(char* at, double value);
char* WriteLadderMoney(char* at, double value);
