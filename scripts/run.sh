#!/usr/bin/env bash
# Builds the program (release) and runs it; without vendor runtimes it plays out
# from the built-in simulated NDI network onto the virtual DeckLink card.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target sdi-bridge
exec ./build/release/server/sdi-bridge
