#!/usr/bin/env bash
# One running copy per session under Xvfb + Wine (host/tests/win32/instance_probe.cpp): a first copy
# opens its main window, minimised behind another window; a second start must end with status 0
# within two seconds, open no window of its own, and leave the first one restored, in front and with
# the focus in its page. ravelin.exe itself needs the WebView2 Runtime, which Wine lacks: the probe
# runs the same window layer and the same hand-over.
#
#   windows_instance_test.sh CROSS_BUILD_DIR WINE_PREFIX
set -uo pipefail
cross=$1
prefix=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/../../.." && pwd)
wine_run=("$root/scripts/wine-run.sh" "$prefix")
probe=$cross/host/tests/ravelin_instance_probe.exe
work=$(mktemp -d)
failures=0
started=$(date +%s)

pass() { echo "ok   $*"; }
failed() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
cleanup() {
  [ -n "${first_pid:-}" ] && kill "$first_pid" 2>/dev/null
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

[ -f "$probe" ] || { echo "FAIL $probe was not built"; exit 1; }

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "FAIL Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1

"${wine_run[@]}" "$probe" 30 >"$work/first.out" 2>"$work/first.err" &
first_pid=$!
for _ in $(seq 300); do
  grep -q '^first copy: minimised' "$work/first.out" && break
  grep -q '^FAIL' "$work/first.out" && break
  kill -0 "$first_pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q '^first copy: minimised' "$work/first.out"; then
  pass "first copy runs, its window minimised behind another one"

  # The second start, bounded: a copy that opened its own window would wait for 30 s.
  t0=$(date +%s%N)
  timeout 20 "${wine_run[@]}" "$probe" 3 >"$work/second.out" 2>"$work/second.err"
  status=$?
  elapsed_ms=$((($(date +%s%N) - t0) / 1000000))
  sed 's/^/    second: /' "$work/second.out"
  if [ "$status" -eq 0 ] && grep -q '^handed over to the running copy' "$work/second.out"; then
    pass "second start ended with status 0 ($elapsed_ms ms with Wine's process start)"
  else
    failed "second start: status $status, it did not hand over"
  fi
  # Its own measure, without Wine's process start.
  handed_ms=$(sed -n 's/^handed over to the running copy after \([0-9]*\) ms.*/\1/p' "$work/second.out" | tr -d '\r')
  if [ -n "$handed_ms" ] && [ "$handed_ms" -lt 2000 ]; then
    pass "the hand-over took $handed_ms ms (under two seconds)"
  else
    failed "the hand-over took ${handed_ms:-?} ms"
  fi
  windows=$(xdotool search --onlyvisible --name '^Ravelin$' 2>/dev/null | grep -c .)
  if [ "$windows" -eq 1 ]; then pass "one window named Ravelin"; else failed "$windows windows named Ravelin"; fi
  # Which window is active is Windows' (Wine's) own notion, checked by the first copy itself: without
  # a window manager Wine leaves the X input focus at PointerRoot.
else
  failed "the first copy did not come up: $(cat "$work/first.out" "$work/first.err" | head -c 600)"
fi

for _ in $(seq 200); do
  kill -0 "$first_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$first_pid"
first_status=$?
first_pid=
sed 's/^/    first: /' "$work/first.out"
if [ "$first_status" -eq 0 ]; then
  pass "the first copy's window came back: restored, in front, focus in the page"
else
  failed "the first copy's window did not come back (status $first_status)"
fi

echo "one running copy under Xvfb + Wine: $(($(date +%s) - started)) s"
if ((failures)); then
  echo "one running copy under Xvfb + Wine: $failures failed"
  exit 1
fi
echo "one running copy under Xvfb + Wine: all passed"
