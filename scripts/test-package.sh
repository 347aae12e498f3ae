#!/usr/bin/env bash
# Builds the Debian package and checks it the way a user's system meets it: control data and file list,
# the desktop entry and the AppStream data under their validators, lintian (errors fail), and then the
# program unpacked into a temporary root (no system-wide install), started under Xvfb with the
# session's XDG_DATA_DIRS extended by that root: the desktop finds its entry and icon, the window
# appears titled "Ravelin" with the WM_CLASS the entry names, and closing it ends the process with 0.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
app_id=de.mervak.zelk-native

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

started=$SECONDS
deb=$(bash scripts/make-package.sh | tail -n 1)
version=$(sed -n 's/^RAVELIN_VERSION:STRING=//p' build/package/CMakeCache.txt)
debian_version=${version//-/\~}
echo "== package $deb (built in $((SECONDS - started)) s)"
# apt updates the package: the program's own updater is off in it.
grep -qx 'RAVELIN_UPDATER_ACTIVE:BOOL=OFF' build/package/CMakeCache.txt && pass "updater off" ||
  fail "the package is built with the updater on"

tmp=$(mktemp -d /tmp/ravelin-package.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# --- Control data ------------------------------------------------------------------------------
[ "$(basename "$deb")" = "ravelin_${debian_version}_amd64.deb" ] && pass "file name" ||
  fail "file name $(basename "$deb"), expected ravelin_${debian_version}_amd64.deb"
dpkg-deb -I "$deb" >"$tmp/info"
field() { dpkg-deb -f "$deb" "$1"; }
while IFS='|' read -r name expected; do
  actual=$(field "$name")
  [ "$actual" = "$expected" ] && pass "control $name: $actual" ||
    fail "control $name is '$actual', expected '$expected'"
done <<EOF
Package|ravelin
Version|$debian_version
Architecture|amd64
Section|net
Priority|optional
EOF
maintainer=$(field Maintainer)
[[ "$maintainer" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] && pass "control Maintainer: $maintainer" ||
  fail "control Maintainer '$maintainer' is not 'Name <address>'"
[ -z "$(field Homepage)" ] && pass "no Homepage field" || fail "Homepage field present: $(field Homepage)"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 2 ] && pass "description has an extended part" ||
  fail "description has no extended part: $description"
# Computed by dpkg-shlibdeps from what the program links, each with a minimum version.
depends=$(field Depends)
for lib in libc6 libstdc++6 libglib2.0-0 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libssl3 libzip4 \
  libsodium23 libbrotli1; do
  [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends lacks '$lib (>= …)': $depends"
done
pass "Depends: $depends"

# --- File list: exactly these files, owned by root, with Debian's modes ---------------------------
dpkg-deb -c "$deb" >"$tmp/contents"
expected_files=(
  "-rwxr-xr-x ./usr/bin/ravelin"
  "-rw-r--r-- ./usr/share/applications/$app_id.desktop"
  "-rw-r--r-- ./usr/share/metainfo/$app_id.metainfo.xml"
  "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  "-rw-r--r-- ./usr/share/man/man1/ravelin.1.gz"
  "-rw-r--r-- ./usr/share/doc/ravelin/copyright"
  "-rw-r--r-- ./usr/share/doc/ravelin/changelog.gz"
)
for size in 16 24 32 48 64 256; do
  expected_files+=("-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
printf '%s\n' "${expected_files[@]}" | sort >"$tmp/files.expected"
awk '$1 !~ /^d/ {print $1, $6}' "$tmp/contents" | sort >"$tmp/files.actual"
if diff -u "$tmp/files.expected" "$tmp/files.actual" >"$tmp/files.diff"; then
  pass "file list (${#expected_files[@]} files)"
else
  fail "file list differs (- expected, + packaged):"
  cat "$tmp/files.diff" >&2
fi
awk '$2 != "root/root" {print "  " $0}' "$tmp/contents" >"$tmp/owners"
[ ! -s "$tmp/owners" ] && pass "all entries owned by root/root" || { fail "entries not owned by root:"; cat "$tmp/owners" >&2; }
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {print "  " $0}' "$tmp/contents" >"$tmp/dirmodes"
[ ! -s "$tmp/dirmodes" ] && pass "directories 0755" || { fail "directories not 0755:"; cat "$tmp/dirmodes" >&2; }

# --- The unpacked tree: validators and contents ------------------------------------------------
dest=$tmp/root
dpkg-deb -x "$deb" "$dest"
share=$dest/usr/share
desktop=$share/applications/$app_id.desktop
metainfo=$share/metainfo/$app_id.metainfo.xml

# Hints (such as two main categories, which the entry is meant to have) pass; errors and warnings fail.
if desktop-file-validate "$desktop" >"$tmp/dfv" 2>&1 && ! grep -Eq ': (error|warning):' "$tmp/dfv"; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate:"
  cat "$tmp/dfv" >&2
fi
if appstreamcli validate --no-net "$metainfo" >"$tmp/asv" 2>&1; then
  pass "appstreamcli validate --no-net ($(tail -n 1 "$tmp/asv"))"
else
  fail "appstreamcli validate --no-net:"
  cat "$tmp/asv" >&2
fi

entry() { sed -n "s/^$1=//p" "$desktop"; }
while IFS='|' read -r key expected; do
  [ "$(entry "$key")" = "$expected" ] && pass "desktop $key=$expected" ||
    fail "desktop $key is '$(entry "$key")', expected '$expected'"
done <<EOF
Name|Ravelin
Exec|ravelin
Icon|$app_id
Terminal|false
Categories|Network;Office;
StartupWMClass|$app_id
EOF
[ -n "$(entry 'Comment')" ] && [ -n "$(entry 'Comment\[de\]')" ] && pass "desktop comments in English and German" ||
  fail "desktop entry lacks the English or German comment"

# The AppStream data and the changelog carry the release the program was built as.
/usr/bin/python3 - "$metainfo" "$app_id" "$version" <<'EOF' && pass "metainfo id, texts, launchable and release $version" || fail "metainfo contents"
import sys
import xml.etree.ElementTree as ET
path, app_id, version = sys.argv[1:]
lang = "{http://www.w3.org/XML/1998/namespace}lang"
c = ET.parse(path).getroot()
problems = []
def check(ok, what):
    if not ok:
        problems.append(what)
check(c.findtext("id") == app_id, "id")
check(c.findtext("name") == "Ravelin", "name")
check(c.findtext("metadata_license"), "metadata licence")
for tag in ("summary", "description/p"):
    langs = {e.get(lang) for e in c.findall(tag)}
    check(None in langs and "de" in langs, f"{tag} in English and German")
check(c.findtext("launchable[@type='desktop-id']") == app_id + ".desktop", "launchable")
check(c.findtext("screenshots/screenshot/image", "").startswith("https://"), "screenshot")
releases = [r.get("version") for r in c.findall("releases/release")]
check(releases[:1] == [version], f"release {version} (found {releases})")
for p in problems:
    print("metainfo:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
zcat "$share/doc/ravelin/changelog.gz" | head -n 1 | grep -Fq "ravelin ($debian_version)" &&
  pass "changelog names $debian_version" || fail "changelog does not start with ravelin ($debian_version)"
grep -Fq "The Bootstrap Authors" "$share/doc/ravelin/copyright" &&
  grep -Fq "Permission is hereby granted, free of charge" "$share/doc/ravelin/copyright" &&
  pass "copyright carries Bootstrap's notice and licence" || fail "copyright lacks Bootstrap's notice or licence"
# Each hicolor picture has the size of the folder it sits in (PNG header: width, height at 16..24).
for size in 16 24 32 48 64 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/$app_id.png
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done
pass "hicolor PNG sizes"

# --- lintian: errors fail, warnings are listed ---------------------------------------------------
lintian --tag-display-limit 0 --display-info "$deb" >"$tmp/lintian" 2>&1 || true
if grep -q '^E: ' "$tmp/lintian"; then
  fail "lintian errors:"
  grep '^E: ' "$tmp/lintian" >&2
else
  pass "lintian: no errors"
fi
grep -E '^(W|I): ' "$tmp/lintian" | sed 's/^/  lintian /' || true

# --- The unpacked program under Xvfb ---------------------------------------------------------------
# Runs inside the virtual display. Prints the window's WM_CLASS class, the desktop's view of the entry
# and icon, and ends with the program's exit status.
session() {
  local program=$1 app_id=$2 out=$3
  openbox >/dev/null 2>&1 &
  local wm=$!
  "$program" >"$out/program.log" 2>&1 &
  local app=$!
  local window="" tries=0
  while [ -z "$window" ] && [ "$tries" -lt 60 ] && kill -0 "$app" 2>/dev/null; do
    window=$(xdotool search --onlyvisible --name '^Ravelin$' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] || sleep 0.5
    tries=$((tries + 1))
  done
  if [ -z "$window" ]; then
    echo "the main window did not appear" >"$out/error"
    kill -TERM "$app" 2>/dev/null || true
    kill "$wm" 2>/dev/null || true
    return 1
  fi
  xprop -id "$window" WM_CLASS >"$out/wm_class"
  xprop -id "$window" _NET_WM_NAME >"$out/wm_name"
  xprop -id "$window" -notype 32c _NET_WM_ICON | head -c 200 >"$out/wm_icon"
  # What a desktop shell sees through XDG_DATA_DIRS: the entry by its id and the themed icon.
  /usr/bin/python3 - "$app_id" >"$out/desktop" 2>&1 <<'EOF' || true
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk
app_id = sys.argv[1]
info = Gio.DesktopAppInfo.new(app_id + ".desktop")
print("entry", info.get_filename() if info else None)
print("wmclass", info.get_startup_wm_class() if info else None)
icon = Gtk.IconTheme.get_default().lookup_icon(app_id, 48, 0)
print("icon", icon.get_filename() if icon else None)
EOF
  sleep 2  # the start page loads
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  local status=0 waited=0
  while kill -0 "$app" 2>/dev/null && [ "$waited" -lt 20 ]; do
    sleep 0.5
    waited=$((waited + 1))
  done
  if kill -0 "$app" 2>/dev/null; then
    echo "the program did not end after its window was closed" >"$out/error"
    kill -TERM "$app" 2>/dev/null || true
    status=1
  else
    wait "$app" || status=$?
    echo "$status" >"$out/status"
  fi
  kill "$wm" 2>/dev/null || true
  return 0
}

run=$tmp/run
mkdir -p "$run" "$tmp/home"
# The unpacked root stands where an installed package would be: on PATH (GIO ignores an entry whose
# program it cannot find) and in XDG_DATA_DIRS. The shipped update address must stay out of reach, so
# the update check fails quietly as it does offline and nothing leaves the machine: a network namespace
# of its own where the system allows one, and in any case a proxy address on which nothing listens.
isolate=()
if unshare -n true 2>/dev/null; then
  isolate=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  isolate=(unshare -rn)
fi
no_route=http://127.0.0.1:9
started=$SECONDS
PATH="$dest/usr/bin:$PATH" HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share \
  XDG_CACHE_HOME=$tmp/home/.cache XDG_DATA_DIRS="$share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
  http_proxy=$no_route https_proxy=$no_route HTTPS_PROXY=$no_route all_proxy=$no_route no_proxy= NO_PROXY= \
  "${isolate[@]}" xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  bash -c "$(declare -f session)"'; session "$1" "$2" "$3"' _ "$dest/usr/bin/ravelin" "$app_id" "$run" ||
  true
echo "== unpacked program ran for $((SECONDS - started)) s"
if [ -s "$run/error" ]; then
  fail "$(cat "$run/error")"
else
  pass "window titled Ravelin appeared"
  # Instance and class: the program name is the application id, the class what the entry names.
  wm_class=$(cat "$run/wm_class")
  startup_wm_class=$(entry StartupWMClass)
  [ "$wm_class" = "WM_CLASS(STRING) = \"$app_id\", \"$startup_wm_class\"" ] && pass "$wm_class" ||
    fail "window reports $wm_class; the desktop entry names StartupWMClass=$startup_wm_class"
  grep -Fq '"Ravelin"' "$run/wm_name" && pass "$(cat "$run/wm_name")" || fail "window name: $(cat "$run/wm_name")"
  # The built-in icon: width and height lead the property.
  [[ "$(cat "$run/wm_icon")" == *"= 32, 32,"* ]] && pass "window carries its 32 x 32 icon" ||
    fail "window icon: $(head -c 80 "$run/wm_icon")"
  grep -Fxq "entry $desktop" "$run/desktop" && pass "desktop finds the entry in the unpacked root" ||
    fail "desktop entry lookup: $(cat "$run/desktop")"
  grep -Fxq "wmclass $app_id" "$run/desktop" || fail "entry's StartupWMClass as read by GIO: $(cat "$run/desktop")"
  grep -Fxq "icon $share/icons/hicolor/48x48/apps/$app_id.png" "$run/desktop" &&
    pass "icon theme finds the 48 px icon in the unpacked root" || fail "icon lookup: $(cat "$run/desktop")"
  [ "$(cat "$run/status" 2>/dev/null)" = 0 ] && pass "closing the window ended the program with status 0" ||
    fail "program exit status $(cat "$run/status" 2>/dev/null)"
fi
if ((failures)); then
  echo "program output:" >&2
  cat "$run/program.log" >&2 2>/dev/null || true
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test passed"
