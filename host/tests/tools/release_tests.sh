#!/usr/bin/env bash
# Releases, end to end under Wine. scripts/make-release.sh makes release A and the newer release B with
# a throw-away minisign key and code-signing certificate (the cross build is re-linked for each
# version), and refuses a minisign key that the program does not carry, a version that is not newer
# and an archive whose installer is not the package. Then, in a throw-away Wine prefix that alone
# trusts the test CA of the loopback HTTPS server (with_test_servers.sh), A's package is installed and
# a program that stands in for A's ravelin.exe (the same window layer and update flow, built in A's
# configuration; Wine has no WebView2 Runtime) runs the real update against B's manifest and archive:
#   1. B's archive altered by one byte: the question names B, it is answered Yes, the update fails on
#      the signature, nothing is unpacked, A stays installed;
#   2. B as made, with a powershell.exe of ours where Windows has it (System32\WindowsPowerShell\v1.0),
#      which writes down its command line and exits: it received exactly the argument list that the
#      core builds for B's unpacked package, the install mode and the program's own path
#      (print_install_arguments, the list that powershell_table.py runs through real PowerShell), so
#      the chain program -> PowerShell -> msiexec holds link by link; A stays installed;
#   3. B as made without any powershell.exe: the question is answered Yes, the archive is verified and
#      unpacked, the Windows Installer is started on B's package, and afterwards B is installed: one
#      entry in "Apps & features" with B's version, and the installed ravelin.exe carries B's version.
#   4. The elevated update task (A installed again): B's ravelin-update-task.xml is registered with
#      Wine's schtasks, and its action (the installed, signed ravelin.exe --install-update) is run as the
#      task would run it, with a package where the update flow moves it: unsigned, signed by another
#      certificate, or with a broken signature, each is refused with its log line and A stays; an
#      unsigned program installs nothing; B as released is installed through it.
# Wine's own powershell.exe is a stand-in that runs nothing: it is removed from the prefix, so that
# run 3 takes the install step's fallback (PowerShell cannot be started, so msiexec is started directly).
#
#   release_tests.sh CROSS_BUILD_DIR WORK_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
tools=$root/host/tests/tools
cross=$(cd "$1" && pwd)
work=$(realpath -m "$2")
a_version=1.1.0
b_version=1.2.0

failures=0
pass() { echo "ok   $*"; }
failed() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
finish() {
  if ((failures)); then
    echo "releases under Wine: $failures failed"
    exit 1
  fi
  echo "releases under Wine: all passed"
  exit 0
}

prefix=$work/prefix
wine_run=("$root/scripts/wine-run.sh" "$prefix")
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

if [ "${RAVELIN_RELEASE_TESTS_INNER:-}" != 1 ]; then
  # Outside: a fresh work folder and prefix, then everything else with the loopback servers up and
  # their CA trusted in this prefix only.
  rm -rf "$work"
  mkdir -p "$work"
  "${wine_run[@]}" cmd /c exit 0 >/dev/null 2>&1
  [ -f "$prefix/system.reg" ] || { echo "FAIL the Wine prefix could not be made"; exit 1; }
  status=0
  RAVELIN_RELEASE_TESTS_INNER=1 bash "$tools/with_test_servers.sh" "${wine_run[@]}" "$cross/host/tests/trust_test_ca.exe" -- \
    bash "$0" "$cross" "$work" || status=$?
  WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1
  # The shared cross build goes back to the shipped version and key.
  cmake -S "$root" -B "$cross" -URAVELIN_VERSION -URAVELIN_UPDATE_PUBLIC_KEY >/dev/null || status=1
  exit "$status"
fi

server_root=${RAVELIN_TEST_SERVER_ROOT#Z:}
server_root=${server_root//\\//}
base_url=https://127.0.0.1:$RAVELIN_TEST_HTTPS_PORT/file
dist=$work/dist
secrets=$work/secrets
mkdir -p "$secrets"

# --- Throw-away keys, certificate and notes ---------------------------------------------------------
minisign -G -W -p "$secrets/release.pub" -s "$secrets/release.key" >/dev/null
minisign -G -W -p "$secrets/other.pub" -s "$secrets/other.key" >/dev/null
public_key=$(base64 -w0 "$secrets/release.pub")
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$secrets/code.key" -out "$secrets/code.pem" -days 2 \
  -subj "/CN=Ravelin Test Code Signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
echo "wegwerf-$RANDOM" >"$secrets/pfx-password"
openssl pkcs12 -export -in "$secrets/code.pem" -inkey "$secrets/code.key" -out "$secrets/code.pfx" \
  -passout "file:$secrets/pfx-password" 2>/dev/null
printf 'Version A\n' >"$work/notes-a.txt"
printf 'Neu in %s:\r\n- "Anlage" wird übernommen\n- Fehler behoben' "$b_version" >"$work/notes-b.txt"

release() { # release VERSION OUT_DIR [ARGS...]: make-release.sh with the throw-away key and certificate
  local version=$1 out=$2
  shift 2
  RAVELIN_SKIP_INSTALL=1 bash "$root/scripts/make-release.sh" --version "$version" --notes "$work/notes-${version//./-}.txt" \
    --base-url "$base_url" --minisign-key "$secrets/release.key" --update-public-key "$public_key" \
    --sign-pfx "$secrets/code.pfx" --sign-password-file "$secrets/pfx-password" --no-timestamp \
    --build-dir "$cross" --out-dir "$out" "$@"
}
cp "$work/notes-a.txt" "$work/notes-1-1-0.txt"
cp "$work/notes-b.txt" "$work/notes-1-2-0.txt"

check_release() { # check_release VERSION NOTES: the four files, as the program and minisign read them
  local version=$1 notes=$2 folder=$dist/$1
  local archive=ravelin-$version-windows-x86_64.zip
  if /usr/bin/python3 - "$folder" "$version" "$notes" "$base_url/$archive" <<'EOF'; then
import base64, datetime, json, os, sys, zipfile
folder, version, notes_file, url = sys.argv[1:]
names = sorted(os.listdir(folder))
archive = f"ravelin-{version}-windows-x86_64.zip"
want = sorted([f"ravelin-{version}-x64.msi", archive, archive + ".minisig", "latest.json", "ravelin-update-task.xml"])
assert names == want, f"{folder} holds {names}"
task = open(os.path.join(folder, "ravelin-update-task.xml"), "rb").read()
assert task.startswith("\ufeff<?xml".encode("utf-16-le")), "the task definition is not UTF-16 with a byte-order mark"
manifest = json.load(open(os.path.join(folder, "latest.json"), encoding="utf-8"))
assert manifest["version"] == version, manifest["version"]
assert manifest["notes"] == open(notes_file, encoding="utf-8", newline="").read(), repr(manifest["notes"])
assert datetime.datetime.fromisoformat(manifest["pub_date"]).utcoffset() is not None, manifest["pub_date"]
entry = manifest["platforms"]["windows-x86_64"]
assert entry["url"] == url, entry["url"]
signature = open(os.path.join(folder, archive + ".minisig"), "rb").read()
assert base64.b64decode(entry["signature"]) == signature, "the manifest's signature is not the .minisig file"
lines = signature.decode().splitlines()
assert f"file:{archive}" in lines[2] and f"version:{version}" in lines[2], lines[2]
with zipfile.ZipFile(os.path.join(folder, archive)) as z:
    assert z.namelist() == [f"ravelin-{version}-x64.msi"], z.namelist()
    assert z.read(f"ravelin-{version}-x64.msi") == open(os.path.join(folder, f"ravelin-{version}-x64.msi"), "rb").read()
EOF
    pass "release $version: five files, manifest as the program reads it"
  else
    failed "release $version: the files are not as they should be"
  fi
  if minisign -V -H -q -p "$secrets/release.pub" -m "$folder/$archive" -x "$folder/$archive.minisig"; then
    pass "release $version: minisign verifies the prehashed signature"
  else
    failed "release $version: minisign does not verify the archive"
  fi
  if osslsigncode verify -in "$folder/ravelin-$version-x64.msi" -CAfile "$secrets/code.pem" >/dev/null 2>&1; then
    pass "release $version: the package is signed with the release certificate"
  else
    failed "release $version: the package's signature does not verify"
  fi
}

refused() { # refused NAME EXPECTED_TEXT VERSION [ARGS...]: make-release.sh must stop, saying why, without a manifest
  local name=$1 text=$2 version=$3 out=$work/refused-$RANDOM
  shift 3
  local log
  log=$(release "$version" "$out" "$@" 2>&1 >/dev/null)
  local status=$?
  if [ "$status" -ne 0 ] && grep -q -F -e "$text" <<<"$log" && [ ! -e "$out/$version/latest.json" ]; then
    pass "refused: $name ($(grep -F -e "$text" <<<"$log" | head -n1 | cut -c1-160))"
  else
    failed "refused: $name: status $status, latest.json $([ -e "$out/$version/latest.json" ] && echo written || echo absent)"
    tail -n 5 <<<"$log" | sed 's/^/     /'
  fi
}

t0=$(date +%s)
# --- Release A, the stand-in built in A's configuration, release B ---------------------------------
if release "$a_version" "$dist" >"$work/release-a.log" 2>&1; then
  pass "make-release.sh $a_version"
else
  failed "make-release.sh $a_version"
  tail -n 20 "$work/release-a.log"
  finish
fi
check_release "$a_version" "$work/notes-a.txt"
stand_in=$work/stand-in/ravelin_update_stand_in.exe
mkdir -p "$(dirname "$stand_in")"
if cmake --build "$cross" --target ravelin_update_stand_in print_install_arguments ravelin_record_arguments \
  >"$work/stand-in.log" 2>&1 &&
  cp "$cross/host/tests/ravelin_update_stand_in.exe" "$stand_in"; then
  pass "stand-in for ravelin.exe $a_version built"
else
  failed "the stand-in could not be built"
  tail -n 20 "$work/stand-in.log"
  finish
fi
if release "$b_version" "$dist" --previous-manifest "$dist/$a_version/latest.json" >"$work/release-b.log" 2>&1; then
  pass "make-release.sh $b_version after $a_version"
else
  failed "make-release.sh $b_version"
  tail -n 20 "$work/release-b.log"
  finish
fi
check_release "$b_version" "$work/notes-b.txt"

# --- Refusals (B's configuration: nothing is re-linked) --------------------------------------------
refused "a minisign key whose public half the program does not carry" "signature was made with a different key" \
  "$b_version" --minisign-key "$secrets/other.key"
refused "a version that is not newer than the previous release" "is not newer than the previous release" \
  "$b_version" --previous-manifest "$dist/$b_version/latest.json"
printf 'MZ' >"$work/setup.exe"
refused "an archive whose first installer is not the package" "as its only installer" \
  "$b_version" --add-file "$work/setup.exe"
refused "an update key that is no minisign public key" "is not a minisign public key" \
  "$b_version" --update-public-key "$(base64 -w0 "$secrets/release.key")"
echo "    releases and refusals took $(($(date +%s) - t0)) s"

# --- The update under Xvfb + Wine ------------------------------------------------------------------
t0=$(date +%s)
xvfb_log=$work/xvfb.log
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$xvfb_log" &
xvfb_pid=$!
stand_in_pid=
cleanup() {
  [ -n "$stand_in_pid" ] && kill "$stand_in_pid" 2>/dev/null
  WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1
  kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { failed "Xvfb did not start: $(cat "$xvfb_log")"; finish; }
export DISPLAY=":$(head -n1 "$work/display")"

# The WebView2 Runtime, as its installer registers it for one user: the package's launch condition.
RAVELIN_WINE_RAW_STDOUT=1 "${wine_run[@]}" reg add 'HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v pv /t REG_SZ /d 120.0.2210.91 /f >/dev/null 2>&1

installed() { # prints "<entries> <entry version> <program version>" of the installation in the prefix
  WINEPREFIX=$prefix timeout 120 "$wineserver" -w
  /usr/bin/python3 - "$prefix" <<'EOF'
import glob, os, re, sys
import pefile
prefix = sys.argv[1]
entries = []
for hive in ("system.reg", "user.reg"):
    section, values = None, {}
    for line in open(os.path.join(prefix, hive), encoding="utf-8", errors="replace"):
        if line.startswith("["):
            if section and values.get("DisplayName") == "Ravelin":
                entries.append(values)
            section = line if "\\\\Uninstall\\\\" in line else None
            values = {}
        elif section:
            m = re.match(r'"(\w+)"="(.*)"$', line.strip())
            if m:
                values[m.group(1)] = m.group(2)
    if section and values.get("DisplayName") == "Ravelin":
        entries.append(values)
programs = glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Local/Programs/Ravelin/ravelin.exe")) + \
    glob.glob(os.path.join(prefix, "drive_c/Program Files/Ravelin/ravelin.exe"))
versions = []
for program in programs:
    pe = pefile.PE(program, fast_load=False)
    for info in getattr(pe, "FileInfo", []) or []:
        for block in info:
            for table in getattr(block, "StringTable", []) or []:
                value = table.entries.get(b"ProductVersion")
                if value:
                    versions.append(value.decode())
print(len(entries), ",".join(e.get("DisplayVersion", "?") for e in entries) or "-",
      ",".join(versions) or "-", len(programs))
EOF
}

expect_installed() { # expect_installed WHAT VERSION
  local state
  state=$(installed)
  if [ "$state" = "1 $2 $2 1" ]; then
    pass "$1: one entry, version $2, the installed ravelin.exe is $2"
  else
    failed "$1: entries, entry version, program version, programs: $state (want 1 $2 $2 1)"
  fi
}

RAVELIN_WINE_RAW_STDOUT=1 "${wine_run[@]}" msiexec /i "$(windows_path "$dist/$a_version/ravelin-$a_version-x64.msi")" /qn \
  >"$work/install-a.log" 2>&1
expect_installed "A installed with msiexec" "$a_version"

powershell=$prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe
if [ -e "$powershell" ]; then
  rm -f "$powershell"
  echo "    note: Wine's stand-in powershell.exe (it runs nothing) is removed from this prefix: run 2 puts one"
  echo "          of ours there, run 3 has none and the install step starts the Windows Installer directly"
fi
mkdir -p "$(dirname "$powershell")"

update_folders() { find "$prefix/drive_c" -maxdepth 7 -type d -name 'ravelin-update-*' 2>/dev/null | wc -l; }

question_title='A new version of Ravelin is available! '
owned_box() { # the question box: named by its title and owned by (transient for) the main window
  local w
  for w in $(xdotool search --onlyvisible --name "^${question_title}\$" 2>/dev/null); do
    xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'window id' && echo "$w"
  done
}

run_update() { # run_update NAME: starts the stand-in against the served release and answers Yes
  local name=$1 out=$work/$1.out box=
  # Into files, not a pipe: the installer it starts inherits the handles and outlives it.
  RAVELIN_WINE_RAW_STDOUT=1 "${wine_run[@]}" "$stand_in" "https://127.0.0.1:$RAVELIN_TEST_HTTPS_PORT/file/latest.json" \
    >"$out" 2>"$work/$name.err" &
  stand_in_pid=$!
  for _ in $(seq 600); do
    box=$(owned_box | head -n1)
    [ -n "$box" ] && break
    kill -0 "$stand_in_pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$box" ]; then
    failed "$name: no question box owned by the main window appeared"
    sed 's/^/     /' "$out" "$work/$name.err" | tail -n 10
    return 1
  fi
  if /usr/bin/python3 -c '
import json, sys
out, title, b, a, notes_file = sys.argv[1:]
notes = open(notes_file, encoding="utf-8", newline="").read()
want = f"Ravelin {b} is now available -- you have {a}.\n\nWould you like to install it now?\n\nRelease Notes:\n{notes}"
lines = [json.loads(l) for l in open(out, encoding="utf-8", newline="") if l.startswith("{")]
asked = [l for l in lines if "question" in l]
sys.exit(0 if asked and asked[0]["question"] == title and asked[0]["text"] == want else 1)
' "$out" "$question_title" "$b_version" "$a_version" "$work/notes-b.txt"; then
    pass "$name: the question names $b_version and its notes"
  else
    failed "$name: the question is not the one for $b_version: $(grep question "$out")"
  fi
  xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
  sleep 0.3
  xdotool key --clearmodifiers Return # Yes is the default button
}

wait_for_line() { # wait_for_line FILE PATTERN SECONDS
  for _ in $(seq $(($3 * 5))); do
    grep -q -e "$2" "$1" && return 0
    sleep 0.2
  done
  return 1
}

# 1. B's archive altered by one byte.
archive=ravelin-$b_version-windows-x86_64.zip
cp "$dist/$b_version/latest.json" "$server_root/latest.json"
/usr/bin/python3 -c '
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)' "$dist/$b_version/$archive" "$server_root/$archive"
folders_before=$(update_folders)
if run_update altered; then
  if wait_for_line "$work/altered.out" '"event":"ravelin:update-status"' 120; then
    if grep '"event":"ravelin:update-status"' "$work/altered.out" | grep -q 'signature does not hold'; then
      pass "altered: the update fails on the signature, announced to the pages"
    else
      failed "altered: the update failed otherwise: $(grep update-status "$work/altered.out")"
    fi
  else
    failed "altered: no update status was announced"
  fi
  [ "$(update_folders)" = "$folders_before" ] && pass "altered: nothing was unpacked" ||
    failed "altered: an update folder was made"
  grep -q '"exit"' "$work/altered.out" && failed "altered: the program asked to end for an install"
  # The program keeps running; the user closes it.
  main_window=$(xdotool search --onlyvisible --name '^Ravelin$' 2>/dev/null | head -n1)
  if [ -n "$main_window" ]; then
    xdotool windowfocus --sync "$main_window" 2>/dev/null
    xdotool key --clearmodifiers alt+F4
  fi
  for _ in $(seq 100); do
    kill -0 "$stand_in_pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$stand_in_pid" 2>/dev/null; then
    failed "altered: the program did not end when its window was closed"
    kill "$stand_in_pid" 2>/dev/null
  else
    grep -q '"closed":true' "$work/altered.out" && pass "altered: the program kept running until its window was closed" ||
      failed "altered: the program ended otherwise"
  fi
  wait "$stand_in_pid" 2>/dev/null
  stand_in_pid=
fi
expect_installed "altered: A stays installed" "$a_version"

# 2. B as made, handed to a PowerShell of ours.
cp "$dist/$b_version/$archive" "$server_root/$archive"
cp "$cross/host/tests/ravelin_record_arguments.exe" "$powershell"
report=$work/powershell.report
rm -f "$report"
folders_now=$(find "$prefix/drive_c" -maxdepth 7 -type d -name 'ravelin-update-*' 2>/dev/null | sort)
export RAVELIN_RECORD_TO
RAVELIN_RECORD_TO=$(windows_path "$report")
if run_update powershell; then
  if wait_for_line "$work/powershell.out" '"exit":0' 180; then
    pass "powershell: the program started PowerShell and ends with status 0"
  else
    failed "powershell: the program did not end for the install: $(tail -n 3 "$work/powershell.out")"
  fi
  wait "$stand_in_pid"
  stand_in_pid=
  for _ in $(seq 150); do
    [ -s "$report" ] && break
    sleep 0.2
  done
  # The package the program unpacked, and its own path, as Windows names them.
  folder=$(comm -13 <(printf '%s\n' "$folders_now") \
    <(find "$prefix/drive_c" -maxdepth 7 -type d -name 'ravelin-update-*' 2>/dev/null | sort) | head -n1)
  package="C:${folder#"$prefix/drive_c"}/ravelin-$b_version-x64.msi"
  package=${package//\//\\}
  mode=$(sed -n 's/^RAVELIN_WINDOWS_INSTALL_MODE:STRING=//p' "$cross/CMakeCache.txt")
  RAVELIN_WINE_RAW_STDOUT=1 "${wine_run[@]}" "$cross/host/tests/print_install_arguments.exe" "${mode:-passive}" \
    "$package" "$(windows_path "$stand_in")" >"$work/powershell.expected" 2>"$work/powershell.expected.err"
  if [ -z "$folder" ]; then
    failed "powershell: no update folder was made"
  elif [ ! -s "$report" ]; then
    failed "powershell: the PowerShell of ours wrote no report"
  elif why=$(/usr/bin/python3 - "$report" "$work/powershell.expected" 2>&1 <<'EOF'
import sys
report = open(sys.argv[1], "rb").read().decode("utf-8")
lines = report.split("\n", 2)
assert lines[0].startswith("console=") and lines[1].startswith("program="), f"not a report: {report!r}"
program, rest, received = lines[1][8:], lines[2], []
want_program = r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe"
if program.lower() != want_program.lower():
    sys.exit(f"started {program}, not {want_program}")
while rest:
    count, _, rest = rest.partition(":")
    received.append(rest[:int(count)])
    rest = rest[int(count) + 1:]
expected = open(sys.argv[2], "rb").read().decode("utf-8").split("\0")
expected = expected[:expected.index("")]
if received != expected:
    sys.exit(f"received {received}\n          expected {expected}")
print(" ".join(received))
EOF
  ); then
    pass "powershell: PowerShell received exactly the core's list: ${why:0:220}"
  else
    failed "powershell: $why"
  fi
fi
unset RAVELIN_RECORD_TO
rm -f "$powershell"
expect_installed "powershell: A stays installed (the PowerShell of ours installs nothing)" "$a_version"

# 3. B as made, with no PowerShell: the Windows Installer directly.
if run_update update; then
  if wait_for_line "$work/update.out" '"exit":0' 180; then
    pass "update: the installer was started and the program ends with status 0"
  else
    failed "update: the program did not end for the install: $(tail -n 3 "$work/update.out")"
  fi
  wait "$stand_in_pid"
  status=$?
  stand_in_pid=
  [ "$status" -eq 0 ] && pass "update: exit status 0" || failed "update: exit status $status"
  [ "$(update_folders)" -gt "$folders_before" ] && pass "update: the archive was unpacked into a new folder" ||
    failed "update: no update folder was made"
  # msiexec runs on after the program has ended; installed() waits for it.
  expect_installed "update: B installed" "$b_version"
fi
echo "    the update under Wine took $(($(date +%s) - t0)) s"

# 4. The elevated update task, with A installed again.
t0=$(date +%s)
RAVELIN_WINE_RAW_STDOUT=1 "${wine_run[@]}" msiexec /x "$(windows_path "$dist/$b_version/ravelin-$b_version-x64.msi")" /qn \
  >"$work/remove-b.log" 2>&1
RAVELIN_WINE_RAW_STDOUT=1 "${wine_run[@]}" msiexec /i "$(windows_path "$dist/$a_version/ravelin-$a_version-x64.msi")" /qn \
  >"$work/reinstall-a.log" 2>&1
expect_installed "task: A installed again" "$a_version"
task_xml=$dist/$b_version/ravelin-update-task.xml
task_name="Update ravelin - Skip UAC"
RAVELIN_WINE_RAW_STDOUT=1 "${wine_run[@]}" schtasks /Create /TN "$task_name" /XML "$(windows_path "$task_xml")" \
  >"$work/schtasks.log" 2>&1
if [ -f "$prefix/drive_c/windows/system32/tasks/$task_name" ]; then
  pass "task: Wine's schtasks registers the release's task definition"
else
  failed "task: schtasks /Create /XML did not register the task: $(cat "$work/schtasks.log")"
fi
# The action as Task Scheduler runs it (Wine's reads no actions and runs no task).
mapfile -t action < <(/usr/bin/python3 - "$task_xml" <<'PY'
import sys
import xml.etree.ElementTree as ET
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
task = ET.fromstring(open(sys.argv[1], "rb").read().decode("utf-16"))
principal = task.find("t:Principals/t:Principal", ns)
assert principal.findtext("t:RunLevel", namespaces=ns) == "HighestAvailable", "the task does not run with the highest rights"
execs = task.findall("t:Actions/t:Exec", ns)
assert len(execs) == 1, f"{len(execs)} actions"
print(execs[0].findtext("t:Command", namespaces=ns).strip('"').replace("%ProgramFiles%", r"C:\Program Files"))
print(execs[0].findtext("t:Arguments", namespaces=ns))
PY
)
if [ "${#action[@]}" -eq 2 ]; then
  pass "task: its one action runs ${action[0]} ${action[1]} with the highest rights"
else
  failed "task: the definition's action cannot be read"
  action=('C:\Program Files\Ravelin\ravelin.exe' --install-update)
fi

others=$secrets/task-other
mkdir -p "$others"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$others/key.pem" -out "$others/cert.pem" -days 2 \
  -subj "/CN=Someone Else" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -in "$others/cert.pem" -inkey "$others/key.pem" -out "$others/other.pfx" \
  -passout "file:$secrets/pfx-password" 2>/dev/null
b_msi=$dist/$b_version/ravelin-$b_version-x64.msi
packages=$work/task-packages
mkdir -p "$packages"
osslsigncode remove-signature -in "$b_msi" -out "$packages/unsigned.msi" >/dev/null
osslsigncode sign -pkcs12 "$others/other.pfx" -readpass "$secrets/pfx-password" -h sha256 \
  -in "$packages/unsigned.msi" -out "$packages/other.msi" >/dev/null
# One bit of the signature value itself, as it lies in the package.
osslsigncode extract-signature -in "$b_msi" -out "$packages/b.sig" >/dev/null
/usr/bin/python3 -c '
import sys
package, signature, out = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), sys.argv[3]
piece = signature[-100:-52]
at = package.find(piece)
assert at > 0 and package.count(piece) == 1, "the signature is not found in the package"
data = bytearray(package)
data[at + 10] ^= 0x01
open(out, "wb").write(data)' "$b_msi" "$packages/b.sig" "$packages/broken.msi" ||
  failed "task: the package with a broken signature could not be made"

user_dir=$(find "$prefix/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -iname public | head -n1)
# The user's Temp folder, as the program asks Windows for it.
temp=$(RAVELIN_WINE_RAW_STDOUT=1 "${wine_run[@]}" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r' | tail -n1)
temp=${temp#[Cc]:\\}
moved=$prefix/drive_c/${temp//\\//}/ravelin.msi
[ -d "$(dirname "$moved")" ] || failed "task: the user's Temp folder $temp is not in the prefix"
program_log=$user_dir/AppData/Local/de.mervak.zelk-native/logs/ravelin.log
protected_copies() { find "$prefix/drive_c/windows/temp" -maxdepth 1 -name 'ravelin-install-*' 2>/dev/null | wc -l; }

task_run() { # task_run NAME PACKAGE WANT PROGRAM [COPIES]: the package where the flow moves it, the action
  local name=$1 package=$2 want=$3 program=$4 copies=${5:-0} before=0 new
  [ -f "$program_log" ] && before=$(stat -c %s "$program_log")
  cp "$package" "$moved"
  RAVELIN_WINE_RAW_STDOUT=1 timeout 300 "${wine_run[@]}" "$program" "${action[1]}" >"$work/task-$name.out" 2>&1
  WINEPREFIX=$prefix timeout 120 "$wineserver" -w
  new=$(tail -c +$((before + 1)) "$program_log" 2>/dev/null | grep 'elevated update')
  if grep -q -F -e "$want" <<<"$new"; then
    pass "task: $name: $(grep -F -e "$want" <<<"$new" | head -n1 | sed 's/^.*elevated update/elevated update/' | cut -c1-220)"
  else
    failed "task: $name: the log does not say \"$want\": ${new:-nothing} $(tail -n 3 "$work/task-$name.out")"
  fi
  [ "$(protected_copies)" -eq "$copies" ] || failed "task: $name: $(protected_copies) copies in Windows' Temp folder, not $copies"
}

installed_program=${action[0]#C:\\}
installed_program=$prefix/drive_c/${installed_program//\\//}
[ -f "$installed_program" ] && pass "task: the action starts the installed program" ||
  failed "task: the action's program $installed_program is not installed"
unsigned_program=$work/unsigned/ravelin.exe
mkdir -p "$(dirname "$unsigned_program")"
cp "$cross/host/ravelin.exe" "$cross/host/WebView2Loader.dll" "$(dirname "$unsigned_program")/"
task_run "an unsigned program" "$b_msi" "ravelin.exe has no valid signature" "$(windows_path "$unsigned_program")"
[ -f "$moved" ] && pass "task: an unsigned program leaves the package alone" || failed "task: an unsigned program took the package"
task_run "an unsigned package" "$packages/unsigned.msi" "is refused: it carries no signature" "${action[0]}"
[ -f "$moved" ] && failed "task: a refused package is left for the task to find again"
# Wine quotes some names (CN="Ravelin Test Code Signing"), as Windows does values with special characters.
task_run "another signer" "$packages/other.msi" \
  'is refused: it is signed by "CN=Someone Else", this program by "CN=' "${action[0]}"
grep 'signed by "CN=Someone Else"' "$program_log" | grep -q 'Ravelin Test Code Signing' ||
  failed "task: another signer: the refusal does not name this program's signer"
task_run "a broken signature" "$packages/broken.msi" "is refused: its signature is broken" "${action[0]}"
echo "    note: a package changed after signing is refused on Windows (WinVerifyTrust: TRUST_E_BAD_DIGEST); Wine's"
echo "          WinVerifyTrust does not hash Windows Installer packages and accepts it: that row is Windows' alone"
expect_installed "task: after the refusals A stays installed" "$a_version"
# The installer replaces the program that started it: it must not wait (nor be waited for here, as
# wineserver -w waits for it), or the program in use would be replaced only at the next restart.
task_run "B as released" "$b_msi" "the Windows Installer was started on C:\\\\windows\\\\Temp\\\\ravelin-install-" "${action[0]}" 1
expect_installed "task: B installed through the task" "$b_version"
[ -f "$moved" ] && failed "task: the installed package is left in the user's Temp folder"
[ -f "$(dirname "$program_log")/msiexec-$b_version.log" ] && pass "task: the installer's log lies beside the program's" ||
  failed "task: no msiexec-$b_version.log beside the program's log"
echo "    the elevated task under Wine took $(($(date +%s) - t0)) s"
finish
