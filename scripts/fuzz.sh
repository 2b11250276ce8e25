#!/usr/bin/env bash
# Builds the libFuzzer binaries (clang, ASan and UBSan) in build-fuzz/ and runs each for
# SECONDS_EACH seconds (default 600) from its seed corpus and regression inputs. New inputs
# go to a temporary folder; an input that fails is kept in build-fuzz/artifacts/: add it to
# tests/fuzz/regressions/<program>_<target>/ once mended. Usage: scripts/fuzz.sh [SECONDS_EACH]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=build-fuzz
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
CC=clang CXX=clang++ cmake -S . -B "$build" -DFUZZ=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" --target fuzzers -j "$jobs"
mkdir -p "$build/artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
for harness in tests/fuzz/*_fuzz.cpp; do
  name=${harness##*/}
  name=${name%_fuzz.cpp}
  binary=$build/fuzz/fuzz_$name
  mkdir -p "$work/$name"
  inputs=()
  for folder in tests/fuzz/corpus/"$name" tests/fuzz/regressions/"$name"; do
    [ -d "$folder" ] && inputs+=("$folder")
  done
  echo "fuzzing $name for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$work/$name" "${inputs[@]}" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log"
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
echo "fuzzing found nothing"
