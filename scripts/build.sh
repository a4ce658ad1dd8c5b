#!/usr/bin/env bash
# Configures and builds Ventora into build/ (the program folder is build/program). Arguments go
# to cmake's configure step: scripts/build.sh -DVENTORA_BENCH=ON also builds the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build draws the instruction pictures with Qt, which wants a private runtime folder.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j "$(nproc)"
