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
# spstats' run description.
# With PARAMS, a table in params.tsv's layout, its rows are simulated instead of the chunk's
# prior draws.
# Usage: run_chunk.sh DIR PYTHON SIMULATE_PY BIN SCRM CONFIG_JSON PRIOR_TABLE LOCI MODEL CHUNK
#                     FIRST COUNT NA NB NLOC SEED KEEP MEM_MB [PARAMS]
set -euo pipefail
dir=$1 python=$2 simulate=$3 bin=$4 scrm=$5 config=$6 prior=$7 loci=$8 model=$9 chunk=${10}
first=${11} count=${12} na=${13} nb=${14} nloc=${15} seed=${16} keep=${17} mem_mb=${18}
params=${19:-}
[ -z "$params" ] || params=$(realpath "$params")
config=$(realpath "$config")
prior=$(realpath "$prior")
loci=$(realpath "$loci")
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
# its standard input.
awk -v first="$first" -v count="$count" '
  NR == 1 { if ($0 != "star prop ") exit 3; print; next }
  NR >= first + 2 + count { exit }
  NR >= first + 2 { if ($0 !~ /^\* /) exit 4; print; rows++ }
  END { if (rows != count) exit 5 }' "$prior" >prop || {
  echo "$where: the prior table $prior has no rows '* value' for replicates $first to" \
    "$((first + count - 1)) under its header 'star prop '" >&2
  exit 1
}
{ cat "$loci"; printf '%s\treplicates\n/dev/stdin\tsample file\n' "$count"; } >spinput.txt
mkfifo stream.fifo
# The FIFO is opened by the shell before kelvar starts, so tee never waits on a reader that
# failed to start; a kelvar that stops early ends tee, and so the pipeline, with an error.
"$bin"/kelvar A B "$na" "$nb" "$nloc" /dev/stdin "$seed" <stream.fifo >spectra.txt 2>kelvar.log &
kelvar_pid=$!
outputs=(stream.fifo)
if [ "$keep" = 1 ]; then
  mkfifo samples.fifo
  gzip -n <samples.fifo >samples.ms.gz &
  gzip_pid=$!
  outputs+=(samples.fifo)
fi
set +e
"$python" "$simulate" stream "$config" "$model" "$chunk" . "$scrm" "$mem_mb" ${params:+"$params"} |
  tee -p "${outputs[@]}" | "$bin"/spstats spinput.txt spoutput.txt >spstats.log
statuses=("${PIPESTATUS[@]}")
wait "$kelvar_pid"
kelvar_status=$?
gzip_status=0
if [ "$keep" = 1 ]; then
  wait "$gzip_pid"
  gzip_status=$?
fi
set -e
rm -f stream.fifo samples.fifo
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
# Every file is complete: into place, the declared outputs last.
[ "$keep" = 1 ] || rm -f ../samples.ms.gz
for f in *; do
  case $f in
  ABCstat.txt | params.tsv | spectra.txt | prop | saturated.tsv) ;;
  *) mv -f "$f" ../"$f" ;;
  esac
done
mv -f ABCstat.txt params.tsv spectra.txt prop saturated.tsv ..
