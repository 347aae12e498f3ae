#!/usr/bin/env bash
# The live tier: ravelin.exe from the cross build against the real engine (scenarios.py), in a network
# namespace of its own (the reporting service takes port 443 of loopback) under a fresh Xvfb.
#   host/tests/live/live_tier.sh CROSS_BUILD_DIR [PREFIX_TEMPLATE] [ARTIFACTS_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
cross=$(realpath "$1")
template=${2:-}
artifacts=$(realpath -m "${3:-$root/artifacts}")
runtime=$(sed -n 's/^RAVELIN_LIVE_RUNTIME_DIR:INTERNAL=//p' "$cross/CMakeCache.txt")
[ -n "$runtime" ] || runtime=$cross/host/tests/live/dll/live
mkdir -p "$artifacts"
args=(--exe "$cross/host/ravelin.exe" --runtime "$runtime" --artifacts "$artifacts")
[ -z "$template" ] || args+=(--prefix-template "$(realpath "$template")")
started=$(date +%s)
status=0
# The driver on its own first, with a client in the DLL's place: a fault there is told as such.
unshare -n bash -c 'ip link set lo up && exec "$@"' live /usr/bin/python3 "$here/driver_test.py" || status=1
echo "live tier: the driver's tests took $(($(date +%s) - started)) s"
unshare -n bash -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1600x1200x24" "$@"' live \
  /usr/bin/python3 "$here/scenarios.py" "${args[@]}" || status=1
echo "live tier: $(($(date +%s) - started)) s in all"
exit $status
