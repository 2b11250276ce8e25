#!/usr/bin/env bash
# Times spstats and kelvar against the floor of reading their input (bench/floor.cpp: C++
# getline and a count of the "1" characters) on two sample files made by scrm, 100 loci of
# 1000 sites per replicate:
#   - 20 + 20 sequences, theta 10, rho 10, migration 1, 1000 replicates: about 493 MB;
#   - 100 + 100 sequences, theta 50, rho 10, migration 1, 20 replicates: about 272 MB.
# The three programs run in turn, five rounds, after one uncounted read of the file; the
# script prints each one's median wall time, its ratio to the floor's and its peak memory, and
# stops with a message when a run fails or leaves an incomplete output.
#
# It writes to the temporary folder ($TMPDIR, else /tmp): the two sample files, kept in
# spstats-bench/ for the next run (about 765 MB; delete the folder to free it), and while it runs
# a work folder with the outputs of one run (kelvar's spectra of the 20 + 20 file, about 90 MB),
# removed at the end. Making the sample files takes about a minute and a half; the timed runs
# about a minute.
# Usage: bench/programs_vs_floor.sh [BUILD_DIR]   (default build; the programs are built there if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
for program in spstats kelvar; do
  if [ ! -x "$build/bin/$program" ]; then
    cmake -S "$root" -B "$build" >/dev/null
    cmake --build "$build" --target "$program" -j "$(nproc)" >/dev/null
  fi
done

cache=${TMPDIR:-/tmp}/spstats-bench
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"${CXX:-c++}" -O2 -std=c++17 -o floor "$root/bench/floor.cpp"
"${CXX:-c++}" -O2 -std=c++17 -o measure "$root/bench/measure.cpp"

# Makes a sample file of 100 loci in the cache unless it is there; prints its path.
# Usage: sample_file NA NB THETA NREPS SEED
sample_file() {
  local file=$cache/samples-$1+$2-t$3-n$4-s$5.ms
  if [ ! -s "$file" ]; then
    echo "making $file with scrm" >&2
    scrm $(($1 + $2)) $((100 * $4)) -t "$3" -r 10 1000 -I 2 "$1" "$2" 1 -seed "$5" |
      "$root/scripts/add-params.sh" 100 >"$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# Median of the numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a command under measure, its standard output to OUT; stops the bench when it fails.
# Leaves "seconds peak_kib" in $timing. Usage: timed NAME OUT COMMAND [ARG ...]
timed() {
  local name=$1 out=$2 seconds peak status
  shift 2
  if ! read -r seconds peak status < <(./measure "$out" "$@"); then
    echo "bench: $name could not be measured" >&2
    exit 1
  fi
  if [ "$status" != 0 ]; then
    echo "bench: $name ended with status $status" >&2
    exit 1
  fi
  timing="$seconds $peak"
}

# Stops the bench unless FILE (an output of PROGRAM) has LINES lines.
# Usage: expect_lines PROGRAM FILE LINES
expect_lines() {
  local got
  got=$(wc -l 2>/dev/null <"$2") || got=no
  if [ "$got" != "$3" ]; then
    echo "bench: $1 left $got lines in $2 instead of $3" >&2
    exit 1
  fi
}

# Usage: bench_file TITLE NA NB NREPS SAMPLE_FILE
bench_file() {
  local title=$1 na=$2 nb=$3 nreps=$4 samples=$5 round
  local -a floor_s=() spstats_s=() kelvar_s=() floor_kib=() spstats_kib=() kelvar_kib=()
  rm -f samples.ms && ln -s "$samples" samples.ms
  {
    echo 100
    for _ in $(seq 100); do printf '%s\n%s\n1000\n' "$na" "$nb"; done
    echo "$nreps"
    echo samples.ms
  } >spinput.txt
  { echo "star prop "; for _ in $(seq "$nreps"); do echo "* 0.05"; done; } >prop

  timed floor /dev/null ./floor samples.ms  # brings the file into the page cache
  for round in 1 2 3 4 5; do
    timed floor /dev/null ./floor samples.ms
    floor_s+=("${timing% *}") floor_kib+=("${timing#* }")
    rm -f ABCstat.txt spectra.txt
    timed spstats /dev/null "$build/bin/spstats"
    spstats_s+=("${timing% *}") spstats_kib+=("${timing#* }")
    # The table starts with an empty line, then the header and one row per replicate, each
    # row after a line feed.
    expect_lines spstats ABCstat.txt $((nreps + 1))
    timed kelvar spectra.txt "$build/bin/kelvar" A B "$na" "$nb" 100 samples.ms 42
    kelvar_s+=("${timing% *}") kelvar_kib+=("${timing#* }")
    expect_lines kelvar spectra.txt $((100 * nreps))
  done

  local floor_median
  floor_median=$(median "${floor_s[@]}")
  echo "$title: $(($(stat -L -c %s "$samples") / 1000000)) MB"
  printf '  %-8s %10s %8s %10s\n' "" "median s" "ratio" "peak MiB"
  for program in floor spstats kelvar; do
    local -n seconds=${program}_s kib=${program}_kib
    awk -v name="$program" -v t="$(median "${seconds[@]}")" -v f="$floor_median" \
        -v k="$(printf '%s\n' "${kib[@]}" | sort -g | tail -1)" \
        'BEGIN { printf "  %-8s %10.3f %8.2f %10.1f\n", name, t, t / f, k / 1024 }'
  done
}

echo "temporary folder: sample files cached in $cache (about 765 MB), work folder $work"
echo "machine: $(nproc) processors, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
small=$(sample_file 20 20 10 1000 2026)
large=$(sample_file 100 100 50 20 2027)
bench_file "20 + 20 sequences, theta 10, 1000 replicates of 100 loci" 20 20 1000 "$small"
bench_file "100 + 100 sequences, theta 50, 20 replicates of 100 loci" 100 100 20 "$large"
