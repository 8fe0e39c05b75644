#!/usr/bin/env bash
# make test: the build, the native tests, the concurrent ones under ThreadSanitizer and the
# tests under Wine, then the wall time of each phase. The Windows phase runs on a pool of
# Wine desks (scripts/desks.sh).
#   test.sh              the whole run
#   test.sh --win-jobs   how many tests the Windows phase runs side by side
# CTEST_J sets the native phase's parallelism (default: the cores), CTEST_WIN_J the
# Windows phase's (default: as many as the desks and lanes hold; most desk tests spend
# their time waiting on the window).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cores=$(nproc)

win_jobs() { echo "${CTEST_WIN_J:-$("$top/scripts/desks.sh" capacity)}"; }
if [ "${1:-}" = --win-jobs ]; then
  win_jobs
  exit 0
fi

names=()
seconds=()
results=()
now() { date +%s.%N; }
# phase NAME COMMAND...: runs it and records its wall time and result.
phase() {
  local name=$1 t0 rc=0
  shift
  echo "== $name: $*"
  t0=$(now)
  "$@" || rc=$?
  names+=("$name")
  seconds+=("$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.0f", b - a }')")
  results+=("$([ $rc = 0 ] && echo passed || echo "FAILED (exit $rc)")")
  return $rc
}

report() {
  local total=0 i
  echo
  echo "== make test: wall time per phase ($cores cores, $("$top/scripts/desks.sh" count) desks)"
  for i in "${!names[@]}"; do
    printf '   %-8s %5s s   %s\n' "${names[$i]}" "${seconds[$i]}" "${results[$i]}"
    total=$((total + seconds[i]))
  done
  printf '   %-8s %5s s\n' total "$total"
}

failed=0
# The Wine template prefix (15-35 s, once per build tree) is made while the build runs.
mkdir -p build/win
scripts/desks.sh template build/win >build/win/template-prepare.log 2>&1 &
template=$!
# The pure concurrent code (pipeline, placement queue, status sender) once more under
# ThreadSanitizer, in a tree of its own that builds only those tests.
tsan() {
  { [ -f build/tsan/build.ninja ] || cmake --preset tsan >/dev/null; } &&
    cmake --build --preset tsan -j "${JOBS:-$cores}" && ctest --preset tsan -j "${CTEST_J:-$cores}"
}

if phase build make --no-print-directory build; then
  phase native ctest --preset native -j "${CTEST_J:-$cores}" || failed=1
  phase tsan tsan || failed=1
  wait $template || echo "test.sh: no template prefix from the build phase; the desks make it now"
  phase windows scripts/desks.sh run build/win -- ctest --preset windows -j "$(win_jobs)" ||
    failed=1
else
  wait $template
  failed=1
fi
report
exit $failed
