#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what clang-format makes of it
# (.clang-format). Build trees and fuzz corpora are not sources.
#   format-check.sh [--fix]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mapfile -d '' files < <(find . \( -path ./build -o -path './build-*' -o -path ./fuzz/corpus \
  -o -path ./.git \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
  -print0 | sort -z)
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if clang-format --dry-run -Werror "${files[@]}"; then
  echo "format-check: ${#files[@]} files as clang-format makes them"
else
  echo "format-check: run scripts/format-check.sh --fix (or clang-format -i FILE)" >&2
  exit 1
fi
