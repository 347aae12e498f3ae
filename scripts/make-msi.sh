#!/usr/bin/env bash
# Builds the Windows Installer package <out-dir>/ravelin-<version>-x64.msi from a Release MinGW cross
# build, with wixl (host/packaging/windows/ravelin.wxs) and the msibuild edits after it
# (host/packaging/windows/package-edits.sql). Prints the package's path as its last line.
#
#   bash scripts/make-msi.sh [--version V] [--update-public-key BASE64] [--build-dir DIR] [--out-dir DIR]
#                            [--sign-pfx FILE --sign-password-file FILE (--timestamp-url URL | --no-timestamp)]
#
# The cross build in DIR (default build/windows/cross) is made, or reused and re-linked, with
# -DRAVELIN_VERSION=V, so that the program's version block and running version are the package's.
# Without --version the version is RAVELIN_VERSION's default. With --sign-pfx, ravelin.exe and then
# the package are signed (SHA-256, osslsigncode) and time-stamped, so that the signatures stay valid
# after the certificate expires; --no-timestamp (tests only) signs without. WebView2Loader.dll keeps
# Microsoft's signature. Apps & features' links and contact come from the build's CMake cache
# (RAVELIN_ARP_HELP_LINK, RAVELIN_ARP_ABOUT_LINK, RAVELIN_ARP_CONTACT).
# RAVELIN_SKIP_INSTALL=1 skips scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  { echo usage:; sed -n '6,7p' "$0" | sed 's/^#//'; } >&2
  exit 2
}
die() {
  echo "make-msi: $*" >&2
  exit 1
}

version=
public_key=
build_dir=$root/build/windows/cross
out_dir=$root/dist
sign_pfx=
sign_password_file=
timestamp_url=
no_timestamp=
while (($#)); do
  case $1 in
    --no-timestamp)
      no_timestamp=1
      shift
      ;;
    --version | --update-public-key | --build-dir | --out-dir | --sign-pfx | --sign-password-file | --timestamp-url)
      (($# >= 2)) || usage
      case $1 in
        --version) version=$2 ;;
        --update-public-key) public_key=$2 ;;
        --build-dir) build_dir=$2 ;;
        --out-dir) out_dir=$2 ;;
        --sign-pfx) sign_pfx=$2 ;;
        --sign-password-file) sign_password_file=$2 ;;
        --timestamp-url) timestamp_url=$2 ;;
      esac
      shift 2
      ;;
    *) usage ;;
  esac
done
if [ -z "$version" ]; then
  version=$(sed -n 's/^set(RAVELIN_VERSION "\([^"]*\)".*/\1/p' CMakeLists.txt)
  [ -n "$version" ] || die "no --version, and RAVELIN_VERSION's default was not found in CMakeLists.txt"
fi
if [ -n "$sign_pfx$sign_password_file" ] && { [ -z "$sign_pfx" ] || [ -z "$sign_password_file" ]; }; then
  die "--sign-pfx and --sign-password-file go together"
fi
[ -z "$timestamp_url" ] || [ -n "$sign_pfx" ] || die "--timestamp-url needs --sign-pfx"
[ -z "$no_timestamp" ] || [ -n "$sign_pfx" ] || die "--no-timestamp needs --sign-pfx"
[ -z "$timestamp_url" ] || [ -z "$no_timestamp" ] || die "--timestamp-url and --no-timestamp exclude each other"
[[ -z $timestamp_url || $timestamp_url == http://* || $timestamp_url == https://* ]] ||
  die "--timestamp-url $timestamp_url is not an http or https address"
# A signature without a time stamp fails once the certificate expires (and with it every publisher
# rule that trusts the files).
[ -z "$sign_pfx" ] || [ -n "$timestamp_url" ] || [ -n "$no_timestamp" ] ||
  die "signing needs --timestamp-url (the certificate issuer's time-stamp server); --no-timestamp only for tests"
[ -z "$sign_pfx" ] || [ -r "$sign_pfx" ] || die "cannot read the certificate file $sign_pfx"
[ -z "$sign_password_file" ] || [ -r "$sign_password_file" ] || die "cannot read the password file $sign_password_file"

# Windows Installer orders versions by three numbers (major and minor up to 255, then up to 65535) and
# knows no pre-release: 1.3.0-rc.1 would count as 1.3.0 and block the real 1.3.0 from upgrading it.
# Build metadata (1.2.3+2) is kept in the program's version; the package version is 1.2.3.
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$'
[[ $version =~ $semver ]] || die "\"$version\" is not a version of the form major.minor.patch[+build]"
if [ -n "${BASH_REMATCH[4]}" ]; then
  die "\"$version\" is a pre-release; Windows Installer cannot order pre-releases (it would take it for ${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}), so no package is made for it"
fi
major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]} patch=${BASH_REMATCH[3]}
((${#major} <= 3 && major <= 255 && ${#minor} <= 3 && minor <= 255 && ${#patch} <= 5 && patch <= 65535)) ||
  die "\"$version\" is out of Windows Installer's range (major and minor at most 255, patch at most 65535)"
msi_version=$major.$minor.$patch
# The program's file version, as its version block has it: a numeric build number ("+2") is the fourth
# field, so that an upgrade to a rebuild of one version replaces the program.
build_number=0
if [[ $version =~ \+([0-9]+)$ ]] && ((10#${BASH_REMATCH[1]} <= 65535)); then build_number=$((10#${BASH_REMATCH[1]})); fi
file_version=$msi_version.$build_number

[ -n "${RAVELIN_SKIP_INSTALL:-}" ] || bash scripts/install-deps.sh >&2
for tool in wixl msibuild msiinfo; do
  command -v "$tool" >/dev/null || die "$tool is missing (Debian packages wixl and msitools)"
done
[ -z "$sign_pfx" ] || command -v osslsigncode >/dev/null || die "osslsigncode is missing (Debian package osslsigncode)"

jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build_dir" "$out_dir"
build_dir=$(cd "$build_dir" && pwd)
out_dir=$(cd "$out_dir" && pwd)

# The same configure as scripts/test-windows.sh, so that a tree it made is reused as it is (only a
# changed version or key re-links the program). Without --update-public-key the shipped key applies,
# also in a tree that an earlier call configured with another one.
key_args=(-URAVELIN_UPDATE_PUBLIC_KEY)
[ -z "$public_key" ] || key_args=("-DRAVELIN_UPDATE_PUBLIC_KEY=$public_key")
if [ -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "-DRAVELIN_VERSION=$version" "${key_args[@]}" >&2
else
  windows=$root/build/windows
  deps=$(bash scripts/build-windows-deps.sh "$windows/deps" | tail -n1)
  cmake -S . -B "$windows/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DRAVELIN_GUI=OFF -DRAVELIN_TESTS=OFF -DRAVELIN_WERROR=ON >&2
  cmake --build "$windows/native" --target ravelin_pack_pages -j "$jobs" >&2
  cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/host/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DRAVELIN_WERROR=ON \
    -DRAVELIN_WINDOWS_DEPS="$deps" \
    -DRAVELIN_WINE_PREFIX="$windows/wine-prefix" \
    -DRAVELIN_PACK_PAGES_EXECUTABLE="$windows/native/host/ravelin_pack_pages" \
    "-DRAVELIN_VERSION=$version" "${key_args[@]}" >&2
fi
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build_dir/CMakeCache.txt" || die "$build_dir is not a Release build"
cmake --build "$build_dir" --target ravelin -j "$jobs" >&2

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
help_link=$(cached RAVELIN_ARP_HELP_LINK) about_link=$(cached RAVELIN_ARP_ABOUT_LINK) contact=$(cached RAVELIN_ARP_CONTACT)
[ -n "$help_link" ] && [ -n "$about_link" ] && [ -n "$contact" ] ||
  die "$build_dir/CMakeCache.txt has no RAVELIN_ARP_HELP_LINK, RAVELIN_ARP_ABOUT_LINK or RAVELIN_ARP_CONTACT"

exe=$build_dir/host/ravelin.exe
loader=$build_dir/host/WebView2Loader.dll
icon=$build_dir/host/generated/windows/ravelin.ico
for f in "$exe" "$loader" "$icon"; do [ -f "$f" ] || die "$f was not built"; done

stage=$(mktemp -d "$out_dir/.ravelin-msi.XXXXXX")
trap 'rm -rf "$stage"' EXIT
bash host/packaging/windows/make-notices.sh "$build_dir" >"$stage/THIRD-PARTY-NOTICES.txt"

sign() { # sign IN OUT: Authenticode, SHA-256, with the release certificate
  local args=(sign -pkcs12 "$sign_pfx" -readpass "$sign_password_file" -h sha256 -n Ravelin)
  [ -z "$timestamp_url" ] || args+=(-ts "$timestamp_url")
  osslsigncode "${args[@]}" -in "$1" -out "$2" >&2 || die "signing $(basename "$1") failed"
}
if [ -n "$sign_pfx" ]; then
  sign "$exe" "$stage/ravelin.exe"
else
  cp "$exe" "$stage/ravelin.exe"
  echo "make-msi: no --sign-pfx: ravelin.exe and the package are not signed" >&2
fi

# wixl takes file names relative to the folder it runs in (not absolute ones).
cp "$loader" "$stage/WebView2Loader.dll"
cp "$icon" "$stage/ravelin.ico"
(cd "$stage" && wixl -a x64 -o ravelin.msi -D "Version=$msi_version" -D ExeFile=ravelin.exe \
  -D LoaderFile=WebView2Loader.dll -D NoticesFile=THIRD-PARTY-NOTICES.txt -D IconFile=ravelin.ico \
  -D "HelpLink=$help_link" -D "AboutLink=$about_link" -D "Contact=$contact" \
  "$root/host/packaging/windows/ravelin.wxs") 2>"$stage/wixl.log" || {
  cat "$stage/wixl.log" >&2
  die "wixl failed"
}
# wixl only warns about what it does not know (an attribute it ignores): that would be a package
# without it.
if grep -q -E 'WARNING|CRITICAL' "$stage/wixl.log"; then
  cat "$stage/wixl.log" >&2
  die "wixl ignored part of host/packaging/windows/ravelin.wxs"
fi

# The edits, one statement at a time (comments and blank lines dropped).
statements=()
statement=
while IFS= read -r line || [ -n "$line" ]; do
  case $line in '' | --*) continue ;; esac
  line=${line//@FILE_VERSION@/$file_version}
  statement+="${statement:+ }${line//@MSI_VERSION@/$msi_version}"
  if [[ $statement == *\; ]]; then
    statements+=("${statement%;}")
    statement=
  fi
done <host/packaging/windows/package-edits.sql
[ -z "$statement" ] || die "package-edits.sql ends inside a statement"
edit_args=()
for s in "${statements[@]}"; do edit_args+=(-q "$s"); done
msibuild "$stage/ravelin.msi" "${edit_args[@]}" >&2 || die "msibuild could not apply package-edits.sql"

msi=$out_dir/ravelin-$version-x64.msi
if [ -n "$sign_pfx" ]; then
  sign "$stage/ravelin.msi" "$stage/signed.msi"
  mv "$stage/signed.msi" "$msi"
else
  mv "$stage/ravelin.msi" "$msi"
fi
echo "$msi"
