#!/usr/bin/env bash
# Times a full spstats run (reading and statistics) on a realistic sample file (two species of 20 sequences, 100 loci of 1000
# sites, 1000 replicates, theta 10, made by scrm) against a plain line-by-line read of the
# same file, and prints both times side by side with their ratio.
# Usage: bench/spstats.sh [BUILD_DIR]   (default build; spstats is built there if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
spstats=$build/bin/spstats
if [ ! -x "$spstats" ]; then
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target spstats -j "$(nproc)" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

scrm 40 100000 -t 10 -I 2 20 20 1 -seed 2026 | "$root/scripts/add-params.sh" 100 >samples.ms
{
  echo 100
  for _ in $(seq 100); do printf '20\n20\n1000\n'; done
  echo 1000
  echo samples.ms
} >spinput.txt

# The baseline: every line read whole into one reused string, nothing else done with it.
cat >baseline.cpp <<'CPP'
#include <fstream>
#include <iostream>
#include <string>
int main(int argc, char** argv) {
    std::ifstream in(argv[1]);
    std::string line;
    unsigned long lines = 0, bytes = 0;
    while (std::getline(in, line)) { ++lines; bytes += line.size(); }
    std::cout << lines << " lines, " << bytes << " characters\n";
    return argc == 2 ? 0 : 1;
}
CPP
"${CXX:-c++}" -O2 -std=c++17 -o baseline baseline.cpp

# Best of three wall-clock times of a command, in seconds.
best_of_three() {
  local best="" t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

echo "sample file: $(du -h samples.ms | cut -f1), $(./baseline samples.ms)"
base=$(best_of_three ./baseline samples.ms)
prog=$(best_of_three "$spstats")
grep -q 'Replicate:  990' error.txt || { echo "spstats did not complete" >&2; exit 1; }
awk -v s="$prog" -v b="$base" 'BEGIN {
  printf "spstats %.3f s    getline baseline %.3f s    ratio %.2f\n", s, b, s / b
}'
