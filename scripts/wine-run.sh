#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine in a throw-away prefix (the build's emulator):
#   scripts/wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# The prefix is made on first use. Its exit status is the program's. Standard output has the text-mode
# "\r\n" of the Windows C runtime turned into "\n", so that tools reading it (test discovery) see plain lines.
set -uo pipefail
if (($# < 2)); then
  echo "usage: $0 PREFIX PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers, no desktop menu entries: none of it is needed and each costs start-up.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
export WINEARCH=win64
wine=${RAVELIN_WINE:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      DISPLAY= "$wine" wineboot --init >/dev/null 2>&1
      wineserver=${wine%/*}/wineserver
      [ -x "$wineserver" ] || wineserver=wineserver
      "$wineserver" -w
    fi
  ) 9>"$prefix.lock"
fi

if [ -n "${RAVELIN_WINE_RAW_STDOUT:-}" ]; then
  exec "$wine" "$@"
fi
"$wine" "$@" | sed -u 's/\r$//'
exit "${PIPESTATUS[0]}"
