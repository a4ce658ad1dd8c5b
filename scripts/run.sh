#!/usr/bin/env bash
# Installs what is missing, builds, creates the sample databases when there are none, and
# starts ventora. Without a display it plays the fifty-year demonstration offscreen instead and
# reports where the picture of its last year is and the concentration it ended with.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
program=build/program
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program/ventora"
fi

demo=$program/quillhold
snapshot=$PWD/build/demonstration.png
echo "No display is available (DISPLAY is not set): ventora needs a desktop to show its windows."
echo "Playing the fifty-year demonstration offscreen instead (about a minute)..."
rm -f "$snapshot"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
if ! QT_QPA_PLATFORM=offscreen VENTORA_SNAPSHOT="$snapshot" "$demo/quillmere"; then
  echo "The demonstration did not end normally." >&2
  exit 1
fi
concentration=$("$program/ventora-admin" --settings "$demo/ventora.ini" query \
  --db "$demo/data/TarnwellDemo.db" \
  "select AmountInTank from datExperimentTrials order by ID desc limit 1" | tail -n 1)
if [ -f "$snapshot" ]; then
  echo "The window at the end of the fifty years: $snapshot"
else
  echo "No picture of the window was written." >&2
fi
printf "Final CO2 concentration: %.3f GtC\n" "$concentration"
