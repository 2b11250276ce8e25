#!/usr/bin/env bash
# Writes a multilocus sample file (ms format, twelve values on every "//" line) to standard
# output. Each locus is simulated by scrm with its own sample sizes and theta, for NREPS
# replicates; the blocks are then interleaved so that replicate r holds locus 0 to the last
# locus in order, and the twelfth value of every "//" line is r.
# Usage: scripts/make-samples.sh SEED NREPS nA:nB:theta [nA:nB:theta ...]
# Example: scripts/make-samples.sh 7 5 20:20:10 18:22:4 3:5:0.01
set -euo pipefail
seed=${1:?usage: make-samples.sh SEED NREPS nA:nB:theta ...}
nreps=${2:?usage: make-samples.sh SEED NREPS nA:nB:theta ...}
shift 2
[ $# -ge 1 ] || { echo "make-samples.sh: give at least one locus as nA:nB:theta" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=()
l=0
for locus in "$@"; do
  IFS=: read -r na nb theta <<<"$locus"
  scrm $((na + nb)) "$nreps" -t "$theta" -I 2 "$na" "$nb" 1.0 -seed $((seed + l)) >"$work/locus$l"
  files+=("$work/locus$l")
  l=$((l + 1))
done

echo "scrm multilocus samples: seed $seed, $nreps replicates, loci $*"
awk -v nloc="$l" -v f=-1 '
  # Split every locus file into its blocks (a block starts at its "//" line).
  FNR == 1 { f++; b = -1 }
  $1 == "//" { b++; nblocks[f] = b + 1; next }
  b >= 0 && NF > 0 { text[f, b] = text[f, b] $0 "\n" }
  END {
    for (r = 0; r < nblocks[0]; r++)
      for (f = 0; f < nloc; f++)
        printf "\n// %d 10.0 0.5 %d 0 0 1.0 0.1 0.2 0.3 0.4 %d\n%s", f, nloc, r, text[f, r]
  }
' "${files[@]}"
