#!/usr/bin/env bash
# make dist packs the kind of library the Windows tree was built as: without the setting it
# configures with the tree's recorded key, never with an empty one; given, the setting wins.
#   make_dist_kind_test.sh TOP
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key=bf3ef7985d0f2ebb8c2d49a6739c37d157316d8669adc26cb9849517174c7b73
other=0000000000000000000000000000000000000000000000000000000000000001
fail=0
# name, the tree's recorded key, make's arguments, the key the configure must get
check() {
  local name=$1 recorded=$2 expect=$3
  shift 3
  local win=$work/$name/win
  mkdir -p "$win"
  echo "$recorded" >"$win/release-public-key.stamp"
  local out
  out=$(cd "$top" && make -n --no-print-directory WIN="$win" "$@" 2>&1) || true
  if ! grep -q -- "cmake --preset windows -DReleasePublicKey=\"$expect\"" <<<"$out"; then
    echo "FAIL $name: expected a configure with key [$expect]:"
    echo "$out" | grep -- '--preset windows' || echo "$out" | head -20
    fail=1
  else
    echo "ok   $name"
  fi
}
check SignedTreeKeepsItsKey "$key" "$key" dist
check UnsignedTreeStaysUnsigned "" "" dist
check GivenKeyWins "$key" "$other" dist RELEASE_PUBLIC_KEY=$other
check GivenEmptyKeyWins "$key" "" dist RELEASE_PUBLIC_KEY=
check BuildWithoutKeyIsUnsigned "$key" "" build-windows
exit $fail
