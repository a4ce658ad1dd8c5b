#!/usr/bin/env bash
# Lays out the C++ sources with clang-format and the tree's .clang-format:
#   scripts/format.sh [FILE ...]          rewrites the files (all tracked sources without FILE)
#   scripts/format.sh --check [FILE ...]  changes nothing; lists the files it would change and
#                                         fails when there is any (CI runs this first)
# clang-format's layout differs between its major versions, so the check wants version 14, the
# one Debian 12 ships; another version only warns.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

tool=""
for t in clang-format-14 clang-format; do
  if command -v "$t" >/dev/null; then
    tool=$t
    break
  fi
done
if [ -z "$tool" ]; then
  echo "clang-format is not installed (scripts/install-deps.sh installs it)." >&2
  exit 2
fi
if ! "$tool" --version | grep -q 'version 14\.'; then
  echo "warning: $("$tool" --version) lays out some lines differently from version 14." >&2
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

if [ $check -eq 0 ]; then
  "$tool" -i "${files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  if ! "$tool" --dry-run --Werror "$f" >/dev/null 2>&1; then
    unformatted+=("$f")
  fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf '%s\n' "${unformatted[@]}"
  echo "${#unformatted[@]} of ${#files[@]} files are not laid out as .clang-format says:" \
    "scripts/format.sh FILE rewrites them." >&2
  exit 1
fi
echo "All ${#files[@]} files are laid out as .clang-format says."
