#!/usr/bin/env bash
# The Windows Installer package: made by scripts/make-msi.sh from the Release cross build (re-linked per
# version), its tables read from Linux, its signatures checked with osslsigncode against a throw-away
# certificate, and installed, upgraded and uninstalled under Wine in throw-away prefixes.
#   host/tests/tools/msi_tests.sh CROSS_BUILD_DIR
set -uo pipefail
cross=$(realpath "$1")
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(realpath -m "$cross/../msi-tests")
failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}
started=$(date +%s)
rm -rf "$work"
mkdir -p "$work/dist"
export RAVELIN_SKIP_INSTALL=1

make_msi() { # make_msi LOG ARGS...: the package's path, or nothing when make-msi.sh failed
  local log=$1
  shift
  bash "$root/scripts/make-msi.sh" --build-dir "$cross" --out-dir "$work/dist" "$@" 2>"$work/$log.log" | tail -n1
}

# A throw-away code-signing certificate, its key in a PKCS#12 file with a password.
certs=$work/certs
mkdir -p "$certs"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Ravelin Test Signing/O=MERVAK" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$certs/key.pem" -out "$certs/cert.pem" 2>/dev/null
printf 'pfx password\n' >"$certs/password"
openssl pkcs12 -export -inkey "$certs/key.pem" -in "$certs/cert.pem" -out "$certs/sign.pfx" \
  -passout "file:$certs/password"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Someone Else" \
  -keyout "$certs/other-key.pem" -out "$certs/other.pem" 2>/dev/null
signing="--sign-pfx $certs/sign.pfx --sign-password-file $certs/password"

# Versions Windows Installer cannot order, and signing that would not outlive the certificate or is
# asked for inconsistently, are refused before anything is built.
while IFS='|' read -r args why; do
  # shellcheck disable=SC2086 # the table's arguments are words without spaces
  out=$(bash "$root/scripts/make-msi.sh" --build-dir "$cross" --out-dir "$work/dist" $args 2>&1)
  status=$?
  if [ "$status" -eq 0 ] || ! grep -q -F -- "$why" <<<"$out" || compgen -G "$work/dist/*.msi" >/dev/null; then
    fail "make-msi.sh $args: expected a refusal saying \"$why\", got status $status: $out"
  else
    echo "ok   make-msi.sh refuses $args"
  fi
done <<TABLE
--version 1.3.0-rc.1|Windows Installer cannot order pre-releases
--version 1.3.0-rc.1+7|Windows Installer cannot order pre-releases
--version 256.0.0|out of Windows Installer's range
--version 1.256.0|out of Windows Installer's range
--version 1.2.65536|out of Windows Installer's range
--version 1.2|not a version
--version v1.2.3|not a version
--version 01.2.3|not a version
--version 1.2.3 $signing|signing needs --timestamp-url
--version 1.2.3 $signing --timestamp-url http://ts.example --no-timestamp|exclude each other
--version 1.2.3 $signing --timestamp-url ts.example|is not an http or https address
--version 1.2.3 --no-timestamp|--no-timestamp needs --sign-pfx
--version 1.2.3 --timestamp-url http://ts.example|--timestamp-url needs --sign-pfx
--version 1.2.3 --sign-pfx $certs/sign.pfx --no-timestamp|--sign-pfx and --sign-password-file go together
TABLE

t0=$(date +%s)
# shellcheck disable=SC2086
old=$(make_msi old --version 1.2.3 $signing --no-timestamp)
build=$(make_msi build --version 1.2.3+2)
# Apps & features' contact comes from the build's cache: a value of the test's own shows it is read.
contact="Ravelin Test Desk (+49 000 000)"
cmake -S "$root" -B "$cross" "-DRAVELIN_ARP_CONTACT=$contact" >/dev/null || fail "setting RAVELIN_ARP_CONTACT"
new=$(make_msi new --version 1.3.0)
echo "three packages made in $(($(date +%s) - t0)) s"
for p in "$old" "$build" "$new"; do
  [ -n "$p" ] && [ -f "$p" ] || {
    cat "$work"/*.log >&2
    echo "FAIL make-msi.sh made no package" >&2
    exit 1
  }
done
[ "$old" = "$work/dist/ravelin-1.2.3-x64.msi" ] || fail "the package's path is $old"
[ "$build" = "$work/dist/ravelin-1.2.3+2-x64.msi" ] || fail "the package's path is $build"
grep -q "not signed" "$work/build.log" || fail "an unsigned package is not announced on standard error"
grep -q "not signed" "$work/old.log" && fail "a signed package is announced as unsigned"

# The tables, from Linux.
/usr/bin/python3 "$root/host/tests/tools/msi_tables_test.py" "$build" 1.2.3+2 "$new" || fail "package tables"
/usr/bin/python3 "$root/host/tests/tools/msi_tables_test.py" "$old" 1.2.3 "$build" >/dev/null || fail "package tables of 1.2.3"
help_link=$(sed -n 's/^RAVELIN_ARP_HELP_LINK:[A-Z]*=//p' "$cross/CMakeCache.txt")
about_link=$(sed -n 's/^RAVELIN_ARP_ABOUT_LINK:[A-Z]*=//p' "$cross/CMakeCache.txt")

# Signatures: the package and the program in it verify against the throw-away certificate, not against
# another one; the loader is Microsoft's file, signature untouched; the unsigned package has none.
extracted=$work/extracted
mkdir -p "$extracted"
(cd "$extracted" && msiextract "$old" >/dev/null) || fail "msiextract could not unpack $old"
exe=$(find "$extracted" -name ravelin.exe | head -n1)
loader=$(find "$extracted" -name WebView2Loader.dll | head -n1)
notices=$(find "$extracted" -name THIRD-PARTY-NOTICES.txt | head -n1)
for part in libsodium libzip zlib Brotli curl "JSON for Modern C++" Bootstrap MinGW-w64 "GCC runtime" "Microsoft Edge WebView2"; do
  grep -q "^$part" "$notices" 2>/dev/null || fail "THIRD-PARTY-NOTICES.txt has no section for $part"
done
verify() { osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1; }
verify "$old" "$certs/cert.pem" && echo "ok   the package's signature verifies" || fail "the package's signature does not verify: $(cat "$work/verify.log")"
verify "$exe" "$certs/cert.pem" && echo "ok   ravelin.exe's signature verifies" || fail "ravelin.exe's signature does not verify: $(cat "$work/verify.log")"
grep -q -i "sha256" "$work/verify.log" || fail "ravelin.exe is not signed with SHA-256"
verify "$old" "$certs/other.pem" && fail "the package verifies against another certificate"
verify "$build" "$certs/cert.pem" && fail "the unsigned package has a signature"
cmp -s "$loader" "$cross/host/WebView2Loader.dll" && echo "ok   WebView2Loader.dll is the SDK's file" || fail "WebView2Loader.dll differs from the SDK's file"
osslsigncode verify -in "$loader" >"$work/loader.log" 2>&1
grep -q "Microsoft Corporation" "$work/loader.log" || fail "WebView2Loader.dll does not carry Microsoft's signature: $(cat "$work/loader.log")"

# Under Wine, each scenario in throw-away copies of one fresh prefix.
base=$work/base-prefix
"$root/scripts/wine-run.sh" "$base" cmd /c exit 0 >/dev/null 2>&1 || true
WINEPREFIX=$base "${WINESERVER:-wineserver}" -w 2>/dev/null || true
if [ -f "$base/system.reg" ]; then
  /usr/bin/python3 "$root/host/tests/tools/msi_wine_test.py" "$base" "$work/prefixes" "$old" "$build" "$new" \
    1.2.3 1.2.3+2 1.3.0 "$help_link" "$about_link" "$contact" || fail "installer scenarios under Wine"
else
  fail "the Wine prefix could not be made"
fi
rm -rf "$base" "$work/prefixes"

# The cross build goes back to the shipped version, key and contact (applied at its next build).
cmake -S "$root" -B "$cross" -URAVELIN_VERSION -URAVELIN_UPDATE_PUBLIC_KEY -URAVELIN_ARP_CONTACT >/dev/null || fail "restoring the cross build's settings"

echo "installer tests took $(($(date +%s) - started)) s"
((failures == 0))
