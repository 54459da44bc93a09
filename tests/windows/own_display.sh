#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix and an X server of its own: Wine makes top-level
# windows only with a display, and a Wine server started earlier without one (as the test run's
# shared server is) would keep its desktop without one.
# Usage: own_display.sh PROGRAM.exe [ARGS...]   (with WINEPREFIX naming the prefix to copy; with
# GATEHOUSE_WINE_DPI set, the prefix's screen has that DPI instead of 96)
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/gatehouse-win-display.XXXXXX")
xvfb=
cleanup() {
  end_own_wine_and_x
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
source "$(dirname "$0")/wine_x.sh"

own_wine_prefix
own_x_server
export WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
if [ -n "${GATEHOUSE_WINE_DPI:-}" ]; then
  # Where Wine reads the system's DPI from at a process's start; after the X server, so that the
  # desktop this first program starts has the display.
  for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
    /usr/lib/wine/wine64 reg add "$key" /v LogPixels /t REG_DWORD /d "$GATEHOUSE_WINE_DPI" /f >/dev/null ||
      fail "could not set the DPI under $key"
  done
fi
status=0
/usr/lib/wine/wine64 "$@" || status=$?
exit "$status"
