#!/usr/bin/env bash
# Runs ctest with the given arguments once. A test that fails is run once more only when its output
# shows Wine's own fault, "wine client error" (Wine's server now and then drops a process as it
# starts, which says nothing about our code), or GoogleTest's closing "[  PASSED  ]" (every test of
# the suite passed, yet the process did not end: under load Wine now and then fails to end a process
# that showed a window), and no assertion of its own failed (no "[  FAILED  ]" line): a suite that failed an assertion stands even when Wine also complained, since repeating it
# would hide a real intermittent fault. The repeats run together, and must match every test they
# name (--no-tests=error). Both runs' failing tests are listed. Exits 0 only when every test passed,
# at once or on its one repeat.
#
#   ctest_wine_repeats.sh --test-dir BUILD -L unit ...
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/ravelin-ctest-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Prints one line per failed test of a ctest JUnit report: "wine <name>" when its output shows only
# Wine's fault, "real <name>" otherwise.
failed_tests() {
  /usr/bin/python3 - "$1" <<'PYTHON'
import sys
import xml.etree.ElementTree as ET

for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") != "fail" and case.find("failure") is None:
        continue
    text = "".join((e.text or "") + " ".join(e.attrib.values()) for e in case.iter())
    wine_only = ("wine client error" in text or "[  PASSED  ]" in text) and "[  FAILED  ]" not in text
    print(("wine " if wine_only else "real ") + case.get("name", ""))
PYTHON
}

names() { printf '%s\n' "$1" | sed -n 's/^\(real\|wine\) //p' | paste -sd ' ' -; }

ctest "$@" --output-junit "$work/first.xml"
[ $? -eq 0 ] && exit 0

failures=$(failed_tests "$work/first.xml") || {
  echo "ctest_wine_repeats: cannot read the ctest report" >&2
  exit 1
}
if [ -z "$failures" ]; then
  echo "ctest_wine_repeats: ctest failed, but its report names no failed test" >&2
  exit 1
fi
echo "ctest_wine_repeats: first run failed: $(names "$failures")"

real=$(printf '%s\n' "$failures" | sed -n 's/^real //p')
wine=$(printf '%s\n' "$failures" | sed -n 's/^wine //p')
status=0
if [ -n "$real" ]; then
  while IFS= read -r name; do echo "FAILED (not repeated): $name" >&2; done <<<"$real"
  status=1
fi
if [ -n "$wine" ]; then
  while IFS= read -r name; do
    echo "REPEAT: $name - its output shows Wine's own fault (\"wine client error\", or all passed and no end) and no failed assertion"
  done <<<"$wine"
  regex=$(printf '%s\n' "$wine" | /usr/bin/python3 -c \
    'import re, sys; print("^(" + "|".join(re.escape(n) for n in sys.stdin.read().splitlines()) + ")$")')
  if ctest "$@" -R "$regex" --no-tests=error --output-junit "$work/repeat.xml"; then
    echo "ctest_wine_repeats: the repeat passed: $(printf '%s\n' "$wine" | paste -sd ' ' -)"
  else
    again=""
    [ -s "$work/repeat.xml" ] && again=$(names "$(failed_tests "$work/repeat.xml")")
    echo "ctest_wine_repeats: the repeat failed: ${again:-ctest found or ran none of them}" >&2
    status=1
  fi
fi
exit $status
