#!/usr/bin/env bash
# Builds the launcher (Release) and runs it. With a display it simply runs in the foreground. Without
# one it runs under a virtual X server with a window manager, saves a screenshot of the window with
# its start page to artifacts/launcher.png, closes the window the way a user would (Alt+F4) and
# checks that the program ends with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVELIN_WERROR=ON >/dev/null
cmake --build build/release --target ravelin
launcher=$root/build/release/host/ravelin

if [ -n "${DISPLAY:-}" ]; then
  exec "$launcher"
fi

mkdir -p artifacts
shot=$root/artifacts/launcher.png
rm -f "$shot"

# Runs inside the virtual display.
session() {
  local launcher=$1 shot=$2
  openbox >/dev/null 2>&1 &
  local wm=$!
  "$launcher" &
  local app=$!
  # xdotool gives up on an X error when a window vanishes mid-search (GTK makes and drops helper
  # windows while starting), so ask again until the window is there.
  local window="" tries=0
  while [ -z "$window" ] && [ "$tries" -lt 60 ]; do
    window=$(xdotool search --onlyvisible --name '^Ravelin$' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] || sleep 0.5
    tries=$((tries + 1))
  done
  if [ -z "$window" ]; then
    echo "the main window did not appear" >&2
    kill -TERM "$app" 2>/dev/null || true
    kill "$wm" 2>/dev/null || true
    return 1
  fi
  sleep 3  # the start page loads and asks the host for the access data
  import -window root "$shot"
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  local status=0 waited=0
  while kill -0 "$app" 2>/dev/null && [ "$waited" -lt 20 ]; do
    sleep 0.5
    waited=$((waited + 1))
  done
  if kill -0 "$app" 2>/dev/null; then
    echo "the launcher did not end after its window was closed" >&2
    kill -TERM "$app" 2>/dev/null || true
    status=1
  else
    wait "$app" || status=$?
  fi
  kill "$wm" 2>/dev/null || true
  return "$status"
}

status=0
# xvfb-run is a POSIX shell script, which drops exported bash functions: pass the source instead.
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  bash -c "$(declare -f session)"'; session "$1" "$2"' _ "$launcher" "$shot" || status=$?
if [ "$status" -ne 0 ]; then
  echo "launcher run failed (status $status)" >&2
  exit "$status"
fi
echo "launcher ended with status 0 after its window was closed"
echo "screenshot: $shot"
