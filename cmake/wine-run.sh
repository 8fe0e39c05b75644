#!/usr/bin/env bash
# Runs a Windows program under Wine on one of the run's desks (scripts/desks.sh):
#  - the desk or lane ctest allocated to the test: CTEST_RESOURCE_GROUP_0=desk and
#    CTEST_RESOURCE_GROUP_0_DESK="id:desk3,slots:1" (or lane, CTEST_RESOURCE_GROUP_0_LANE);
#  - else the one named by RENOVIX_DESK (scripts that run programs themselves);
#  - else "shared", for whatever runs outside ctest's allocation (discovery, plain tests).
# A test that declared a desk (RENOVIX_NEEDS_DESK=1) but got none fails here: ctest was run
# without the desks' resource spec file.
# The desks live in RENOVIX_DESKS_DIR, by default build/win/desks of this checkout.
here=$(cd "$(dirname "$0")/.." && pwd)
desks=${RENOVIX_DESKS_DIR:-$here/build/win/desks}

desk=${RENOVIX_DESK:-shared}
type=${CTEST_RESOURCE_GROUP_0:-}
if [ -n "$type" ]; then
  var=CTEST_RESOURCE_GROUP_0_$(echo "$type" | tr '[:lower:]' '[:upper:]')
  desk=${!var#id:}
  desk=${desk%%,*}
fi
if [ -n "${RENOVIX_NEEDS_DESK:-}" ] && [ "$type" != desk ] && [ -z "${RENOVIX_DESK:-}" ]; then
  echo "wine-run: this test needs a desk, but ctest allocated none: run it through" \
    "'make test' or 'scripts/desks.sh run build/win -- ctest --preset windows ...'" >&2
  exit 125
fi
if [ ! -f "$desks/$desk/env" ]; then
  echo "wine-run: desk '$desk' is not up ($desks/$desk/env missing): start the desks with" \
    "'scripts/desks.sh start build/win' or run through 'make test'" >&2
  exit 125
fi
. "$desks/$desk/env"
# A test that reads a program's debug strings from Wine's log asks for them here (the
# desk's own setting keeps Wine quiet).
if [ -n "${RENOVIX_WINEDEBUG:-}" ]; then export WINEDEBUG=$RENOVIX_WINEDEBUG; fi
# Programs this one starts through wine-run.sh (a host shell) stay on the same desk.
export RENOVIX_DESKS_DIR=$desks RENOVIX_DESK=$desk
exec wine "$@"
