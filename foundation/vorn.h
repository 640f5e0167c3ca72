// The foundation's helpers in one include: text, number and encoding helpers with
// the JSON escaper, dates, money text, the price ladder and the two locks.
#pragma once

#include "foundation/VORNMutex.h"
#include "foundation/vornDate.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
