// The rate from GBP to the account currency, as the price ladders see it.
//
// The exchange stream gives sizes in GBP; the ladders convert them into the
// account currency when they read them. The rate itself belongs to the exchange
// client, which this layer does not know: the client registers a provider
// function once it can answer, and the ladders ask through
// BetfairCurrentExchangeRate().
//
// Contract: without a provider, or when the provider answers something that is
// not a finite number above 0, the current rate is 0 ("not known yet"); the
// ladders then ask again at their next conversion.
//
// Threads: the provider is stored atomically; any thread may register or ask.
// The provider itself is called on the asking thread and must be safe for that.
#pragma once

// A function that answers the account currency's rate from GBP.
using BetfairExchangeRateProvider = double (*)();

// Registers `provider` (null removes it); replaces any earlier one.
void setBetfairExchangeRateProvider(BetfairExchangeRateProvider provider);

// The provider's rate, or 0 when there is none or its answer is unusable.
double BetfairCurrentExchangeRate();
