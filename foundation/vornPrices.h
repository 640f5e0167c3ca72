// The exchange's ladder of 350 decimal prices (1.01 to 1000) and the price
// arithmetic on it: the canonical price text (AsLtp, the key of every table looked
// up by price), moves by ticks or by percent, and snapping to the ladder.
//
// The ladder table is built once per process, on the first call that needs it,
// exactly once even when that first call comes from several threads at once; it is
// read-only afterwards and lives until the process ends. No function locks.
// The table holds the prices' texts; an entry's value is its text read back as a
// double ("4.0" is exactly 4.0), and all comparisons use those values.
#pragma once

#include <cstddef>
#include <string>

constexpr int kLadderSize = 350;

// Builds the ladder table when it is not built yet; returns at once afterwards.
// The functions below call it themselves; AsLtp does not need it.
void initPrices();

// The text of ladder entry `tick` (0 = "1.01", 349 = "1000"); ticks outside the
// ladder are clamped to it. The reference stays valid for the process's life.
const std::string& LadderText(int tick);
// The value of ladder entry `tick`, clamped as above.
double LadderValue(int tick);
// True when `price` is one of the ladder's prices (within a rounding error far
// below a cent); false for anything between two steps, off either end, or not finite.
bool IsLadderPrice(double price);
// The tick whose value is exactly `price` (the same double), or -1 for any
// other value: a constant-time key for sets of ladder prices.
int LadderTick(double price);
// How many times the table has been built in this process (1 once used).
int LadderFillCount();

// The canonical price text: " " for 0; two decimals below 3.998 ("2.68", "-25.00");
// one decimal, cut and not rounded, below 20 ("4.0" for 4.06, "19.9" for 19.99);
// no decimals from 20 on ("25" for 25.5, "1000" for 999.999). Cents are rounded
// half away from zero first. A price that is not finite gives " ".
std::string AsLtp(double price);
// The text of AsLtp, appended to `out`.
void AppendLtp(std::string& out, double price);
// Room WriteLtp needs at most.
constexpr size_t kLtpTextRoom = 32;
// The text of AsLtp written at `at` (kLtpTextRoom bytes of room); returns its end.
char* WriteLtp(char* at, double price);

// The ladder price `ticks` steps from the first entry at or above `price` (a price
// above 1000 starts from 1.01), clamped to 1.01 and 1000.
double LtpPlusTicks(double price, int ticks);

// `price` moved by `percent` of its profit part (price - 1), up for the back side and
// down for the lay side, snapped to the ladder (0 when the target is off the ladder
// on the back side; a lay move to 1.01 or below, or of 100 percent or more, gives
// 1.01). Side: case ignored; "back" or any text beginning with 'b' is the back side.
double LtpPlusPercent(double price, double percent, const std::string& side);

// `price` snapped to the ladder: down for the back side (exactly "back" or "b"; case
// matters), up for any other side; 0 when no ladder price qualifies (back: below
// 1.01 or from 1000 on; other: above 1000).
double AsNearestLtp(double price, const std::string& side);
