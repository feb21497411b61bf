#!/usr/bin/env bash
# Builds the program (release) and runs it: it plays out from the simulated NDI network onto
# the virtual DeckLink card, the stand-ins it is built on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target sdi-bridge
exec ./build/release/server/sdi-bridge
