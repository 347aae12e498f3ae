#!/usr/bin/env bash
# Runs ctest with the given arguments once. A test that fails is run once more only when its output
# shows Wine's own fault, "wine client error" (Wine's server now and then drops a process as it
# starts, which says nothing about our code); every such repeat is reported. Any other failure stands:
# repeating it would hide a real intermittent fault. Exits 0 only when every test passed, at once or
# on its one repeat.
#
#   ctest_wine_repeats.sh --test-dir BUILD -L unit ...
set -uo pipefail

junit=$(mktemp "${TMPDIR:-/tmp}/ravelin-ctest-XXXXXX.xml")
trap 'rm -f "$junit"' EXIT

ctest "$@" --output-junit "$junit"
[ $? -eq 0 ] && exit 0

# One line per failed test: "wine <name>" or "real <name>".
failures=$(/usr/bin/python3 - "$junit" <<'PYTHON'
import sys
import xml.etree.ElementTree as ET

for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") != "fail" and case.find("failure") is None:
        continue
    text = "".join((e.text or "") + " ".join(e.attrib.values()) for e in case.iter())
    print(("wine " if "wine client error" in text else "real ") + case.get("name", ""))
PYTHON
) || { echo "ctest_wine_repeats: cannot read the ctest report" >&2; exit 1; }

real=$(printf '%s\n' "$failures" | sed -n 's/^real //p')
wine=$(printf '%s\n' "$failures" | sed -n 's/^wine //p')
if [ -z "$real" ] && [ -z "$wine" ]; then
  echo "ctest_wine_repeats: ctest failed, but its report names no failed test" >&2
  exit 1
fi
status=0
if [ -n "$real" ]; then
  printf 'FAILED (not repeated): %s\n' $real >&2
  status=1
fi
if [ -n "$wine" ]; then
  while IFS= read -r name; do
    echo "REPEAT: $name - its output shows Wine's own fault (\"wine client error\")"
    regex=$(/usr/bin/python3 -c 'import re, sys; print("^" + re.escape(sys.argv[1]) + "$")' "$name")
    if ctest "$@" -R "$regex"; then
      echo "REPEAT: $name passed on its repeat"
    else
      echo "REPEAT: $name failed again" >&2
      status=1
    fi
  done <<<"$wine"
fi
exit $status
