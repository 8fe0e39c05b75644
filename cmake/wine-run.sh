#!/usr/bin/env bash
# Runs a Windows program under the test bench's Wine prefix (see scripts/winebench.sh).
# The bench writes its settings into $RENOVIX_BENCH_ENV or the default below.
here=$(cd "$(dirname "$0")/.." && pwd)
envfile=${RENOVIX_BENCH_ENV:-$here/build/win/bench.env}
[ -f "$envfile" ] && . "$envfile"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
