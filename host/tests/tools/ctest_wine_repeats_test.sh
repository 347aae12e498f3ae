#!/usr/bin/env bash
# ctest_wine_repeats.sh driven through real ctest: each row writes a small test folder whose tests
# print what a Wine run prints (Wine's "wine client error", GoogleTest's "[  FAILED  ]" line) on their
# first and second run, and checks the wrapper's exit status, what it prints and how often each test
# ran. Usage: ctest_wine_repeats_test.sh <ctest_wine_repeats.sh>
set -uo pipefail
wrapper=$(realpath "${1:-$(dirname "$0")/ctest_wine_repeats.sh}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# One fake test run: counts its runs in DIR/NAME.runs and behaves as told for that run.
cat >"$tmp/fake_test.sh" <<'EOF'
dir=$1 name=$2
shift 2
runs=$(($(cat "$dir/$name.runs" 2>/dev/null || echo 0) + 1))
echo "$runs" >"$dir/$name.runs"
behaviour=${!runs:-pass}
case $behaviour in
  *wine*) echo "0024:err:ntdll: wine client error:0024: write: Bad file descriptor" ;;
esac
case $behaviour in
  *assert*) echo "[  FAILED  ] Suite.Case (3 ms)" ;;
esac
[ "$behaviour" = pass ] || [ "$behaviour" = hang ] && echo "[  PASSED  ] 1 test."
# Every test passed, but the process does not end before its time-out.
[ "$behaviour" = hang ] && sleep 30
[ "$behaviour" = pass ]
EOF

# A test folder: "NAME=FIRST,SECOND" per test (pass, wine, assert, wine+assert); a NAME starting
# with "gone" is registered only until it has run once, so a repeat finds no such test.
make_tests() {
  local dir=$1 row name runs
  shift
  mkdir -p "$dir"
  : >"$dir/CTestTestfile.cmake"
  for row in "$@"; do
    name=${row%%=*} runs=${row#*=}
    local add="add_test($name \"/bin/bash\" \"$tmp/fake_test.sh\" \"$dir\" \"$name\" \"${runs%%,*}\" \"${runs#*,}\")
set_tests_properties($name PROPERTIES LABELS unit TIMEOUT 3)"
    if [[ $name == gone* ]]; then
      printf 'if(NOT EXISTS "%s/%s.runs")\n%s\nendif()\n' "$dir" "$name" "$add" >>"$dir/CTestTestfile.cmake"
    else
      printf '%s\n' "$add" >>"$dir/CTestTestfile.cmake"
    fi
  done
}

# case | tests | exit status | runs per test | lines printed (;-separated) | a line never printed
rows=(
  "all pass|a=pass,pass b=pass,pass|0|a:1 b:1||REPEAT"
  "Wine's fault, passes on the repeat|a=wine,pass b=pass,pass|0|a:2 b:1|first run failed: a;REPEAT: a;the repeat passed: a|FAILED (not repeated)"
  "Wine's fault and a failed assertion|a=wine+assert,pass|1|a:1|first run failed: a;FAILED (not repeated): a|REPEAT"
  "a failed assertion alone|a=assert,pass|1|a:1|FAILED (not repeated): a|REPEAT"
  "Wine's fault twice|a=wine,wine b=pass,pass|1|a:2 b:1|first run failed: a;REPEAT: a;the repeat failed: a|the repeat passed"
  "a real failure beside Wine's fault|a=assert,pass b=wine,pass|1|a:1 b:2|first run failed: a b;FAILED (not repeated): a;the repeat passed: b|REPEAT: a"
  "the repeat finds no test|gone=wine,pass|1|gone:1|REPEAT: gone;the repeat failed|the repeat passed"
  "all passed, the process did not end|a=hang,pass|0|a:2|REPEAT: a;the repeat passed: a|FAILED (not repeated)"
  "all passed, no end twice|a=hang,hang|1|a:2|REPEAT: a;the repeat failed: a|the repeat passed"
)

started=$SECONDS
n=0
for row in "${rows[@]}"; do
  IFS='|' read -r label tests want_status want_runs want_lines never <<<"$row"
  n=$((n + 1))
  dir=$tmp/case$n
  # shellcheck disable=SC2086
  make_tests "$dir" $tests
  output=$(bash "$wrapper" --test-dir "$dir" -L unit -j 2 --output-on-failure 2>&1)
  status=$?
  problems=()
  [ "$status" = "$want_status" ] || problems+=("exit status $status, expected $want_status")
  for expect in $want_runs; do
    got=$(cat "$dir/${expect%%:*}.runs" 2>/dev/null || echo 0)
    [ "$got" = "${expect#*:}" ] || problems+=("${expect%%:*} ran $got times, expected ${expect#*:}")
  done
  IFS=';' read -r -a lines <<<"$want_lines"
  for line in "${lines[@]}"; do
    grep -qF -- "$line" <<<"$output" || problems+=("no line with \"$line\"")
  done
  if [ -n "$never" ] && grep -qF -- "$never" <<<"$output"; then problems+=("a line with \"$never\""); fi
  if ((${#problems[@]})); then
    echo "FAIL: $label: $(printf '%s; ' "${problems[@]}")"
    printf '%s\n' "$output" | sed 's/^/    | /'
    failures=$((failures + 1))
  else
    echo "PASS: $label"
  fi
done
echo "== ${#rows[@]} cases took $((SECONDS - started)) s"
exit $((failures > 0))
