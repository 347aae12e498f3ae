#!/usr/bin/env bash
# The real program's main window on two screens under Xvfb: on 1024 x 700 the whole window, frame
# included, lies on the screen, with openbox as window manager (which would also fit it by itself)
# and without any (where only the program fits it); on 1600 x 1000 with openbox the client area is
# exactly 1200 x 800. Also checks that the program's log file lands in $XDG_STATE_HOME.
# Usage: screen_fit_test.sh <ravelin program>
set -euo pipefail
program=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Inside the virtual display: prints "screen W H", "client X Y W H", "running" (the program had not
# ended when they were read) and "extents L R T B" once the window has stopped changing.
session() {
  local program=$1 use_wm=$2 wm="" tries=0
  if [ "$use_wm" = openbox ]; then
    openbox >/dev/null 2>&1 &
    wm=$!
    # The window manager first, so that the program's window is framed from the start.
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
      sleep 0.1
      tries=$((tries + 1))
      [ "$tries" -lt 100 ] || break
    done
  fi
  "$program" >"$HOME/program.log" 2>&1 &
  local app=$!
  local window="" 
  tries=0
  while [ -z "$window" ] && [ "$tries" -lt 60 ] && kill -0 "$app" 2>/dev/null; do
    window=$(xdotool search --onlyvisible --name '^Ravelin$' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] || sleep 0.5
    tries=$((tries + 1))
  done
  if [ -z "$window" ]; then
    echo "error the main window did not appear"
  else
    xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print "screen", d[1], d[2] }'
    # Until the geometry holds still for a while: the fit happens just after the window is mapped.
    local last="" now="" same=0
    tries=0
    while [ "$same" -lt 4 ] && [ "$tries" -lt 40 ]; do
      now=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}')
      if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi
      last=$now
      sleep 0.25
      tries=$((tries + 1))
    done
    echo "client $now"
    # A program that ended (or crashed, leaving a zombie until reaped) after showing its window has
    # nothing on the screen to measure.
    local state
    state=$(ps -o stat= -p "$app" 2>/dev/null) || true
    case $state in
      '' | Z*) echo "error the program was no longer running when its window was measured" ;;
      *) echo "running" ;;
    esac
    if [ -n "$wm" ]; then
      xprop -id "$window" _NET_FRAME_EXTENTS |
        sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/extents \1 \2 \3 \4/p'
    else
      echo "extents 0 0 0 0"
    fi
  fi
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
}

# No network: the program's update check must fail quietly, as it does offline.
isolate=()
if unshare -n true 2>/dev/null; then
  isolate=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  isolate=(unshare -rn)
fi
no_route=http://127.0.0.1:9

run() {
  local size=$1 wm=$2 home=$tmp/$1-$2
  mkdir -p "$home"
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    XDG_STATE_HOME=$home/state http_proxy=$no_route https_proxy=$no_route HTTPS_PROXY=$no_route \
    all_proxy=$no_route no_proxy= NO_PROXY= \
    "${isolate[@]}" xvfb-run -a -s "-screen 0 ${size}x24 -nolisten tcp" \
    bash -c "$(declare -f session)"'; session "$1" "$2"' _ "$program" "$wm" >"$home/result" 2>&1 || true
}

started=$SECONDS
runs=(1024x700-openbox 1024x700-none 1600x1000-openbox)
for r in "${runs[@]}"; do run "${r%-*}" "${r#*-}"; done
echo "== three runs took $((SECONDS - started)) s"

for r in "${runs[@]}"; do
  size=${r%-*}
  result=$tmp/$r/result
  # Four integers each, the client area not empty, and the program alive when they were read.
  if grep -q '^error' "$result" || ! grep -q '^running$' "$result" ||
    ! grep -Eq '^screen [0-9]+ [0-9]+$' "$result" ||
    ! grep -Eq '^client -?[0-9]+ -?[0-9]+ [1-9][0-9]* [1-9][0-9]*$' "$result" ||
    ! grep -Eq '^extents [0-9]+ [0-9]+ [0-9]+ [0-9]+$' "$result"; then
    fail "$r: no whole geometry of a running program: $(cat "$result") $(tail -n 5 "$tmp/$r/program.log" 2>/dev/null)"
    continue
  fi
  read -r _ sw sh < <(grep '^screen' "$result")
  read -r _ x y w h < <(grep '^client' "$result")
  read -r _ left right top bottom < <(grep '^extents' "$result")
  fx=$((x - left)) fy=$((y - top)) fw=$((w + left + right)) fh=$((h + top + bottom))
  echo "$r: client ${w}x${h} at $x,$y; frame ${fw}x${fh} at $fx,$fy"
  if [ "$size" = 1024x700 ]; then
    [ "$r" = 1024x700-none ] || [ "$top" -gt 0 ] ||
      fail "$r: the window manager drew no frame (extents $left $right $top $bottom)"
    if [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le "$sw" ] && [ $((fy + fh)) -le "$sh" ]; then
      pass "$r: the whole window lies on the screen"
    else
      fail "$r: the window (frame ${fw}x${fh} at $fx,$fy) reaches past the ${sw}x${sh} screen"
    fi
  else
    [ "${w}x${h}" = 1200x800 ] && pass "$r: client area 1200x800" || fail "$r: client area ${w}x${h}"
  fi
  # The log file of the run, with its local timestamps.
  logfile=$tmp/$r/state/de.mervak.zelk-native/ravelin.log
  if grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} [+-][0-9]{2}:[0-9]{2} compositing: ' \
    "$logfile" 2>/dev/null; then
    pass "$r: log file in \$XDG_STATE_HOME with timestamped lines"
  else
    fail "$r: no timestamped log lines in $logfile: $(head -c 300 "$logfile" 2>/dev/null)"
  fi
done
exit $((failures > 0))
