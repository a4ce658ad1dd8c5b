#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# A warning in our code fails the build here, as in CI.
scripts/build.sh -DVENTORA_WERROR=ON
cd build
# Qt wants a private runtime folder; a fresh one keeps the test output free of its warning.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 600
