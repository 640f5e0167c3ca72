#!/usr/bin/env bash
# The folders of trading/ are layers, and their include arrows run one way: a source includes the
# headers of its own folder and of the folders below it, never of one above. Bottom up:
#   close    the close's pure step, plan and book: foundation/ alone
#   tools    the tool orders' records
#   market   the market's streams, links, registry and the market book's header
#   runner   one selection: prices, bets, positions, its closes' execution, the order workers
#   ledger   the client's orders over the markets' runners
#   book     the market book's implementation, which owns the runners and files the streams
# Prints each include that runs up (or out of the close's bounds) and exits 1; a folder of trading/
# that is not in the table below fails too, until it is given its place.
# Usage: scripts/layers.sh [source folder]
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# The folders of trading/ each folder may include besides its own.
declare -A below=(
  [close]=""
  [tools]=""
  [market]="close tools"
  [runner]="market close tools"
  [ledger]="runner market close tools"
  [book]="ledger runner market close tools"
)
# Outside trading/: the top folders a folder may include, where it is bounded.
declare -A outside=([close]="foundation")

faults=0
fault() { echo "$1"; faults=$((faults + 1)); }
for dir in "$top"/trading/*/; do
  folder=$(basename "$dir")
  if [ -z "${below[$folder]+set}" ]; then
    fault "trading/$folder/: a folder with no place among the layers (scripts/layers.sh)"
    continue
  fi
  while IFS=: read -r file line path; do
    [ -n "$file" ] || continue
    where="${file#"$top"/}:$line"
    case $path in
      trading/*/*)
        to=${path#trading/}; to=${to%%/*}
        [ "$to" = "$folder" ] && continue
        case " ${below[$folder]} " in
          *" $to "*) ;;
          *) fault "$where: trading/$folder/ includes \"$path\", of a layer not below it" ;;
        esac
        ;;
      */*)
        if [ -n "${outside[$folder]+set}" ]; then
          case " ${outside[$folder]} " in
            *" ${path%%/*} "*) ;;
            *) fault "$where: trading/$folder/ includes \"$path\"; it may include only ${outside[$folder]}/" ;;
          esac
        fi
        ;;
    esac
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"* 2>/dev/null |
           sed -E 's/^([^:]*):([0-9]*):[^"]*"([^"]*)".*/\1:\2:\3/')
done
if [ "$faults" -gt 0 ]; then
  echo "$faults include(s) of trading/ run against its layers"
  exit 1
fi
echo "trading/: every include runs down its layers"
