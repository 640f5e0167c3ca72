#!/usr/bin/env bash
# The layers check of trading/ (scripts/layers.sh): on the source tree, and on small trees that each
# hold one include of the kind it must refuse or let through.
# Usage: layers_test.sh <source folder>
. "$(dirname "$0")/harness.sh"

bash "$top/scripts/layers.sh" "$top" >"$work/out" 2>&1 || fail "the source tree: $(cat "$work/out")"

# case <name> <file under trading/> <its include line> <expect: pass, or a text the refusal names>
case_of() {
  local tree=$work/$1
  mkdir -p "$tree/trading/close" "$tree/trading/runner" "$tree/trading/$(dirname "$2")"
  printf '#pragma once\n%s\n' "$3" >"$tree/trading/$2"
  if bash "$top/scripts/layers.sh" "$tree" >"$work/out" 2>&1; then
    [ "$4" = pass ] || fail "$1: passed, expected a refusal naming '$4'"
  else
    [ "$4" != pass ] || fail "$1: refused: $(cat "$work/out")"
    grep -qF -- "$4" "$work/out" || fail "$1: the refusal does not name '$4': $(cat "$work/out")"
  fi
}
case_of runner_includes_ledger runner/A.cpp '#include "trading/ledger/BetfairLedger.h"' 'runner/A.cpp:2'
case_of market_includes_runner market/B.cpp '  #  include "trading/runner/BetfairRunner.h"' 'market/B.cpp:2'
case_of close_includes_tools close/C.h '#include "trading/tools/QLNOrder.h"' 'close/C.h:2'
case_of close_includes_exchange close/D.cpp '#include "exchange/model/BetfairOrder.h"' 'may include only foundation/'
case_of new_folder_without_a_place strategy/E.cpp '#include "trading/close/Close.h"' 'trading/strategy/'
case_of book_includes_everything_below book/F.cpp '#include "trading/ledger/BetfairLedger.h"' pass
case_of ledger_includes_runner ledger/G.cpp '#include "trading/runner/BetfairRunner.h"' pass
case_of close_includes_foundation close/H.cpp '#include "foundation/vornCents.h"' pass
case_of runner_includes_exchange runner/I.cpp '#include "exchange/client/BetfairExchangeSeam.h"' pass
case_of commented_include runner/J.cpp '// #include "trading/book/BetfairMarketBookDetail.h"' pass
finish layers_test
