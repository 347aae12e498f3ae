#!/usr/bin/env bash
# Runs a command with the loopback servers of the HTTP client tests up, for Windows test programs
# under Wine (tests/tools/loopback_servers.hpp reads what this exports):
#   - makes a PKI for this run; its CA is new, so neither the host's trust store nor any other
#     prefix can know it;
#   - trusts that CA in the machine Root store of the Wine prefix that TRUST_COMMAND runs in, which
#     must be a throw-away prefix;
#   - starts the trusted and the untrusted https server on 127.0.0.1 (the trusted one also serves
#     plain http), sharing one root folder, and exports their ports and the root as RAVELIN_TEST_*
#     variables.
#
# Usage: with_test_servers.sh TRUST_COMMAND... -- COMMAND [ARG...]
#   TRUST_COMMAND  runs the cross-built trust_test_ca.exe under Wine; the CA file is added as its
#                  last argument. E.g.: scripts/wine-run.sh PREFIX build/.../trust_test_ca.exe
set -euo pipefail

trust=()
while [[ $# -gt 0 && $1 != -- ]]; do
    trust+=("$1")
    shift
done
if [[ ${#trust[@]} -eq 0 || $# -lt 2 ]]; then
    echo "usage: $0 TRUST_COMMAND... -- COMMAND [ARG...]" >&2
    exit 2
fi
shift  # --
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/ravelin-servers-XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Wine's Z: drive is the Unix root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

bash "$tools/make_test_certs.sh" "$work/pki"
mkdir -p "$work/root"
"${trust[@]}" "$(windows_path "$work/pki/ca.pem")"

start_server() {  # name, certificate name; leaves "PORT <https> PLAIN <http>" in $work/<name>.out
    local out=$work/$1.out
    python3 "$tools/https_server.py" --cert "$work/pki/$2.pem" --key "$work/pki/$2.key" --root "$work/root" >"$out" &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q '^PORT ' "$out" && return 0
        sleep 0.1
    done
    echo "$0: the $1 server did not start" >&2
    return 1
}
start_server trusted server
start_server untrusted other_server
field() { sed -n "s/^PORT \([0-9]*\) PLAIN \([0-9]*\).*/\\$2/p" "$work/$1.out"; }

export RAVELIN_TEST_HTTPS_PORT=$(field trusted 1)
export RAVELIN_TEST_UNTRUSTED_HTTPS_PORT=$(field untrusted 1)
export RAVELIN_TEST_HTTP_PORT=$(field trusted 2)
export RAVELIN_TEST_NEGOTIATE_PROXY_PORT=$(sed -n 's/.* NEGOTIATE \([0-9]*\).*/\1/p' "$work/trusted.out")
export RAVELIN_TEST_SERVER_ROOT=$(windows_path "$work/root")
# A proxy of the surroundings must not take loopback requests away from the servers.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

status=0
"$@" || status=$?
exit "$status"
