#!/usr/bin/env bash
# Installs what is missing, builds from scratch (an optimised build and one with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in both, then builds the
# fuzz harnesses with clang and libFuzzer and runs each for a few seconds. The test builds live
# in build-test/, build-sanitize/ and build-fuzz/, apart from the programs' build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
for variant in build-test:OFF build-sanitize:ON; do
  dir=${variant%%:*}
  rm -rf "$dir"
  cmake -S . -B "$dir" -DSANITIZE="${variant##*:}" -DREQUIRE_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
rm -rf build-fuzz
bash scripts/fuzz.sh 5
echo "all tests passed"
