#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the example need, when missing.
set -euo pipefail
packages=(g++ make cmake libgtest-dev libboost-program-options-dev libgsl-dev zlib1g-dev scrm valgrind strace
  xz-utils zstd bzip2
  clang libclang-rt-14-dev libfuzzer-14-dev snakemake python3-numpy python3-matplotlib python3-yaml python3-jsonschema
  slurm-wlm munge)
# Observed data: FASTA and VCF readers, bgzip and tabix for the VCF.
packages+=(python3-biopython python3-pysam tabix)
# Inference: forests and the report's test in a headless browser.
packages+=(python3-scipy python3-sklearn chromium)
# The linter of the workflow's Python (the test of workflow/scripts, bench and tests/workflow).
packages+=(pyflakes3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update
  apt-get install -y "${missing[@]}"
else
  sudo apt-get update
  sudo apt-get install -y "${missing[@]}"
fi
