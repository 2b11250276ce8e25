#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the example need, when missing.
set -euo pipefail
packages=(g++ make cmake libgtest-dev libboost-program-options-dev libgsl-dev zlib1g-dev scrm valgrind strace
  clang libclang-rt-14-dev libfuzzer-14-dev snakemake python3-numpy python3-matplotlib python3-yaml python3-scipy python3-sklearn chromium slurm-wlm munge)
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
