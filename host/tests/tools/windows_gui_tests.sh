#!/usr/bin/env bash
# The Windows window layer on a real X server: Xvfb + Wine. Message boxes are found on the X server
# (a window captioned "Ravelin" that is transient for, i.e. owned by, the main window), their caption
# is read back with xdotool, and they are answered with key presses. Then ravelin.exe itself must stop
# with the fatal start-up report while it has no web view.
#
#   windows_gui_tests.sh CROSS_BUILD_DIR WINE_PREFIX
set -uo pipefail
cross=$1
prefix=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
wine_run=("$root/scripts/wine-run.sh" "$prefix")
probe=$cross/host/tests/ravelin_win32_probe.exe
program=$cross/host/ravelin.exe
work=$(mktemp -d)
failures=0

pass() { echo "ok   $*"; }
failed() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

cleanup() {
  [ -n "${probe_pid:-}" ] && kill "$probe_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "FAIL Xvfb did not start: $(cat "$work/xvfb.log")"
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

# Message boxes: windows named NAME (a regular expression, "^Ravelin$" by default) that are transient
# for another window.
owned_boxes() {
  local w
  for w in $(xdotool search --onlyvisible --name "${1:-^Ravelin\$}" 2>/dev/null); do
    xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'window id' && echo "$w"
  done
}

wait_for_boxes() { # wait_for_boxes COUNT [NAME]: prints the boxes once COUNT are shown
  local boxes
  for _ in $(seq 300); do
    boxes=$(owned_boxes "${2:-}")
    if [ "$(echo "$boxes" | grep -c .)" -ge "$1" ]; then
      echo "$boxes"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

answer_box() { # answer_box WINDOW KEY
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.3
  xdotool key --clearmodifiers "$2"
}

start_probe() {
  "${wine_run[@]}" "$probe" "$1" >"$work/probe.out" 2>"$work/probe.err" &
  probe_pid=$!
}

finish_probe() { # finish_probe NAME: waits for the probe and checks what it saw
  local status
  for _ in $(seq 200); do
    kill -0 "$probe_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$probe_pid" 2>/dev/null; then
    kill "$probe_pid" 2>/dev/null
    failed "$1: the probe did not end after the boxes were answered"
  fi
  wait "$probe_pid"
  status=$?
  probe_pid=
  # Whatever is left of this case (a box nobody answered) must not be found by the next one.
  WINEPREFIX=$(realpath -m "$prefix") wineserver -k >/dev/null 2>&1
  sed 's/^/    /' "$work/probe.out"
  if [ "$status" -eq 0 ]; then pass "$1"; else failed "$1 (probe status $status)"; fi
}

# 1. The alert: caption "Ravelin", owned by the main window, closed with Return.
start_probe alert
if boxes=$(wait_for_boxes 1); then
  box=$(echo "$boxes" | head -n1)
  caption=$(xdotool getwindowname "$box")
  if [ "$caption" = "Ravelin" ]; then pass "alert box shows with caption \"$caption\""; else failed "alert caption \"$caption\""; fi
  answer_box "$box" Return
else
  failed "no alert box owned by the main window appeared"
fi
finish_probe "alert owned by the main window, which is disabled while it is open"

# 2. Two alerts asked at once: the second opens only once the first is closed; the probe checks the
# order, and the owner's state after each.
start_probe two-alerts
for n in 1 2; do
  if ! boxes=$(wait_for_boxes 1); then
    failed "alert $n of two did not appear"
    break
  fi
  sleep 1
  open=$(owned_boxes | grep -c .)
  if [ "$open" -eq 1 ]; then pass "alert $n of two: alone on the screen"; else failed "alert $n of two: $open boxes at once"; fi
  answer_box "$(echo "$boxes" | head -n1)" Return
  # The probe looks at the main window before the next box opens.
  sleep 1.5
done
finish_probe "two alerts: one after the other, in order"

# 2b. An alert, then the update question: the question waits until the alert is closed.
start_probe alert-ask
if boxes=$(wait_for_boxes 1); then
  sleep 1
  if [ -z "$(owned_boxes '^A new version of Ravelin is available! $')" ]; then
    pass "the update question waits while the alert is open"
  else
    failed "the update question opened beside the alert"
  fi
  answer_box "$(echo "$boxes" | head -n1)" Return
  if boxes=$(wait_for_boxes 1 '^A new version of Ravelin is available! $'); then
    pass "the update question opens once the alert is closed"
    answer_box "$(echo "$boxes" | head -n1)" Return
  else
    failed "the update question did not open after the alert"
  fi
else
  failed "no alert box appeared"
fi
finish_probe "alert, then the update question"
if grep -qx "answer: yes" "$work/probe.out"; then pass "question after the alert answered yes"; else failed "question after the alert: no yes"; fi

# 3. The update question from a worker thread: Yes with Return, and No with "n".
for key in Return n; do
  want=$([ "$key" = Return ] && echo yes || echo no)
  start_probe ask
  if boxes=$(wait_for_boxes 1 '^A new version of Ravelin is available! $'); then
    box=$(echo "$boxes" | head -n1)
    caption=$(xdotool getwindowname "$box")
    if [ "$caption" = "A new version of Ravelin is available! " ]; then
      pass "question box caption \"$caption\""
    else
      failed "question box caption \"$caption\""
    fi
    answer_box "$box" "$key"
  else
    failed "no question box appeared"
  fi
  finish_probe "question answered with $key"
  if grep -qx "answer: $want" "$work/probe.out"; then pass "question answer $want"; else failed "question answer is not $want"; fi
done

# 4. ravelin.exe without a web view: the fatal start-up report on stderr, exit status 1, nothing left.
if [ -f "$program" ]; then
  "${wine_run[@]}" "$program" >"$work/program.out" 2>"$work/program.err"
  status=$?
  report=$(grep -a 'error while running the application' "$work/program.err" | tr -d '\r')
  echo "    status $status; stderr: ${report:-$(head -c 300 "$work/program.err")}"
  if [ "$status" -eq 1 ]; then pass "ravelin.exe exits with status 1"; else failed "ravelin.exe exit status $status"; fi
  if [[ "$report" == "error while running the application: "*"WebView2"* ]]; then
    pass "fatal report names the missing WebView2 runtime"
  else
    failed "fatal report missing or not naming the web view"
  fi
  if [ -z "$(xdotool search --name '^Ravelin$' 2>/dev/null)" ]; then
    pass "no window left behind"
  else
    failed "a window named Ravelin is left"
  fi
else
  failed "$program was not built"
fi

if ((failures)); then
  echo "window layer under Xvfb + Wine: $failures failed"
  exit 1
fi
echo "window layer under Xvfb + Wine: all passed"
