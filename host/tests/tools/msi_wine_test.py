#!/usr/bin/python3
"""The Windows Installer package installed, upgraded and uninstalled by Wine's msiexec, each scenario in
throw-away copies of one fresh Wine prefix.

    msi_wine_test.py BASE_PREFIX WORK_DIR OLD.msi BUILD.msi NEW.msi OLD_VERSION BUILD_VERSION NEW_VERSION

OLD, BUILD and NEW are packages of, say, 1.2.3, 1.2.3+2 and 1.3.0. Wine's msiexec runs as an
administrator and keeps no separate all-users Start menu, so what differs there on Windows (the
elevation an installation per machine needs, the all-users shortcut) is not looked at here.
"""
import os
import shutil
import subprocess
import sys
import time

import pefile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
WEBVIEW2_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
PROGRAM_FILES = ["THIRD-PARTY-NOTICES.txt", "WebView2Loader.dll", "ravelin.exe"]
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A throw-away copy of the base prefix, with a persistent Wine server while it is used."""

    def __init__(self, base, path):
        path = os.path.abspath(path)
        shutil.rmtree(path, ignore_errors=True)
        shutil.copytree(base, path, symlinks=True)
        self.path = path
        self.env = dict(os.environ, WINEPREFIX=path, WINEDEBUG="-all", RAVELIN_WINE_RAW_STDOUT="1")
        self.env.pop("DISPLAY", None)
        subprocess.run([WINESERVER, "-p"], env=self.env, check=True)
        user = [d for d in os.listdir(os.path.join(path, "drive_c", "users")) if d not in ("Public", "public")]
        self.user = os.path.join(path, "drive_c", "users", user[0])

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env)
        shutil.rmtree(self.path, ignore_errors=True)

    def run(self, *args):
        """Runs a program in the prefix; its output is read from a file, because Wine's background
        processes keep the standard handles they inherited open after the program has ended."""
        with open(os.path.join(self.path, "output.txt"), "w+b") as out:
            result = subprocess.run([WINE_RUN, self.path, *args], env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, timeout=300)
            out.seek(0)
            result.stdout = out.read().decode("utf-8", "replace").replace("\r\n", "\n")
        return result

    def msiexec(self, *args):
        return self.run("msiexec", *args, "/qn").returncode

    def reg_add(self, key, name, value, *view):
        result = self.run("reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, *view, "/f")
        assert result.returncode == 0, result.stdout

    def reg_tree(self, key):
        """{subkey path: {value name: value text}} under `key` ({} when it is not there)."""
        result = self.run("reg", "query", key, "/s")
        tree, current = {}, None
        for line in result.stdout.splitlines():
            if line.startswith("HKEY_"):
                current = tree.setdefault(line.strip(), {})
            elif current is not None and line.startswith("    "):
                parts = line.strip().split(None, 2)
                if len(parts) >= 2 and parts[1].startswith("REG_"):
                    current[parts[0]] = parts[2] if len(parts) == 3 else ""
        return tree

    def entries(self):
        """Apps & features entries named Ravelin, in either registry root."""
        found = {}
        for root in ("HKLM", "HKCU"):
            for key, values in self.reg_tree(root + "\\" + UNINSTALL).items():
                if values.get("DisplayName") == "Ravelin":
                    found[key] = values
        return found

    def c(self, *parts):
        return os.path.join(self.path, "drive_c", *parts)

    def user_dir(self, *parts):
        return os.path.join(self.user, *parts)


def product_version(exe):
    try:
        pe = pefile.PE(exe, fast_load=True)
    except pefile.PEFormatError:
        return None
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                value = table.entries.get(b"ProductVersion")
                if value is not None:
                    return value.decode()
    return None


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else None


def main():
    base, work, old, build, new, old_version, build_version, new_version = sys.argv[1:9]
    os.makedirs(work, exist_ok=True)
    packages = {name: windows_path(p) for name, p in (("old", old), ("build", build), ("new", new))}
    started = time.monotonic()

    def user_install_dir(p):
        return p.user_dir("AppData", "Local", "Programs", "Ravelin")

    def user_shortcut(p):
        return p.user_dir("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Ravelin.lnk")

    def machine_install_dir(p):
        return p.c("Program Files", "Ravelin")

    def nothing_installed(p, what):
        check(listing(user_install_dir(p)) is None and listing(machine_install_dir(p)) is None,
              f"{what}: no program folder")
        check(not os.path.exists(user_shortcut(p)), f"{what}: no shortcut")
        check(p.entries() == {}, f"{what}: no Apps & features entry")

    def one_entry(p, version, what):
        entries = p.entries()
        check(len(entries) == 1, f"{what}: exactly one Apps & features entry (are {list(entries)})")
        values = next(iter(entries.values()), {})
        check(values.get("DisplayVersion") == version.split("+")[0] and values.get("Publisher") == "MERVAK",
              f"{what}: entry shows version {version.split('+')[0]} by MERVAK ({values.get('DisplayVersion')!r})")
        check(values.get("NoModify") == "0x1" and values.get("NoRepair") == "0x1",
              f"{what}: entry offers uninstall only")
        return next(iter(entries), None)

    def installed(folder, version, what):
        check(listing(folder) == PROGRAM_FILES, f"{what}: {folder} holds exactly {PROGRAM_FILES} (holds {listing(folder)})")
        exe = os.path.join(folder, "ravelin.exe")
        got = product_version(exe) if os.path.isfile(exe) else None
        check(got == version, f"{what}: the installed ravelin.exe is version {version} (is {got!r})")

    # 1: without the runtime's registry values (or with Microsoft's "not installed" value) nothing is
    # installed; the documented property skips the check.
    p = Prefix(base, os.path.join(work, "refused"))
    try:
        check(p.msiexec("/i", packages["old"]) != 0, "1: without the WebView2 Runtime the install is refused")
        nothing_installed(p, "1: refused")
        p.reg_add("HKLM\\SOFTWARE\\" + WEBVIEW2_CLIENT, "pv", "0.0.0.0", "/reg:32")
        check(p.msiexec("/i", packages["old"]) != 0, "1: a runtime version 0.0.0.0 counts as missing")
        nothing_installed(p, "1: refused with 0.0.0.0")
        check(p.msiexec("/i", packages["old"], "SKIP_WEBVIEW2_CHECK=1") == 0, "1: SKIP_WEBVIEW2_CHECK=1 installs")
        installed(user_install_dir(p), old_version, "1: skipped check")
    finally:
        p.close()

    # 2, 3, 4, 6: one user's installation through its life; the runtime registered per user.
    p = Prefix(base, os.path.join(work, "user"))
    try:
        p.reg_add("HKCU\\Software\\" + WEBVIEW2_CLIENT, "pv", "120.0.2210.91")
        check(p.msiexec("/i", packages["old"]) == 0, "2: a user install succeeds")
        installed(user_install_dir(p), old_version, "2")
        check(os.path.isfile(user_shortcut(p)), "2: the shortcut is in the user's Start menu")
        one_entry(p, old_version, "2")
        scope = p.reg_tree(r"HKCU\Software\MERVAK\Ravelin")
        check(any("InstallDir" in v for v in scope.values()) and p.reg_tree(r"HKLM\Software\MERVAK\Ravelin") == {},
              "2: per user: the installation's values are the user's, no machine marker")

        check(p.msiexec("/i", packages["build"]) == 0, f"3: {build_version} installs over {old_version}")
        installed(user_install_dir(p), build_version, "3: build metadata")
        one_entry(p, build_version, "3: build metadata")
        check(p.msiexec("/i", packages["new"]) == 0, f"3: {new_version} upgrades {build_version}")
        installed(user_install_dir(p), new_version, "3: upgrade")
        key = one_entry(p, new_version, "3: upgrade")

        check(p.msiexec("/i", packages["old"]) != 0, f"4: {old_version} over {new_version} is refused")
        installed(user_install_dir(p), new_version, "4: the newer stays")
        check(p.entries().keys() == {key}, "4: the entry is unchanged")

        access = p.user_dir("AppData", "Roaming", "zelk-native", "reporting.dat")
        profile = p.user_dir("AppData", "Local", "de.mervak.zelk-native", "EBWebView", "Local State")
        for path, text in ((access, "c2VjcmV0"), (profile, "{}")):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        product_code = key.rsplit("\\", 1)[-1] if key else ""
        check(p.msiexec("/x", product_code) == 0, "6: uninstall succeeds")
        check(listing(user_install_dir(p)) is None, "6: the program folder is gone")
        check(not os.path.exists(user_shortcut(p)), "6: the shortcut is gone")
        check(p.entries() == {}, "6: the Apps & features entry is gone")
        check(p.reg_tree(r"HKCU\Software\MERVAK\Ravelin") == {}, "6: the installation's registry values are gone")
        check(open(access).read() == "c2VjcmV0" and open(profile).read() == "{}",
              "6: the access data and the web view profile stay")
    finally:
        p.close()

    # 5: per machine, and a later package without properties stays there; the runtime per machine.
    p = Prefix(base, os.path.join(work, "machine"))
    try:
        p.reg_add("HKLM\\SOFTWARE\\" + WEBVIEW2_CLIENT, "pv", "120.0.2210.91", "/reg:32")
        check(p.msiexec("/i", packages["old"], "ALLUSERS=1") == 0, "5: a per-machine install succeeds")
        installed(machine_install_dir(p), old_version, "5: per machine")
        check(listing(user_install_dir(p)) is None, "5: nothing in the user's folder")
        one_entry(p, old_version, "5: per machine")
        check(p.msiexec("/i", packages["new"]) == 0, "5: the upgrade without properties succeeds")
        installed(machine_install_dir(p), new_version, "5: the upgrade stays per machine")
        check(listing(user_install_dir(p)) is None, "5: no second copy in the user's folder")
        one_entry(p, new_version, "5: upgrade")
        marker = p.reg_tree(r"HKLM\Software\MERVAK\Ravelin")
        check(any(v.get("InstallScope") == "machine" for v in marker.values()), "5: the machine marker is there")
        check(p.msiexec("/x", next(iter(p.entries()), "").rsplit("\\", 1)[-1]) == 0
              and listing(machine_install_dir(p)) is None and p.reg_tree(r"HKLM\Software\MERVAK\Ravelin") == {},
              "5: uninstall per machine removes the files and the marker")
    finally:
        p.close()

    print(f"installer scenarios under Wine took {time.monotonic() - started:.0f} s")
    if failures:
        print(f"{len(failures)} installer check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
