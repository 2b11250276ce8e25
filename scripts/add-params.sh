#!/usr/bin/env bash
# Rewrites the "//" line of every block of an ms-format stream (standard input) to "// "
# followed by twelve parameter values, as the sample format requires. The twelfth value is
# the replicate index, so all NLOC consecutive blocks of one replicate carry the same one.
# Usage: scrm ... | scripts/add-params.sh NLOC > samples.txt
set -euo pipefail
nloc=${1:?usage: add-params.sh NLOC}
awk -v nloc="$nloc" '
  $1 == "//" {
    rep = int(block / nloc); block++
    printf "// %d 10.0 0.5 %d 0 0 1.0 0.1 0.2 0.3 0.4 %d\n", block, nloc, rep
    next
  }
  { print }
'
