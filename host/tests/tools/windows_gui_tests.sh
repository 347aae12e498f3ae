#!/usr/bin/env bash
# The Windows window layer on a real X server: Xvfb + Wine. First the main window on a 1024 x 700
# screen, smaller than the window: shown, the whole window lies in the monitor's work area (the unit
# run's larger screen checks the exact client area). Message boxes are found on the X server
# (a window captioned "Ravelin" that is transient for, i.e. owned by, the main window), their caption
# is read back with xdotool, and they are answered with key presses. Then ravelin.exe itself must stop
# with the fatal start-up report while it has no web view, and, with the stand-in runtime beside it,
# end quietly when its window is closed in each state of the web view's life.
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

# 0. The main window on a small screen, with a display of its own: a Wine server keeps the display it
# started with, so it ends before and after.
stop_wine() { WINEPREFIX=$(realpath -m "$prefix") wineserver -k >/dev/null 2>&1; }
stop_wine
if RAVELIN_TEST_SCREEN=small xvfb-run -a -s "-screen 0 1024x700x24 -nolisten tcp" \
  "${wine_run[@]}" "$cross/host/tests/ravelin_win32_tests.exe" --gtest_filter=WindowThread.TheShownMainWindowFitsItsScreen \
  >"$work/small-screen.out" 2>&1 && grep -q '^\[  PASSED  \] 1 test' "$work/small-screen.out"; then
  pass "on a 1024 x 700 screen the whole main window lies in the work area"
else
  failed "the main window on a 1024 x 700 screen"
fi
grep -E '^\[ +(OK|FAILED) +\]|Failure|window |work area' "$work/small-screen.out" | head -n 8 | sed 's/^/    /'
stop_wine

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

# 5. ravelin.exe with the stand-in runtime (our own WebView2Loader.dll beside it), steered by its
# environment: the window is closed (WM_CLOSE, or WM_ENDSESSION at log-off) while the web view is in
# each state of its life. The program ends with status 0 and says in its log what it left; a browser
# process that ends while the view is set up shows the notice. The update check may run meanwhile: it
# runs without a network here (its own namespace) whenever the system allows one.
stand_in=$cross/host/tests/windows/stand-in/WebView2Loader.dll
if [ -f "$program" ] && [ -f "$stand_in" ]; then
  mkdir -p "$work/with-stand-in"
  cp "$program" "$stand_in" "$work/with-stand-in/"
  no_network=()
  unshare -n true 2>/dev/null && no_network=(unshare -n)
  t0=$(date +%s)
  # case NAME EXPECTED_LINE... -- VAR=VALUE...
  close_case() {
    local name=$1 status line
    shift
    local lines=()
    while [ "$1" != -- ]; do
      lines+=("$1")
      shift
    done
    shift
    WINEPREFIX=$(realpath -m "$prefix") wineserver -k >/dev/null 2>&1
    timeout 120 env "$@" RAVELIN_WINE_RAW_STDOUT=1 "${no_network[@]}" "${wine_run[@]}" \
      "$work/with-stand-in/ravelin.exe" >"$work/closed.out" 2>"$work/closed.err"
    status=$?
    tr -d '\r' <"$work/closed.err" >"$work/closed.log"
    if [ "$status" -eq 0 ]; then pass "$name: exit status 0"; else failed "$name: exit status $status"; fi
    for line in "${lines[@]}"; do
      if grep -qF -- "$line" "$work/closed.log"; then
        pass "$name: logged \"$line\""
      else
        failed "$name: no log line \"$line\"; the log was:"
        sed 's/^/      /' "$work/closed.log" | tail -n 15
      fi
    done
    if grep -q 'error while running the application' "$work/closed.log"; then failed "$name: a fatal report"; fi
  }
  close_case "closed while the environment is pending" \
    "the window closed while the WebView2 environment was being created; the web view is not made" -- \
    RAVELIN_STAND_IN_ENVIRONMENT_DELAY_MS=3000 RAVELIN_STAND_IN_CLOSE_DURING=environment
  close_case "closed while the controller is pending" \
    "the window closed while the WebView2 controller was being created; the web view is not made" -- \
    RAVELIN_STAND_IN_CONTROLLER_DELAY_MS=3000 RAVELIN_STAND_IN_CLOSE_DURING=controller
  close_case "closed while the view is being set up" \
    "the window closed while the web view was being set up; the web view is not made" -- \
    RAVELIN_STAND_IN_SCRIPT_DELAY_MS=3000 RAVELIN_STAND_IN_CLOSE_DURING=script
  close_case "closed while the view is made anew" \
    "the WebView2 browser process ended; making the web view again" \
    "the window closed while the WebView2 environment was being created anew; it is not made again" -- \
    RAVELIN_STAND_IN_BROWSER_EXIT_AFTER_LOAD=1 RAVELIN_STAND_IN_DELAY_LATER_ENVIRONMENTS=1 \
    RAVELIN_STAND_IN_ENVIRONMENT_DELAY_MS=3000 RAVELIN_STAND_IN_CLOSE_DURING=anew
  close_case "a browser exit while the view is set up shows the notice, then closed" \
    "the WebView2 browser process ended while the web view was being set up" \
    "the window closed while the notice was shown" -- \
    RAVELIN_STAND_IN_BROWSER_EXIT_DURING_ATTACH=1 RAVELIN_STAND_IN_SCRIPT_DELAY_MS=3000 \
    RAVELIN_STAND_IN_CLOSE_DURING=notice
  close_case "the session ends while the environment is pending" \
    "the session ends while the WebView2 environment was being created; the web view is not made" -- \
    RAVELIN_STAND_IN_ENVIRONMENT_DELAY_MS=3000 RAVELIN_STAND_IN_CLOSE_DURING=environment \
    RAVELIN_STAND_IN_CLOSE_WITH=endsession
  close_case "the session ends while the controller is pending" \
    "the session ends while the WebView2 controller was being created; the web view is not made" -- \
    RAVELIN_STAND_IN_CONTROLLER_DELAY_MS=3000 RAVELIN_STAND_IN_CLOSE_DURING=controller \
    RAVELIN_STAND_IN_CLOSE_WITH=endsession
  WINEPREFIX=$(realpath -m "$prefix") wineserver -k >/dev/null 2>&1
  echo "    the closing cases took $(($(date +%s) - t0)) s"
else
  failed "ravelin.exe or the stand-in runtime ($stand_in) was not built"
fi

if ((failures)); then
  echo "window layer under Xvfb + Wine: $failures failed"
  exit 1
fi
echo "window layer under Xvfb + Wine: all passed"
