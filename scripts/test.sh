#!/usr/bin/env bash
# Builds and runs every test in the release, asan and tsan presets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# Each preset's tests get a temporary folder of their own, which they must leave as they found
# it: empty.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Open to every user: some program tests run a copy of the program, kept there, as another one.
chmod 755 "$scratch"
for preset in ${PRESETS:-release asan tsan}; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  mkdir "$scratch/$preset"
  TMPDIR="$scratch/$preset" ctest --preset "$preset" -j"$jobs"
  if [ -n "$(ls -A "$scratch/$preset")" ]; then
    echo "The $preset tests left files in the temporary folder:" >&2
    ls -AR "$scratch/$preset" >&2
    exit 1
  fi
done
