#!/usr/bin/python3
"""The Windows Installer package installed, upgraded and uninstalled by Wine's msiexec, each scenario in
throw-away copies of one fresh Wine prefix.

    msi_wine_test.py BASE_PREFIX WORK_DIR OLD.msi BUILD.msi NEW.msi OLD_VERSION BUILD_VERSION NEW_VERSION
                     HELP_LINK ABOUT_LINK CONTACT

OLD, BUILD and NEW are packages of, say, 1.2.3, 1.2.3+2 and 1.3.0; NEW carries the Apps & features
values HELP_LINK, ABOUT_LINK and CONTACT. Every msiexec runs from a batch file, so that it gets its
command line exactly as an administrator types it, with /qn /norestart and a verbose log; its exit
code and log are what a refusal is judged by.

What Wine does differently from Windows, and how the scenarios deal with it:
- Wine's msiexec runs as an administrator, reads ALLUSERS=2 as "per machine" and ignores
  MSIINSTALLPERUSER, where Windows Installer makes a double-click (MSIINSTALLPERUSER=1) per user by
  setting ALLUSERS to "". The per-user scenarios therefore give ALLUSERS="" themselves: the package sees
  what Windows would hand it. The elevation prompt is not looked at.
- Wine's msiexec takes the next word as the value of PROPERTY="" unless it ends the line, so empty
  values come last.
- Wine logs no launch-condition text; a refusal is the exit code 1603, the LaunchConditions action
  ending with 0 and, in the log's property dump, the value that makes the condition false.
- Wine keeps no separate all-users Start menu and writes every Apps & features entry under HKLM.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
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
        self.runs = 0

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env)
        shutil.rmtree(self.path, ignore_errors=True)

    def run(self, *args, debug=None, timeout=300):
        """Runs a program in the prefix; its output is read from a file, because Wine's background
        processes keep the standard handles they inherited open after the program has ended. `debug`
        sets Wine's debug channels; a program still running after `timeout` seconds is left to the
        end of the prefix, and its output so far is returned with the status None."""
        env = dict(self.env, WINEDEBUG=debug) if debug else self.env
        with open(os.path.join(self.path, "output.txt"), "w+b") as out:
            try:
                result = subprocess.run([WINE_RUN, self.path, *args], env=env, stdout=out, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, timeout=timeout)
            except subprocess.TimeoutExpired:
                result = subprocess.CompletedProcess(args, None)
            out.seek(0)
            result.stdout = out.read().decode("utf-8", "replace").replace("\r\n", "\n")
        return result

    def msiexec(self, command, properties=""):
        """Runs `msiexec COMMAND /qn /norestart /l*v LOG PROPERTIES` from a batch file; returns the exit
        code (in full: a Linux exit status keeps only its low byte) and the log's text."""
        self.runs += 1
        log = os.path.join(self.path, f"msiexec-{self.runs}.log")
        code = os.path.join(self.path, f"msiexec-{self.runs}.code")
        batch = os.path.join(self.path, f"msiexec-{self.runs}.cmd")
        with open(batch, "w", newline="\r\n") as f:
            f.write("@echo off\n")
            f.write(f"msiexec {command} /qn /norestart /l*v {windows_path(log)} {properties}\n")
            f.write(f"echo %errorlevel%> {windows_path(code)}\n")
        self.run("cmd", "/c", windows_path(batch))
        try:
            with open(code) as f:
                status = int(f.read().strip())
        except (OSError, ValueError):
            status = None  # the batch file did not get as far: no exit code to judge
        text = ""
        if os.path.exists(log):
            with open(log, "rb") as f:
                text = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
        return status, text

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


def shortcut_app_id(msi):
    """The application user model id of the package's shortcut (its MsiShortcutProperty row)."""
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(["msiinfo", "export", os.path.abspath(msi), "MsiShortcutProperty"], capture_output=True,
                             text=True, cwd=scratch).stdout
    rows = [line.split("\t") for line in out.replace("\r\n", "\n").split("\n")[3:] if line]
    return {row[2]: row[3] for row in rows if len(row) == 4}.get("System.AppUserModel.ID")


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else None


POLICY = r"HKLM\SOFTWARE\Policies\MERVAK\Ravelin"
INSTALL_FAILURE = 1603


def property_dump(log):
    """{name: value} from the property dump at the end of an msiexec log."""
    found = {}
    for line in log.splitlines():
        if line.startswith("Property(S): ") and " = " in line:
            name, value = line[len("Property(S): "):].split(" = ", 1)
            found[name] = value
    return found


def main():
    base, work, old, build, new, old_version, build_version, new_version = sys.argv[1:9]
    help_link, about_link, contact = sys.argv[9:12]
    os.makedirs(work, exist_ok=True)
    packages = {name: windows_path(p) for name, p in (("old", old), ("build", build), ("new", new))}
    started = time.monotonic()

    def user_install_dir(p):
        return p.user_dir("AppData", "Local", "Programs", "Ravelin")

    def user_shortcut(p):
        return p.user_dir("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Ravelin.lnk")

    def machine_install_dir(p):
        return p.c("Program Files", "Ravelin")

    def succeeded(result, what):
        status, log = result
        check(status == 0 and "INSTALL. Return value 1." in log,
              f"{what}: exit code 0 and the log ends successfully (exit code {status})")

    def refused(result, evidence, what):
        """Refused by a launch condition: exit code 1603, the LaunchConditions action failing, and the
        property value that makes the condition false, as the log's dump shows it."""
        status, log = result
        check(status == INSTALL_FAILURE, f"{what}: exit code {INSTALL_FAILURE} (is {status})")
        check("LaunchConditions. Return value 0." in log, f"{what}: the log shows the launch conditions failing")
        dump = property_dump(log)
        check(evidence(dump), f"{what}: the log's properties show why")

    def nothing_installed(p, what):
        check(listing(user_install_dir(p)) is None and listing(machine_install_dir(p)) is None,
              f"{what}: no program folder")
        check(not os.path.exists(user_shortcut(p)), f"{what}: no shortcut")
        check(p.entries() == {}, f"{what}: no Apps & features entry")
        check(p.reg_tree(POLICY) == {}, f"{what}: no update policy")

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

    def product_code(key):
        return key.rsplit("\\", 1)[-1] if key else ""

    def policy_value(p):
        return p.reg_tree(POLICY).get("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\MERVAK\\Ravelin", {}).get("UpdatesEnabled")

    no_runtime = lambda dump: "WEBVIEW2_MACHINE_VERSION" not in dump and "WEBVIEW2_USER_VERSION" not in dump  # noqa: E731

    # 1: without the runtime's registry values (or with Microsoft's "not installed" value) nothing is
    # installed; the documented property skips the check.
    def scenario_refused():
        p = Prefix(base, os.path.join(work, "refused"))
        try:
            refused(p.msiexec(f"/i {packages['old']}"), no_runtime, "1: without the WebView2 Runtime")
            nothing_installed(p, "1: refused")
            p.reg_add("HKLM\\SOFTWARE\\" + WEBVIEW2_CLIENT, "pv", "0.0.0.0", "/reg:32")
            refused(p.msiexec(f"/i {packages['old']}"), lambda d: d.get("WEBVIEW2_MACHINE_VERSION") == "0.0.0.0",
                    "1: a runtime version 0.0.0.0 counts as missing")
            nothing_installed(p, "1: refused with 0.0.0.0")
            succeeded(p.msiexec(f"/i {packages['old']} SKIP_WEBVIEW2_CHECK=1", 'ALLUSERS=""'), "1: SKIP_WEBVIEW2_CHECK=1")
            installed(user_install_dir(p), old_version, "1: skipped check")
        finally:
            p.close()

    # 2, 3, 4, 6: one user's installation through its life; the runtime registered per user.
    def scenario_user():
        p = Prefix(base, os.path.join(work, "user"))
        try:
            p.reg_add("HKCU\\Software\\" + WEBVIEW2_CLIENT, "pv", "120.0.2210.91")
            succeeded(p.msiexec(f"/i {packages['old']}", 'ALLUSERS=""'), "2: a user install")
            installed(user_install_dir(p), old_version, "2")
            check(os.path.isfile(user_shortcut(p)), "2: the shortcut is in the user's Start menu")
            one_entry(p, old_version, "2")
            # The installed program, started once, sets the application id its shortcut carries. Wine's
            # setter is a stub that names the id on its "fixme" debug channel; the program then stops for
            # want of a WebView2 Runtime.
            wanted = shortcut_app_id(old)
            started_program = p.run(os.path.join(user_install_dir(p), "ravelin.exe"), debug="-all,fixme+shcore", timeout=120)
            set_ids = re.findall(r'SetCurrentProcessExplicitAppUserModelID L"([^"]*)"', started_program.stdout)
            check(wanted is not None and set_ids == [wanted],
                  f"2: the installed program sets the shortcut's application id {wanted!r} (sets {set_ids})")
            scope = p.reg_tree(r"HKCU\Software\MERVAK\Ravelin")
            check(any("InstallDir" in v for v in scope.values()) and p.reg_tree(r"HKLM\Software\MERVAK\Ravelin") == {},
                  "2: per user: the installation's values are the user's, no machine marker")

            succeeded(p.msiexec(f"/i {packages['build']}", 'ALLUSERS=""'), f"3: {build_version} over {old_version}")
            installed(user_install_dir(p), build_version, "3: build metadata")
            one_entry(p, build_version, "3: build metadata")
            succeeded(p.msiexec(f"/i {packages['new']}", 'ALLUSERS=""'), f"3: {new_version} upgrades {build_version}")
            installed(user_install_dir(p), new_version, "3: upgrade")
            key = one_entry(p, new_version, "3: upgrade")

            refused(p.msiexec(f"/i {packages['old']}", 'ALLUSERS=""'),
                    lambda d: d.get("WIX_DOWNGRADE_DETECTED") == product_code(key),
                    f"4: {old_version} over {new_version}")
            installed(user_install_dir(p), new_version, "4: the newer stays")
            check(p.entries().keys() == {key}, "4: the entry is unchanged")

            access = p.user_dir("AppData", "Roaming", "zelk-native", "reporting.dat")
            profile = p.user_dir("AppData", "Local", "de.mervak.zelk-native", "EBWebView", "Local State")
            log_file = p.user_dir("AppData", "Local", "de.mervak.zelk-native", "logs", "ravelin.log")
            for path, text in ((access, "c2VjcmV0"), (profile, "{}"), (log_file, "started")):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            status, _ = p.msiexec(f"/x {product_code(key)}", 'ALLUSERS=""')
            check(status == 0, f"6: uninstall succeeds (exit code {status})")
            check(listing(user_install_dir(p)) is None, "6: the program folder is gone")
            check(not os.path.exists(user_shortcut(p)), "6: the shortcut is gone")
            check(p.entries() == {}, "6: the Apps & features entry is gone")
            check(p.reg_tree(r"HKCU\Software\MERVAK\Ravelin") == {}, "6: the installation's registry values are gone")
            kept = [open(path).read() for path in (access, profile, log_file)]
            check(kept == ["c2VjcmV0", "{}", "started"], "6: the account file, the web view profile and the log stay")

            # The refusal above was the newer version's doing: with it gone, the same package installs.
            succeeded(p.msiexec(f"/i {packages['old']}", 'ALLUSERS=""'), f"4: {old_version} once nothing newer is there")
            installed(user_install_dir(p), old_version, "4: positive counterpart")
        finally:
            p.close()

    # 5: per machine with the updates switched off, as a deployment installs it; a package started
    # without properties (per user on Windows) finds that copy, upgrades it and makes no second one.
    def scenario_machine():
        p = Prefix(base, os.path.join(work, "machine"))
        try:
            p.reg_add("HKLM\\SOFTWARE\\" + WEBVIEW2_CLIENT, "pv", "120.0.2210.91", "/reg:32")
            succeeded(p.msiexec(f"/i {packages['old']} UPDATES=0", 'MSIINSTALLPERUSER=""'), "5: a per-machine install")
            installed(machine_install_dir(p), old_version, "5: per machine")
            check(listing(user_install_dir(p)) is None, "5: nothing in the user's folder")
            one_entry(p, old_version, "5: per machine")
            check(policy_value(p) == "0x0", f"5: UPDATES=0 writes the policy UpdatesEnabled = 0 (is {policy_value(p)!r})")

            p.reg_add("HKCU\\Software\\" + WEBVIEW2_CLIENT, "pv", "120.0.2210.91")
            succeeded(p.msiexec(f"/i {packages['build']} UPDATES=0", 'ALLUSERS=""'), "5: an upgrade started per user")
            installed(machine_install_dir(p), build_version, "5: the upgrade stays per machine")
            check(policy_value(p) == "0x0", "5: an upgrade with UPDATES=0 keeps the policy")
            succeeded(p.msiexec(f"/i {packages['new']}", 'ALLUSERS=""'), "5: a package without properties")
            installed(machine_install_dir(p), new_version, "5: it upgrades the machine's copy")
            check(listing(user_install_dir(p)) is None and p.reg_tree(r"HKCU\Software\MERVAK\Ravelin") == {},
                  "5: no second copy for the user")
            key = one_entry(p, new_version, "5: one copy")
            marker = p.reg_tree(r"HKLM\Software\MERVAK\Ravelin")
            check(any(v.get("InstallScope") == "machine" for v in marker.values()), "5: the machine marker is there")
            check(policy_value(p) is None, "5: an upgrade without UPDATES=0 removes the policy the package wrote")
            values = p.entries().get(key, {})
            arp = {name: values.get(name) for name in ("HelpLink", "URLInfoAbout", "Contact", "InstallLocation")}
            expected = {"HelpLink": help_link, "URLInfoAbout": about_link, "Contact": contact,
                        "InstallLocation": "C:\\Program Files\\Ravelin\\"}
            check(arp == expected, f"5: Apps & features shows {expected} (shows {arp})")
            status, _ = p.msiexec(f"/x {product_code(key)}")
            check(status == 0 and listing(machine_install_dir(p)) is None
                  and p.reg_tree(r"HKLM\Software\MERVAK\Ravelin") == {} and p.entries() == {},
                  "5: uninstall per machine removes the files, the marker and the entry")
        finally:
            p.close()

    # 7: UPDATES: without it or with 1 nothing is written, uninstall removes what 0 wrote; per user
    # or with another value it is refused rather than ignored.
    def scenario_policy():
        p = Prefix(base, os.path.join(work, "policy"))
        try:
            p.reg_add("HKLM\\SOFTWARE\\" + WEBVIEW2_CLIENT, "pv", "120.0.2210.91", "/reg:32")
            for properties, evidence, what in (
                ('UPDATES=0 ALLUSERS=""', lambda d: d.get("UPDATES") == "0" and "ALLUSERS" not in d, "UPDATES=0 per user"),
                ("UPDATES=no ALLUSERS=1", lambda d: d.get("UPDATES") == "no" and d.get("ALLUSERS") == "1", "UPDATES=no"),
            ):
                refused(p.msiexec(f"/i {packages['old']}", properties), evidence, f"7: {what}")
                nothing_installed(p, f"7: {what}")
            for properties, written in (("UPDATES=1 ALLUSERS=1", None), ("ALLUSERS=1", None), ("UPDATES=0 ALLUSERS=1", "0x0")):
                succeeded(p.msiexec(f"/i {packages['old']} {properties}"), f"7: {properties}")
                installed(machine_install_dir(p), old_version, f"7: {properties}")
                check(policy_value(p) == written, f"7: {properties}: the policy is {written!r} (is {policy_value(p)!r})")
                status, _ = p.msiexec(f"/x {packages['old']}")
                check(status == 0 and p.entries() == {} and p.reg_tree(POLICY) == {},
                      f"7: {properties}: uninstall leaves no policy (exit code {status})")
        finally:
            p.close()

    # 8: INSTALLDIR from the command line, in both scopes, kept by an upgrade that does not give it
    # (the self-update gives none).
    def scenario_folder(scope, properties):
        p = Prefix(base, os.path.join(work, "folder-" + scope))
        try:
            p.reg_add("HKLM\\SOFTWARE\\" + WEBVIEW2_CLIENT, "pv", "120.0.2210.91", "/reg:32")
            chosen = p.c("Plant Apps", "Ravelin")
            succeeded(p.msiexec(f'/i {packages["old"]} INSTALLDIR="C:\\Plant Apps\\Ravelin"', properties),
                      f"8: INSTALLDIR per {scope}")
            installed(chosen, old_version, f"8: INSTALLDIR per {scope}")
            check(listing(user_install_dir(p)) is None and listing(machine_install_dir(p)) is None,
                  f"8: per {scope}: nothing in the default folders")
            key = one_entry(p, old_version, f"8: per {scope}")
            where = p.entries().get(key, {}).get("InstallLocation")
            check(where == "C:\\Plant Apps\\Ravelin\\", f"8: per {scope}: Apps & features shows the folder ({where!r})")
            succeeded(p.msiexec(f"/i {packages['new']}", 'ALLUSERS=""'), f"8: per {scope}: the upgrade")
            installed(chosen, new_version, f"8: per {scope}: the upgrade stays in the chosen folder")
            check(listing(user_install_dir(p)) is None and listing(machine_install_dir(p)) is None,
                  f"8: per {scope}: the upgrade puts nothing in the default folders")
        finally:
            p.close()

    scenarios = [scenario_refused, scenario_user, scenario_machine, scenario_policy,
                 lambda: scenario_folder("user", 'ALLUSERS=""'),
                 lambda: scenario_folder("machine", 'MSIINSTALLPERUSER=""')]
    # Two at a time: each has its own prefix and Wine server, and most of the time goes to waiting.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for done in [pool.submit(scenario) for scenario in scenarios]:
            done.result()

    print(f"installer scenarios under Wine took {time.monotonic() - started:.0f} s")
    if failures:
        print(f"{len(failures)} installer check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
