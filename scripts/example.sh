#!/usr/bin/env bash
# Installs what is missing, builds, and runs the three programs on the bundled example in
# build/example: vorlin draws the misorientation prior of 10 replicates into "prop", spstats
# writes "ABCstat.txt" for the 10 replicates of 4 loci in example/samples.ms, and kelvar prints
# one joint spectrum per locus, misoriented with the replicate's proportion from "prop".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)" --target vorlin spstats kelvar

bin=$PWD/build/bin
run=build/example
rm -rf "$run"
mkdir -p "$run"
cp example/spinput.txt example/samples.ms example/bpfile "$run"/
cd "$run"

"$bin"/vorlin --bpfile bpfile --prior prop --nreps 10 --prop 0 --prop 0.2 --seed 123
"$bin"/spstats spinput.txt spoutput.txt >spstats.log
"$bin"/kelvar A B 10 10 4 samples.ms 42 >spectra.txt

echo "== prop (first rows of the prior table)"
head -n 4 prop
echo "== ABCstat.txt (first columns of the first rows)"
head -n 4 ABCstat.txt | cut -f 1-9
echo "== spectra.txt (first spectra, 11 x 11 cells each)"
head -n 2 spectra.txt | cut -c 1-100
echo "outputs are in $run"
