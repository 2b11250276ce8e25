#!/usr/bin/env bash
# Runs one chunk in its own directory: simulates its sample stream and sends it through tee
# into spstats (which reads /dev/stdin) and, through a FIFO, into kelvar. With KEEP=1 the
# stream is also stored, gzipped, as samples.ms.gz. The directory must hold spinput.txt and
# prop (written by simulate.py prepare). With PARAMS, a table in params.tsv's layout, its rows
# are simulated instead of the chunk's prior draws.
# Usage: run_chunk.sh DIR PYTHON SCRIPTS BIN SCRM CONFIG_JSON MODEL CHUNK NA NB NLOC SEED KEEP [PARAMS]
set -euo pipefail
dir=$1 python=$2 scripts=$3 bin=$4 scrm=$5 config=$6 model=$7 chunk=$8
na=$9 nb=${10} nloc=${11} seed=${12} keep=${13} params=${14:-}
config=$(realpath "$config")
[ -z "$params" ] || params=$(realpath "$params")
cd "$dir"
rm -f stream.fifo samples.fifo samples.ms.gz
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
status=0
"$python" "$scripts"/simulate.py stream "$config" "$model" "$chunk" . "$scrm" ${params:+"$params"} |
  tee "${outputs[@]}" | "$bin"/spstats spinput.txt spoutput.txt >spstats.log || status=$?
wait "$kelvar_pid" || { echo "kelvar failed in $dir: $(cat kelvar.log)" >&2; status=1; }
if [ "$keep" = 1 ]; then
  wait "$gzip_pid" || status=1
fi
rm -f stream.fifo samples.fifo
if [ "$status" -ne 0 ]; then
  echo "chunk $model/$chunk failed (status $status); see $dir/spstats.log and error.txt" >&2
  tail -n 3 error.txt >&2 2>/dev/null || true
fi
exit "$status"
