#!/usr/bin/env bash
# Runs one program under valgrind in a fresh copy of a fixture directory; fails on any memory
# error valgrind reports (reads of uninitialised memory among them) and on a non-zero status.
# Usage: valgrind-run.sh FIXTURE_DIR PROGRAM [ARGS...]
set -euo pipefail
fixture=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$fixture"/. "$work"/
cd "$work"
valgrind -q --error-exitcode=99 --track-origins=yes "$@" >/dev/null
