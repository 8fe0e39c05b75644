#!/usr/bin/env bash
# make faults: runs the fault tests under the Wine bench and prints the fault matrix, one
# line per row: what was expected, what was seen, and how long the update took.
#   faults.sh [BUILD_DIR]
# The tests that need the progress window run one after the other; the in-process matrix
# and the list's faults (no window program) run beside them. Exit code 1 when any test
# failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
win=$build/win
out=$build/faults
tests=$win/tests/e2e
desktop_tests=(e2e_fault_host_test e2e_concurrent_update_test e2e_export_input_test)
background_tests=(e2e_fault_matrix_test e2e_list_fault_test)

for t in "${desktop_tests[@]}" "${background_tests[@]}"; do
  [ -f "$tests/$t.exe" ] || { echo "faults: $tests/$t.exe not built (make build)" >&2; exit 2; }
done

rm -rf "$out"
mkdir -p "$out"
"$top/scripts/winebench.sh" start "$win"
trap '"$top/scripts/winebench.sh" stop "$win"' EXIT
export RENOVIX_BENCH_ENV=$win/bench.env

# Each test program appends its rows to the file named by RENOVIX_FAULT_TABLE (a Windows
# path: the bench maps / to Z:).
run() {
  local name=$1
  RENOVIX_FAULT_TABLE="Z:$out/$name.tsv" "$top/cmake/wine-run.sh" "$tests/$name.exe" \
    >"$out/$name.log" 2>&1
  local rc=$?
  echo "$rc" >"$out/$name.rc"
  return $rc
}

start=$(date +%s)
echo "== fault tests (logs in $out)"
background=()
for t in "${background_tests[@]}"; do
  run "$t" &
  background+=($!)
done
failed=0
for t in "${desktop_tests[@]}"; do
  if run "$t"; then echo "   $t: passed"; else echo "   $t: FAILED"; failed=1; fi
done
for i in "${!background[@]}"; do
  t=${background_tests[$i]}
  if wait "${background[$i]}"; then echo "   $t: passed"; else echo "   $t: FAILED"; failed=1; fi
done

echo
echo "== fault matrix"
{
  printf 'row\texpected\tseen\ttime (s)\n'
  for t in "${desktop_tests[@]}" "${background_tests[@]}"; do
    [ -f "$out/$t.tsv" ] && cat "$out/$t.tsv"
  done
} >"$out/matrix.tsv"
awk -F '\t' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  NF > cols { cols = NF }
  END {
    for (r = 1; r <= NR; r++) {
      line = ""
      for (i = 1; i <= cols; i++) line = line sprintf("%-" w[i] "s", cell[r, i]) (i < cols ? " | " : "")
      print line
      if (r == 1) { sep = ""; for (i = 1; i <= cols; i++) { s = sprintf("%" w[i] "s", ""); gsub(/ /, "-", s); sep = sep s (i < cols ? "-|-" : "") } print sep }
    }
  }' "$out/matrix.tsv"
rows=$(($(wc -l <"$out/matrix.tsv") - 1))
echo
for t in "${desktop_tests[@]}" "${background_tests[@]}"; do
  grep -E '^\[  (PASSED|FAILED) ' "$out/$t.log" | sed "s/^/   $t: /"
done
echo "== $rows rows in $(($(date +%s) - start)) s; $([ $failed = 0 ] && echo all tests passed || echo SOME TESTS FAILED)"
exit $failed
