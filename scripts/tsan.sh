#!/usr/bin/env bash
# Builds Ventora with ThreadSanitizer into build-tsan/ and runs the suites labelled `threads`
# there: those that write database files, and so drive the store's sync thread
# (platform/store/WalSync.cpp) beside the writer. A data race fails the test that ran into it.
#   scripts/tsan.sh        the `threads` suites (what CI runs)
#   scripts/tsan.sh --all  every target and the whole suite (several times slower)
set -euo pipefail
cd "$(dirname "$0")/.."
all=0
[ "${1:-}" = "--all" ] && all=1

scripts/install-deps.sh
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
# -O1: the sanitizer's documentation asks for at least that for a bearable speed, and it keeps
# the reports' stacks close to the source.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DVENTORA_TSAN=ON -DVENTORA_WERROR=ON \
  >/dev/null
if [ $all -eq 1 ]; then
  cmake --build build-tsan -j "$(nproc)"
else
  cmake --build build-tsan -j "$(nproc)" \
    --target store_tests database_tests simulator_tests resume_tests
fi

# second_deadlock_stack: a lock-order report shows where both locks were taken.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1"
cd build-tsan
labels=(-L threads)
[ $all -eq 1 ] && labels=()
# A child made by fork that writes starts a syncer thread of its own; the sanitizer's runtime
# cannot follow a multi-threaded process through fork and stops the child ("dup thread with used
# id", or "starting new threads after multi-threaded fork"), so the tests that fork a writing
# child run in the other builds only.
forked='^(StoreTest\.AForkedChildWritesKeepsItsRowsAndEnds'
forked+='|StoreTest\.TheLogOfAReplacedFileIsNeverWrittenIntoItsReplacement'
forked+='|OpenTableTest\.AFileMadeWritableBeforeYesTakesTheRowOnce)$'
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 1800 "${labels[@]}" \
  -E "$forked"
