#!/usr/bin/env bash
# Installs what is missing, builds the programs, and runs the bundled study
# (config/config.yaml) with the workflow in build/study: priors, simulations, statistics and
# spectra, reference tables, plots, the leave-one-out model check, the inference on the
# observed data and the report.
# Another study: bash scripts/study.sh [--cores N] [path/to/config.yaml [RUN_FOLDER]]
# Run again with the same arguments, it resumes a run that was stopped or killed (jobs left
# incomplete are run again); while another run is active in the folder it refuses to start.
set -euo pipefail
usage="usage: bash scripts/study.sh [--cores N] [CONFIG [RUN_FOLDER]]"
cores=$(nproc)  # the processors this process may use
if [ "${1:-}" = "--cores" ]; then
  [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "$usage: --cores takes a whole number of at least 1" >&2; exit 2; }
  cores=$2
  shift 2
fi
[ $# -le 2 ] || { echo "$usage" >&2; exit 2; }
# The config and the run folder given are taken from the caller's folder.
repo=$(realpath "$(dirname "$0")/..")
config=$(realpath -e "${1:-$repo/config/config.yaml}")
run=$(realpath -m "${2:-$repo/build/study}")
cd "$repo"
bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j "$cores" --target vorlin spstats kelvar

# One run at a time in a folder: the lock is held by this script and snakemake. A chunk
# still running after a kill of snakemake does no harm to the run that resumes: it writes
# in a folder of its own and renames its files into place, the same bytes as the rerun's.
mkdir -p "$run"
exec 9>>"$run/.study.lock"
if ! flock -n 9; then
  echo "another run of the study is active in $run; wait for it to end, or stop it first" >&2
  exit 1
fi

snakemake=(/usr/bin/snakemake -s workflow/Snakefile --directory "$run" --configfile "$config"
  --config bin_dir="$PWD/build/bin")
# The lock above is ours, so a lock that snakemake left behind is from a run that was
# killed: release it, and run again the jobs that it left incomplete.
"${snakemake[@]}" --unlock --quiet >/dev/null 2>&1
"${snakemake[@]}" --cores "$cores" --rerun-incomplete --show-failed-logs --quiet
echo "reference tables (one per model): $(echo "$run"/tables/*.tsv)"
echo "spectra (one row per replicate):  $(echo "$run"/spectra/*.tsv)"
echo "plots:                            $(echo "$run"/plots/*.png)"
echo "model check:                      $run/check/confusion.tsv"
echo "summary:                          $run/summary.tsv"
echo "inference:                        $run/inference/"
echo "report:                           $run/report.html"
cat "$run/summary.tsv"
