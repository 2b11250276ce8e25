#!/usr/bin/env bash
# Peak memory of spstats against the size of its replicates, beside a reference build of an
# earlier commit (by default the last one whose spstats held a whole replicate's rows in
# memory, nloc x n x L bytes): sample files made by scrm at a diversity of 0.001 per site (so
# the segregating sites grow with the locus length L), rho 0.001 per site, migration 1, of
# 20 + 20 sequences with 10 loci of 100,000 sites, 100 loci of 10,000 and 100 loci of 100,000,
# and of 100 + 100 sequences with 100 loci of 100,000. For each it prints nloc x n x L, the peak
# memory of both builds and their ratios to it, and stops with a message when the two tables
# are not the same byte for byte or a run fails. Peak memory comes from the finished process
# (bench/measure.cpp); the times are printed for information only.
#
# It writes to the temporary folder ($TMPDIR, else /tmp): the sample files and the reference
# build, kept in spstats-memory-bench/ for the next run (about 180 MB; delete the folder to free
# it), and a work folder removed at the end. The first run makes the files and the build in
# about half a minute; the runs themselves take a few seconds, and the reference build's
# largest case needs some 2 GB of memory.
# Usage: bench/spstats_memory.sh [BUILD_DIR [REFERENCE_COMMIT]]   (default build and 4de1d0d;
#        spstats is built in BUILD_DIR if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
reference=${2:-4de1d0d}
case $build in /*) ;; *) build=$PWD/$build ;; esac
if [ ! -x "$build/bin/spstats" ]; then
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target spstats -j 4 >/dev/null
fi

cache=${TMPDIR:-/tmp}/spstats-memory-bench
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CXX:-c++}" -O2 -std=c++17 -o "$work/measure" "$root/bench/measure.cpp"

# Builds spstats of the reference commit, from its archive, in the cache unless it is there;
# prints the path of the program.
reference_program() {
  local commit dir
  commit=$(git -C "$root" rev-parse --verify "$reference^{commit}")
  dir=$cache/reference-$commit
  if [ ! -x "$dir/build/bin/spstats" ]; then
    echo "building spstats of $commit in $dir" >&2
    rm -rf "$dir" && mkdir -p "$dir/source"
    git -C "$root" archive "$commit" | tar -x -C "$dir/source"
    cmake -S "$dir/source" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir/build" --target spstats -j 4 >/dev/null
  fi
  echo "$dir/build/bin/spstats"
}

# Makes a sample file in the cache unless it is there; prints its path.
# Usage: sample_file NA NB NLOC L NREPS SEED
sample_file() {
  local na=$1 nb=$2 nloc=$3 sites=$4 nreps=$5 seed=$6
  local file=$cache/samples-$na+$nb-$nloc-x$sites-n$nreps-s$seed.ms
  if [ ! -s "$file" ]; then
    echo "making $file with scrm" >&2
    scrm $((na + nb)) $((nloc * nreps)) -t $((sites / 1000)) -r $((sites / 1000)) "$sites" \
      -I 2 "$na" "$nb" 1 -seed "$seed" | "$root/scripts/add-params.sh" "$nloc" >"$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# Runs spstats in the folder DIR on the sample file; stops the bench when it fails. Leaves
# "seconds peak_kib" in $timing. Usage: run_in DIR PROGRAM
run_in() {
  local seconds peak status
  if ! read -r seconds peak status < <(cd "$1" && "$work/measure" /dev/null "$2"); then
    echo "bench: $2 could not be measured" >&2
    exit 1
  fi
  if [ "$status" != 0 ]; then
    echo "bench: $2 ended with status $status in $1" >&2
    exit 1
  fi
  timing="$seconds $peak"
}

# Usage: bench_shape NA NB NLOC L NREPS SEED
bench_shape() {
  local na=$1 nb=$2 nloc=$3 sites=$4 nreps=$5 samples side
  samples=$(sample_file "$@")
  for side in old new; do
    mkdir -p "$work/$side"
    ln -sf "$samples" "$work/$side/samples.ms"
    {
      echo "$nloc"
      for _ in $(seq "$nloc"); do printf '%s\n%s\n%s\n' "$na" "$nb" "$sites"; done
      echo "$nreps"
      echo samples.ms
    } >"$work/$side/spinput.txt"
  done
  run_in "$work/old" "$old_program"
  local old_timing=$timing
  run_in "$work/new" "$build/bin/spstats"
  local new_timing=$timing
  if ! cmp -s "$work/old/ABCstat.txt" "$work/new/ABCstat.txt"; then
    echo "bench: the tables of $na + $nb, $nloc x $sites differ: $work/old/ABCstat.txt, $work/new/ABCstat.txt" >&2
    trap - EXIT
    exit 1
  fi
  awk -v na="$na" -v nb="$nb" -v nloc="$nloc" -v sites="$sites" -v reps="$nreps" \
      -v os="${old_timing% *}" -v ok="${old_timing#* }" -v ns="${new_timing% *}" -v nk="${new_timing#* }" \
      'BEGIN {
         rows = nloc * (na + nb) * sites / 1048576
         printf "  %3d + %-3d %4d x %-7d %4d %10.1f %10.1f %7.3f %10.1f %7.4f %8.2f %8.2f\n",
                na, nb, nloc, sites, reps, rows, ok / 1024, ok / 1024 / rows, nk / 1024,
                nk / 1024 / rows, os, ns
       }'
}

# NA NB NLOC L NREPS SEED of each sample file.
shapes=("20 20 10 100000 20 31" "20 20 100 10000 20 32" "20 20 100 100000 10 33"
        "100 100 100 100000 4 34")
echo "temporary folder: sample files and reference build cached in $cache, work folder $work"
echo "machine: $(nproc) processors, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
old_program=$(reference_program)
for shape in "${shapes[@]}"; do read -r -a args <<<"$shape" && sample_file "${args[@]}" >/dev/null; done
echo "old: spstats of $(git -C "$root" rev-parse --short "$reference^{commit}"), new: $build/bin/spstats;" \
  "ratios are peak memory over nloc x n x L"
printf '  %-9s %-12s %4s %10s %10s %7s %10s %7s %8s %8s\n' "n" "nloc x L" "reps" \
  "n*L*nloc" "old peak" "ratio" "new peak" "ratio" "old s" "new s"
printf '  %-9s %-12s %4s %10s %10s %7s %10s %7s %8s %8s\n' "" "" "" "MiB" "MiB" "" "MiB" "" "" ""
for shape in "${shapes[@]}"; do read -r -a args <<<"$shape" && bench_shape "${args[@]}"; done
echo "the tables of both builds are equal byte for byte in every case"
