#!/usr/bin/python3
"""The release check tool (ravelin_release_check) against small releases made here with the real
minisign: what it accepts and what it refuses, row by row.

Usage: release_check_test.py --tool ravelin_release_check --work DIR
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import zipfile

PACKAGE = "ravelin-1.2.3-x64.msi"
ARCHIVE = "ravelin-1.2.3-windows-x86_64.zip"


def make_key(folder, name):
    pub, key = os.path.join(folder, name + ".pub"), os.path.join(folder, name + ".key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, stdout=subprocess.DEVNULL)
    with open(pub, "rb") as f:
        return key, base64.b64encode(f.read()).decode()


class Release:
    """One release in its own folder: package, archive, signature, manifest; each part can be spoilt."""

    def __init__(self, folder, secret_key, version="1.2.3", entries=None, manifest_edit=None,
                 archive_edit=None):
        os.makedirs(folder)
        self.package = os.path.join(folder, PACKAGE)
        with open(self.package, "wb") as f:
            f.write(b"\xd0\xcf\x11\xe0 a Windows Installer package standing in, version " + version.encode())
        self.archive = os.path.join(folder, ARCHIVE)
        with zipfile.ZipFile(self.archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name, content in (entries if entries is not None else [(PACKAGE, None)]):
                if content is None:
                    z.write(self.package, name)
                else:
                    z.writestr(name, content)
        signature = self.archive + ".minisig"
        subprocess.run(["minisign", "-S", "-s", secret_key, "-x", signature, "-m", self.archive,
                        "-t", f"timestamp:1765000000\tfile:{ARCHIVE}\tversion:{version}\thashed"],
                       check=True, stdout=subprocess.DEVNULL)
        if archive_edit:
            with open(self.archive, "r+b") as f:
                data = bytearray(f.read())
                archive_edit(data)
                f.seek(0)
                f.write(data)
                f.truncate()
        with open(signature, "rb") as f:
            signed = base64.b64encode(f.read()).decode()
        manifest = {
            "version": version,
            "notes": "Fehlerbehebungen\n\"Anlage\" wird übernommen",
            "pub_date": "2026-12-16T18:00:00+01:00",
            "platforms": {"windows-x86_64": {"url": f"https://updates.example/zelk-native/{ARCHIVE}",
                                             "signature": signed}},
        }
        if manifest_edit:
            manifest_edit(manifest)
        self.manifest = os.path.join(folder, "latest.json")
        with open(self.manifest, "w", encoding="utf-8") as f:
            f.write(manifest if isinstance(manifest, str) else json.dumps(manifest, ensure_ascii=False))


def previous_manifest(folder, version):
    path = os.path.join(folder, f"previous-{version}.json")
    with open(path, "w") as f:
        json.dump({"version": version, "platforms": {"windows-x86_64": {
            "url": "https://updates.example/old.zip", "signature": "c2ln"}}}, f)
    return path


def flip_last_byte(data):
    data[-1] ^= 0x01


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    keys = os.path.join(args.work, "keys")
    os.makedirs(keys)
    key_a, public_a = make_key(keys, "a")
    key_b, _ = make_key(keys, "b")
    with open(key_a, "rb") as f:
        secret_key_text = base64.b64encode(f.read()).decode()

    def drop_platform(m):
        m["platforms"] = {"linux-x86_64": m["platforms"]["windows-x86_64"]}

    def date_only(m):
        m["pub_date"] = "2026-12-16"

    # name, release options, program key, previous version, expected exit status, text the output holds
    rows = [
        ("a sound release", {}, public_a, None, 0, "signed by key"),
        ("newer than the previous release", {}, public_a, "1.2.2", 0, "version 1.2.3"),
        ("newer by build metadata only", {"version": "1.2.3+2"}, public_a, "1.2.3", 0, "version 1.2.3+2"),
        ("a pre-release of the next version", {"version": "1.3.0-rc.1"}, public_a, "1.2.3", 0, "1.3.0-rc.1"),
        ("the same version again", {}, public_a, "1.2.3", 1, "not newer than the previous release 1.2.3"),
        ("an older version", {}, public_a, "1.10.0", 1, "not newer"),
        ("a pre-release of the same version", {"version": "1.2.3-rc.1"}, public_a, "1.2.3", 1, "not newer"),
        ("signed with a key the program does not carry", {"key": key_b}, public_a, None, 1,
         "signature was made with a different key"),
        ("the program's key is the secret key file", {}, secret_key_text, None, 1, "key is unusable"),
        ("the program's key is not Base64", {}, "RAVELIN_UPDATE_PUBLIC_KEY", None, 1, "key is unusable"),
        ("archive changed after signing", {"archive_edit": flip_last_byte}, public_a, None, 1,
         "signature does not match"),
        ("no entry for windows-x86_64", {"manifest_edit": drop_platform}, public_a, None, 1,
         "no entry for platform `windows-x86_64`"),
        ("manifest the program reads as invalid", {"manifest_edit": date_only}, public_a, None, 1,
         "yields no update offer"),
        ("an installer program beside the package", {"entries": [("setup.exe", b"MZ"), (PACKAGE, None)]},
         public_a, None, 1, "it holds: ravelin-1.2.3-x64.msi, setup.exe"),
        ("another package beside it", {"entries": [(PACKAGE, None), ("ravelin-old.msi", b"x")]}, public_a,
         None, 1, "as its only installer"),
        ("the package in a subfolder", {"entries": [("ravelin/" + PACKAGE, None)]}, public_a, None, 1,
         "it holds: no installer"),
        ("the extension in upper case", {"entries": [("RAVELIN-1.2.3-X64.MSI", None)]}, public_a, None, 1,
         "it holds: no installer"),
        ("other bytes under the package's name", {"entries": [(PACKAGE, b"not the package")]}, public_a, None, 1,
         "differs from"),
        ("an entry leaving the folder", {"entries": [(PACKAGE, None), ("../escaped.txt", b"x")]}, public_a, None,
         1, "would not unpack"),
        ("readme and notes beside the package", {"entries": [("LIESMICH.txt", b"x"), (PACKAGE, None),
                                                              ("docs/setup.exe.txt", b"y")]},
         public_a, None, 0, "installer ravelin-1.2.3-x64.msi"),
    ]
    failed = passed = 0
    for index, (name, options, program_key, previous, want_status, want_text) in enumerate(rows):
        options = dict(options)
        secret = options.pop("key", key_a)
        release = Release(os.path.join(args.work, f"row-{index}"), secret, **options)
        command = [args.tool, "--manifest", release.manifest, "--archive", release.archive,
                   "--installer", release.package, "--public-key", program_key]
        if previous:
            command += ["--previous-manifest", previous_manifest(args.work, previous)]
        ran = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = ran.stdout.decode("utf-8", "replace").strip()
        if ran.returncode == want_status and want_text in output:
            passed += 1
            print(f"ok   {name}: {output}")
        else:
            failed += 1
            print(f"FAIL {name}: status {ran.returncode} (want {want_status}), output {output!r} "
                  f"(want it to hold {want_text!r})")

    # The key alone, as make-release.sh checks it before building.
    for name, key, want_status, want_text in [
        ("key alone: a public key", public_a, 0, "key id"),
        ("key alone: the secret key file", secret_key_text, 1, "key is unusable"),
    ]:
        ran = subprocess.run([args.tool, "--public-key", key], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if ran.returncode == want_status and want_text.encode() in ran.stdout:
            passed += 1
            print(f"ok   {name}: {ran.stdout.decode().strip()}")
        else:
            failed += 1
            print(f"FAIL {name}: status {ran.returncode}, {ran.stdout!r}")

    # Usage errors are not verdicts on a release.
    ran = subprocess.run([args.tool, "--public-key", public_a, "--manifest", "x"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if ran.returncode == 2 and b"is missing" in ran.stdout:
        passed += 1
        print("ok   missing options: usage")
    else:
        failed += 1
        print(f"FAIL missing options: status {ran.returncode}, {ran.stdout!r}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
