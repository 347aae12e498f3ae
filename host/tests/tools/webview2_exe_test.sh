#!/usr/bin/env bash
# The real ravelin.exe on a system without the WebView2 Runtime (Wine has none), under Xvfb + Wine:
# the loader beside it finds no runtime, the fatal report names the runtime on stderr and, with a
# timestamp, in the log file in the local application data folder
# (%LOCALAPPDATA%\de.mervak.zelk-native\logs\ravelin.log), the exit status is 1, and no window is
# left. Also: the program imports only Windows' own DLLs (each found in the Wine prefix's system
# folder); WebView2Loader.dll sits beside it and is loaded at run time.
#   host/tests/tools/webview2_exe_test.sh CROSS_BUILD_DIR WINE_PREFIX
set -uo pipefail
cross=$(realpath "$1")
prefix=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/../../.." && pwd)
exe=$cross/host/ravelin.exe
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$exe" ] || { echo "FAIL: $exe was not built" >&2; exit 1; }
[ -f "$cross/host/WebView2Loader.dll" ] || fail "WebView2Loader.dll is not beside ravelin.exe"

# Imports: Windows' own DLLs only (the loader is not among them: it is loaded by full path).
"$root/scripts/wine-run.sh" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true
system32=$prefix/drive_c/windows/system32
while read -r dll; do
  if [ ! -f "$system32/${dll,,}" ] && [ ! -f "$system32/$dll" ]; then
    fail "ravelin.exe imports $dll, which is not one of Windows' own DLLs"
  fi
done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')

# The known folder as Wine gives it to programs, as a Linux path; no log left from an earlier run.
local_appdata=$("$root/scripts/wine-run.sh" "$prefix" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r' | tail -n 1)
log_file=$(WINEPREFIX=$prefix winepath -u "$local_appdata\\de.mervak.zelk-native\\logs\\ravelin.log" 2>/dev/null)
[ -n "$log_file" ] && rm -f "$log_file" "$log_file.1"

# Start-up without a runtime, with a display so that only the web view can be what fails.
stderr_file=$(mktemp)
trap 'rm -f "$stderr_file"' EXIT
status=0
timeout 180 xvfb-run -a env RAVELIN_WINE_RAW_STDOUT=1 "$root/scripts/wine-run.sh" "$prefix" "$exe" \
  2>"$stderr_file" >/dev/null || status=$?
report=$(grep -a 'error while running the application' "$stderr_file" | tr -d '\r')
echo "exit status: $status"
echo "report: $report"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
case "$report" in
  "error while running the application: the Microsoft Edge WebView2 Runtime is not installed (creating the WebView2 environment): "*"(0x80070002); install the WebView2 Runtime"*) ;;
  *) fail "the report does not name the missing WebView2 Runtime: $(cat "$stderr_file")" ;;
esac
[ "$(grep -c 'error while running the application' "$stderr_file")" -eq 1 ] || fail "not exactly one report line"

echo "log file: $log_file"
if [ -z "$log_file" ] || [ ! -f "$log_file" ]; then
  fail "no log file at %LOCALAPPDATA%\\de.mervak.zelk-native\\logs\\ravelin.log ($local_appdata)"
else
  logged=$(grep -a 'error while running the application' "$log_file" | tr -d '\r')
  echo "logged: $logged"
  [ "$(grep -ac 'error while running the application' "$log_file")" -eq 1 ] ||
    fail "not exactly one report in the log file"
  [[ "$logged" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\ [+-][0-9]{2}:[0-9]{2}\ (.*)$ ]] &&
    [ "${BASH_REMATCH[1]}" = "$report" ] || fail "the log file's line is not the timestamped report: $(cat "$log_file")"
fi

if ((failures)); then exit 1; fi
echo "ravelin.exe without WebView2 Runtime: report on stderr and in the log file, exit 1, imports only Windows DLLs"
