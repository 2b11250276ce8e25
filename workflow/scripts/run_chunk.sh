#!/usr/bin/env bash
# Runs one chunk: writes its run description and prior rows, simulates its sample stream and
# sends it through tee into spstats (which reads /dev/stdin) and, through a FIFO, into
# kelvar. With KEEP=1 the stream is also stored, gzipped, as samples.ms.gz. Each scrm call
# runs under a limit of MEM_MB of address space.
# The work happens in a private folder inside DIR, whose files are renamed into DIR once all
# of them are complete, so a chunk that is killed leaves no output behind, and a chunk left
# running by a killed snakemake cannot mix its bytes with those of the run that resumes.
# When a step fails, the first failure is reported: a simulation that stops leaves spstats
# and kelvar with a cut stream, and their messages would only repeat it; tee goes on feeding
# one reader when the other stops, so each reader fails for itself.
# The chunk holds the COUNT global replicates from FIRST on; LOCI is the loci's part of
# spstats' run description; GROUPS is study/groups.tsv, the loci's groups of one pair of
# sample sizes (size_groups.py; one line when every locus has the same). kelvar takes one
# pair of sizes a run, so with several pairs each runs on the blocks of its loci (its stream
# written by simulate.py), with seed SEED for the first and the seed
# "kelvar:STUDY_SEED:MODEL:CHUNK:G" for pair G after it, and their lines are put back in
# locus order in spectra.txt.
# With PARAMS, a table in params.tsv's layout, its rows are simulated instead of the chunk's
# prior draws.
# Usage: run_chunk.sh DIR PYTHON SIMULATE_PY BIN SCRM CONFIG_JSON PRIOR_TABLE LOCI GROUPS
#                     MODEL CHUNK FIRST COUNT STUDY_SEED SEED KEEP MEM_MB [PARAMS]
set -euo pipefail
if [ $# -lt 17 ] || [ $# -gt 18 ]; then
  echo "usage: run_chunk.sh DIR PYTHON SIMULATE_PY BIN SCRM CONFIG_JSON PRIOR_TABLE LOCI GROUPS" \
    "MODEL CHUNK FIRST COUNT STUDY_SEED SEED KEEP MEM_MB [PARAMS]" >&2
  exit 2
fi
dir=$1 python=$2 simulate=$3 bin=$4 scrm=$5 config=$6 prior=$7 loci=$8 groups=$9
model=${10} chunk=${11} first=${12} count=${13} study_seed=${14} seed=${15} keep=${16}
mem_mb=${17} params=${18:-}
# shellcheck source=derive_seed.sh
. "$(dirname "$0")/derive_seed.sh"
[ -z "$params" ] || params=$(realpath "$params")
config=$(realpath "$config")
prior=$(realpath "$prior")
loci=$(realpath "$loci")
groups=$(realpath "$groups")
simulate=$(realpath "$simulate")
mkdir -p "$dir"
work=$(realpath "$(mktemp -d "$dir/.work.XXXXXX")")
trap 'rm -rf "$work"' EXIT
cd "$work"
where="chunk $model/$chunk ($dir)"
readers_stopped=3  # simulate.py's status when nothing reads its stream any more

# How a program ended, from its exit status: "failed (status N)" or "was killed by signal N".
ending() {
  if [ "$1" -gt 128 ]; then
    echo "was killed by signal $(($1 - 128)) ($(kill -l "$(($1 - 128))" 2>/dev/null || echo unknown))"
  else
    echo "failed (status $1)"
  fi
}

# The logs of the programs stay in DIR, for a failed chunk too.
keep_logs() {
  for f in spstats.log kelvar.log error.txt; do
    [ ! -e "$f" ] || mv -f "$f" ../"$f"
  done
}

# The chunk's rows of the prior table, under its header; spstats reads the samples from
# its standard input. tail finds the chunk's first row by counting line feeds, far faster
# than awk reading every line before it (millions in a large study); head stops after the
# chunk's rows, which may end tail with SIGPIPE, and a short or broken read is caught by
# the count of rows.
{
  head -n 1 "$prior"
  tail -n "+$((first + 2))" "$prior" | head -n "$count" || true
} | awk -v count="$count" '
  NR == 1 { if ($0 != "star prop ") exit 3; print; next }
  { if ($0 !~ /^\* /) exit 4; print; rows++ }
  END { if (rows != count) exit 5 }' >prop || {
  echo "$where: the prior table $prior has no rows '* value' for replicates $first to" \
    "$((first + count - 1)) under its header 'star prop '" >&2
  exit 1
}
{ cat "$loci"; printf '%s\treplicates\n/dev/stdin\tsample file\n' "$count"; } >spinput.txt
# A FIFO is opened by the shell before kelvar starts, so its writer never waits on a reader
# that failed to start; a kelvar that stops early is no longer written to.
mapfile -t pairs <"$groups"
# One pair of sizes: kelvar reads the whole stream through tee; several: each run reads the
# stream of its group, written by simulate.py.
kelvar_pids=() outputs=() streams=()
for g in "${!pairs[@]}"; do
  read -r na nb members <<<"${pairs[$g]}"
  nloc=$(($(tr -cd , <<<"$members" | wc -c) + 1))
  group_seed=$seed fifo=group.$g.fifo spectra=spectra.$g.txt
  [ "$g" -eq 0 ] || group_seed=$(derive_seed kelvar "$study_seed" "$model" "$chunk" "$g")
  [ "${#pairs[@]}" -gt 1 ] || fifo=stream.fifo spectra=spectra.txt
  mkfifo "$fifo"
  "$bin"/kelvar A B "$na" "$nb" "$nloc" /dev/stdin "$group_seed" <"$fifo" >"$spectra" 2>>kelvar.log &
  kelvar_pids+=("$!")
  if [ "${#pairs[@]}" -eq 1 ]; then outputs+=("$fifo"); else streams+=("$fifo"); fi
done
if [ "$keep" = 1 ]; then
  mkfifo samples.fifo
  gzip -n <samples.fifo >samples.ms.gz &
  gzip_pid=$!
  outputs+=(samples.fifo)
fi
set +e
"$python" "$simulate" stream --config "$config" --model "$model" --chunk "$chunk" --chunk-dir . \
  --scrm "$scrm" --mem-mb "$mem_mb" ${params:+--params "$params"} \
  ${streams[0]:+--group-streams "${streams[@]}"} |
  tee -p "${outputs[@]}" | "$bin"/spstats spinput.txt spoutput.txt >spstats.log
statuses=("${PIPESTATUS[@]}")
kelvar_status=0
for pid in "${kelvar_pids[@]}"; do
  wait "$pid" || kelvar_status=$?
done
gzip_status=0
if [ "$keep" = 1 ]; then
  wait "$gzip_pid"
  gzip_status=$?
fi
set -e
rm -f stream.fifo samples.fifo group.*.fifo
simulate_status=${statuses[0]} spstats_status=${statuses[2]}
failed=0
if [ "$simulate_status" -ne 0 ] && [ "$simulate_status" -ne "$readers_stopped" ]; then
  # simulate.py has printed its own message.
  echo "$where: the simulation $(ending "$simulate_status")" >&2
  keep_logs
  exit 1
fi
if [ "$spstats_status" -ne 0 ]; then
  echo "$where: spstats $(ending "$spstats_status"); its messages (error.txt):" >&2
  tail -n 3 error.txt >&2 2>/dev/null || true
  failed=1
fi
if [ "$kelvar_status" -ne 0 ]; then
  echo "$where: kelvar $(ending "$kelvar_status"): $(cat kelvar.log)" >&2
  failed=1
fi
if [ "${statuses[1]}" -ne 0 ] || [ "$gzip_status" -ne 0 ]; then
  echo "$where: storing the sample stream failed (tee status ${statuses[1]}, gzip status $gzip_status)" >&2
  failed=1
fi
if [ "$failed" -ne 0 ] || [ "$simulate_status" -ne 0 ]; then
  keep_logs
  exit 1
fi
if [ "${#pairs[@]}" -gt 1 ]; then
  # The spectra of the groups, back in locus order: for each replicate, each locus's next
  # line from the file of its group (size_groups.in_locus_order, a line at a time).
  awk -F '\t' -v replicates="$count" '
    { n = split($3, members, ","); for (k = 1; k <= n; k++) group[members[k]] = NR - 1; nloc += n }
    END {
      for (r = 0; r < replicates; r++)
        for (l = 0; l < nloc; l++) {
          if ((getline line < ("spectra." group[l] ".txt")) <= 0) exit 1
          print line
        }
    }' "$groups" >spectra.txt || {
    echo "$where: kelvar's spectra of the groups of loci are short of lines" >&2
    keep_logs
    exit 1
  }
  rm -f spectra.*.txt
fi
# Every file is complete: into place, the declared outputs last.
[ "$keep" = 1 ] || rm -f ../samples.ms.gz
for f in *; do
  case $f in
  ABCstat.txt | params.tsv | spectra.txt | prop | saturated.tsv) ;;
  *) mv -f "$f" ../"$f" ;;
  esac
done
mv -f ABCstat.txt params.tsv spectra.txt prop saturated.tsv ..
