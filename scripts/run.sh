#!/usr/bin/env bash
# Installs what is missing, builds, creates the sample databases when there are none, and
# starts ventora. Without a display it says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
program=build/program
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display is available (DISPLAY is not set): ventora needs a desktop to show its windows."
  exit 0
fi
exec "$program/ventora"
