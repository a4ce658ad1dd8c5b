#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a bounded time:
#   scripts/fuzz.sh [SECONDS per target, default 60] [TARGET ...]
# Each run starts from the target's regression cases (fuzz/regressions/TARGET) and its corpus
# (build-fuzz/corpus/TARGET). A crash leaves its input in build-fuzz/crashes/TARGET: mend the
# fault, then copy the input into fuzz/regressions/TARGET so that every build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(numbers keys configuration)

scripts/install-deps.sh
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTORA_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$t"
  crashes="build-fuzz/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz_$t for ${seconds}s"
  if ! (cd "$crashes" && ASAN_OPTIONS=detect_leaks=0 "../../fuzz_$t" \
          -max_total_time="$seconds" -print_final_stats=1 \
          "../../corpus/$t" "../../../fuzz/regressions/$t"); then
    echo "fuzz_$t found a crash; its input is in $crashes" >&2
    status=1
  fi
done
exit $status
