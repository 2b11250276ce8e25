#!/usr/bin/env bash
# Installs what is missing, builds the programs, and runs the bundled study
# (workflow/config.yaml) with the workflow on all cores in build/study: priors, simulations,
# statistics and spectra, reference tables, plots, the leave-one-out model check, the
# inference on the observed data and the report.
# Another study: bash scripts/study.sh path/to/config.yaml [RUN_FOLDER]
set -euo pipefail
# The config and the run folder given are taken from the caller's folder.
repo=$(realpath "$(dirname "$0")/..")
config=$(realpath -e "${1:-$repo/workflow/config.yaml}")
run=$(realpath -m "${2:-$repo/build/study}")
cd "$repo"
bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc)" --target vorlin spstats kelvar

/usr/bin/snakemake -s workflow/Snakefile --directory "$run" --configfile "$config" \
  --config bin_dir="$PWD/build/bin" --cores "$(nproc)" --quiet
echo "reference tables (one per model): $(echo "$run"/tables/*.tsv)"
echo "spectra (one row per replicate):  $(echo "$run"/spectra/*.tsv)"
echo "plots:                            $(echo "$run"/plots/*.png)"
echo "model check:                      $run/check/confusion.tsv"
echo "inference:                        $run/inference/"
echo "report:                           $run/report.html"
