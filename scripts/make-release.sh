#!/usr/bin/env bash
# Makes a signed update release in <out-dir>/<version>/ (default dist/<version>/):
#   ravelin-<version>-x64.msi                     the Windows Installer package (scripts/make-msi.sh)
#   ravelin-<version>-windows-x86_64.zip          the update archive: that package at its top level
#   ravelin-<version>-windows-x86_64.zip.minisig  its minisign signature (prehashed)
#   ravelin-update-task.xml                       the elevated update task, for schtasks /Create /XML
#   latest.json                                   the update manifest, written last
#
#   bash scripts/make-release.sh --version V --notes NOTES.txt --base-url URL --minisign-key FILE
#        [--minisign-password-file FILE] [--update-public-key BASE64] [--previous-manifest FILE]
#        [--sign-pfx FILE --sign-password-file FILE (--timestamp-url URL | --no-timestamp)] [--add-file FILE]...
#        [--build-dir DIR] [--out-dir DIR]
#
# The program in the package carries --update-public-key (default: the shipped key). Before latest.json
# is written, ravelin_release_check proves with the program's own update code that the program would
# accept the release: the manifest yields an offer for windows-x86_64, the signature verifies against
# the key that the packaged program carries, the package is the archive's one top-level installer, and
# (with --previous-manifest) the version is newer than the one published before. Any failure stops the
# script with the reason, and no latest.json is written. --add-file puts further files (release notes,
# a licence) beside the package in the archive. RAVELIN_SKIP_INSTALL=1 skips scripts/install-deps.sh.
# docs/releasing.md says how to make the key pair and what to upload where.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  sed -n '8,11p' "$0" | sed 's/^# *//' >&2
  exit 2
}
die() {
  echo "make-release: $*" >&2
  exit 1
}

version= notes= base_url= minisign_key= minisign_password_file= public_key= previous_manifest=
sign_args=()
add_files=()
build_dir=$root/build/windows/cross
out_root=$root/dist
while (($#)); do
  if [ "$1" = --no-timestamp ]; then # make-msi.sh's, for tests
    sign_args+=("$1")
    shift
    continue
  fi
  (($# >= 2)) || usage
  case $1 in
    --version) version=$2 ;;
    --notes) notes=$2 ;;
    --base-url) base_url=$2 ;;
    --minisign-key) minisign_key=$2 ;;
    --minisign-password-file) minisign_password_file=$2 ;;
    --update-public-key) public_key=$2 ;;
    --previous-manifest) previous_manifest=$2 ;;
    --sign-pfx | --sign-password-file | --timestamp-url) sign_args+=("$1" "$2") ;;
    --add-file) add_files+=("$2") ;;
    --build-dir) build_dir=$2 ;;
    --out-dir) out_root=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$version" ] && [ -n "$notes" ] && [ -n "$base_url" ] && [ -n "$minisign_key" ] || usage
[ -r "$notes" ] || die "cannot read the release notes $notes"
[ -r "$minisign_key" ] || die "cannot read the minisign secret key $minisign_key"
[ -z "$minisign_password_file" ] || [ -r "$minisign_password_file" ] ||
  die "cannot read the password file $minisign_password_file"
[ -z "$previous_manifest" ] || [ -r "$previous_manifest" ] || die "cannot read the previous manifest $previous_manifest"
[[ $base_url == https://* ]] || die "--base-url must be an https address: the program downloads updates over https only"
base_url=${base_url%/}
for file in "${add_files[@]}"; do [ -f "$file" ] && [ -r "$file" ] || die "cannot read $file (--add-file)"; done

[ -n "${RAVELIN_SKIP_INSTALL:-}" ] || bash scripts/install-deps.sh >&2
export RAVELIN_SKIP_INSTALL=1
for tool in minisign zip msiextract; do
  command -v "$tool" >/dev/null || die "$tool is missing (Debian packages minisign, zip, msitools)"
done

# The release check is a build-host program linked with the core, built in the native tree that also
# holds the cross build's page packer.
native=$root/build/windows/native
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DRAVELIN_GUI=OFF -DRAVELIN_TESTS=OFF -DRAVELIN_WERROR=ON >/dev/null
cmake --build "$native" --target ravelin_release_check -j "$jobs" >&2
release_check=$native/host/ravelin_release_check

# A key the program could not verify with is refused before anything is built with it.
[ -z "$public_key" ] || "$release_check" --public-key "$public_key" >&2 ||
  die "--update-public-key is not a minisign public key (Base64 of the whole .pub file)"

mkdir -p "$out_root"
out=$(cd "$out_root" && pwd)/$version
archive_name=ravelin-$version-windows-x86_64.zip
archive=$out/$archive_name
# Whatever an earlier run left here is not this release: above all no manifest may stay.
mkdir -p "$out"
rm -f "$out/latest.json" "$out/ravelin-$version-x64.msi" "$archive" "$archive.minisig" "$out/ravelin-update-task.xml"
work=$(mktemp -d "$out/.release.XXXXXX")
trap 'rm -rf "$work"' EXIT

key_args=()
[ -z "$public_key" ] || key_args=(--update-public-key "$public_key")
msi=$(bash scripts/make-msi.sh --version "$version" "${key_args[@]}" --build-dir "$build_dir" --out-dir "$out" \
  "${sign_args[@]}" | tail -n1) || die "make-msi.sh failed"
[ -f "$msi" ] || die "make-msi.sh made no package"

# The elevated update task for administrators who set it up (docs/deploying.md), in the form Task
# Scheduler exports: UTF-16 with a byte-order mark. The package itself never creates it.
{ printf '\xff\xfe' && iconv -f UTF-8 -t UTF-16LE host/packaging/windows/update-task.xml; } \
  >"$out/ravelin-update-task.xml" || die "the update task's definition could not be written"

# The key the release's program was built with, and proof that the packaged program carries it.
carried_key=$(sed -n 's/^RAVELIN_UPDATE_PUBLIC_KEY:STRING=//p' "$build_dir/CMakeCache.txt")
[ -n "$carried_key" ] || die "$build_dir/CMakeCache.txt names no RAVELIN_UPDATE_PUBLIC_KEY"
[ -z "$public_key" ] || [ "$carried_key" = "$public_key" ] || die "the build did not take --update-public-key"
"$release_check" --public-key "$carried_key" >&2 ||
  die "the program is built with an update public key that is not a minisign public key; set RAVELIN_UPDATE_PUBLIC_KEY (docs/releasing.md)"
msiextract -C "$work/package" "$msi" >/dev/null || die "msiextract cannot read $msi"
packaged_exe=$(find "$work/package" -type f -iname ravelin.exe | head -n1)
[ -n "$packaged_exe" ] || die "$msi holds no ravelin.exe"
grep -q -a -F -e "$carried_key" "$packaged_exe" || die "the packaged ravelin.exe does not carry the update key of its build"

# The archive: the package first, then the added files, all at the top level.
mkdir "$work/archive"
cp "$msi" "$work/archive/"
for file in "${add_files[@]}"; do
  name=$(basename "$file")
  [[ $name != -* ]] || die "$name: archive entries cannot start with \"-\""
  [ ! -e "$work/archive/$name" ] || die "two files named $name for the archive"
  cp "$file" "$work/archive/$name"
done
names=("$(basename "$msi")")
for file in "${add_files[@]}"; do names+=("$(basename "$file")"); done
(cd "$work/archive" && zip -q -X -D "$archive" "${names[@]}") || die "zip could not make $archive"

# Prehashed (minisign's default), the trusted comment naming the file and the version.
trusted="timestamp:$(date +%s)	file:$archive_name	version:$version	hashed"
if [ -n "$minisign_password_file" ]; then
  minisign -S -s "$minisign_key" -x "$archive.minisig" -t "$trusted" -m "$archive" <"$minisign_password_file" >/dev/null ||
    die "minisign could not sign the archive (is the password right?)"
else
  minisign -S -s "$minisign_key" -x "$archive.minisig" -t "$trusted" -m "$archive" >/dev/null ||
    die "minisign could not sign the archive"
fi

/usr/bin/python3 - "$work/latest.json" "$version" "$notes" "$base_url/$archive_name" "$archive.minisig" <<'EOF' ||
import base64, datetime, json, sys
out, version, notes_file, url, signature_file = sys.argv[1:]
try:
    with open(notes_file, encoding="utf-8", newline="") as f:
        notes = f.read()
except UnicodeDecodeError:
    sys.exit(f"the release notes {notes_file} are not UTF-8 text")
with open(signature_file, "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
    "platforms": {"windows-x86_64": {"url": url, "signature": signature}},
}
with open(out, "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=2)
    f.write("\n")
EOF
  die "the manifest could not be written"

check_args=(--manifest "$work/latest.json" --archive "$archive" --installer "$msi" --public-key "$carried_key")
[ -z "$previous_manifest" ] || check_args+=(--previous-manifest "$previous_manifest")
"$release_check" "${check_args[@]}" >&2 || die "the program would not accept this release; no latest.json was written"
mv "$work/latest.json" "$out/latest.json"

echo "make-release: $version in $out: upload the archive and its .minisig to $base_url/, then latest.json" >&2
echo "$out"
