#!/usr/bin/python3
"""The Windows Installer package read from Linux with msiinfo: what Windows acts on and Wine's msiexec
does not (msi_wine_test.py installs the package and proves the rest by behaviour): the summary's word
count and platform, the single-package properties, the secure properties, the 64-bit components, GUIDs
across builds, short file names, the texts of the launch conditions, the shortcut's application id and
the Apps & features icon and links.

    msi_tables_test.py PACKAGE VERSION OTHER_PACKAGE

PACKAGE is made for VERSION (its package version is VERSION without build metadata); OTHER_PACKAGE is
another build of the same source, for what must stay the same across builds and what must not.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
UPGRADE_CODE = "{BE08972F-5BA8-4526-AF63-5B4656A59DF1}"

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def table(msi, name):
    """Rows of one table as dicts by column name (msiinfo's export: names, types, keys, then rows)."""
    # msiinfo writes the streams of binary columns (the Icon table's) as files below the current folder.
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(["msiinfo", "export", os.path.abspath(msi), name], check=True, capture_output=True,
                             text=True, cwd=scratch).stdout
    lines = out.split("\r\n") if "\r\n" in out else out.split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def summary(msi):
    out = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True, text=True).stdout
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


def program_identifier():
    """The application id the program sets at start (its built-in identifier)."""
    path = os.path.join(ROOT, "host", "src", "settings", "build_values.cpp.in")
    with open(path) as f:
        found = re.search(r'v\.identifier = "([^"]+)";', f.read())
    return found.group(1) if found else None


def main():
    msi, version, other = sys.argv[1:4]
    msi_version = version.split("+")[0]

    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    expected = {
        "ProductName": "Ravelin",
        "Manufacturer": "MERVAK",
        "ProductVersion": msi_version,
        "UpgradeCode": UPGRADE_CODE,
        # One package for both scopes: per user unless MSIINSTALLPERUSER="" or ALLUSERS=1 is given.
        # Wine's msiexec ignores MSIINSTALLPERUSER, so only the table shows it.
        "ALLUSERS": "2",
        "MSIINSTALLPERUSER": "1",
        "ARPNOMODIFY": "1",
        "ARPNOREPAIR": "1",
        "ARPPRODUCTICON": "ravelin.ico",
    }
    for name, value in expected.items():
        check(properties.get(name) == value, f"property {name} = {value!r} (is {properties.get(name)!r})")
    for name in ("ARPHELPLINK", "ARPURLINFOABOUT"):
        check(re.fullmatch(r"https://\S+", properties.get(name, "")) is not None,
              f"Apps & features link {name} is an https address (is {properties.get(name)!r})")
    check(properties.get("ARPCONTACT", "").strip() != "", "Apps & features has a contact (ARPCONTACT)")
    # Properties set on the command line or found by a search reach the elevated installation only
    # when they are listed; Wine runs everything in one process and never shows a missing one.
    secure = properties.get("SecureCustomProperties", "").split(";")
    for name in ("UPDATES", "INSTALLDIR", "SKIP_WEBVIEW2_CHECK", "RAVELIN_MACHINE_SCOPE", "RAVELIN_MACHINE_INSTALLDIR",
                 "RAVELIN_USER_INSTALLDIR", "WEBVIEW2_MACHINE_VERSION", "WEBVIEW2_USER_VERSION",
                 "WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"):
        check(name in secure, f"{name} reaches the elevated installation (SecureCustomProperties)")

    info = summary(msi)
    check(info.get("Template") == "x64;1033", f"summary template x64;1033 (is {info.get('Template')!r})")
    # Word count 2: compressed, and elevation not waived (bit 8 clear), so that an installation per
    # machine asks for it; per user MSIINSTALLPERUSER=1 keeps the prompt away.
    words = re.match(r"(\d+)", info.get("Source", ""))
    check(words is not None and int(words.group(1)) == 2, f"summary word count 2 (is {info.get('Source')!r})")

    files = {row["FileName"].split("|")[-1]: row for row in table(msi, "File")}
    build = re.search(r"\+(\d+)$", version)
    file_version = msi_version + "." + (build.group(1) if build and int(build.group(1)) <= 65535 else "0")
    check(files.get("ravelin.exe", {}).get("Version") == file_version,
          f"ravelin.exe's file version is {file_version}, as in its version block")
    for row in table(msi, "File"):
        short = row["FileName"].split("|")[0]
        check(re.fullmatch(r"[^.\s]{1,8}(\.[^.\s]{1,3})?", short) is not None,
              f"{row['FileName']} has a valid short name")

    components = {row["Component"]: row for row in table(msi, "Component")}
    for row in components.values():
        check(int(row["Attributes"]) & 256 == 256, f"component {row['Component']} is 64-bit")
    other_components = {row["Component"]: row["ComponentId"] for row in table(other, "Component")}
    check({name: row["ComponentId"] for name, row in components.items()} == other_components,
          "component GUIDs are the same in both builds")
    other_properties = {row["Property"]: row["Value"] for row in table(other, "Property")}
    check(other_properties.get("UpgradeCode") == UPGRADE_CODE, "the other build has the same upgrade code")
    check(re.fullmatch(r"\{[0-9A-F-]{36}\}", properties.get("ProductCode", "")) is not None
          and properties.get("ProductCode") != other_properties.get("ProductCode"),
          "each build has its own product code")

    # The old product goes before the new one is installed (Wine ends with the same files either way).
    execute = {row["Action"]: int(row["Sequence"]) for row in table(msi, "InstallExecuteSequence")}
    check(execute["InstallValidate"] < execute["RemoveExistingProducts"] < execute["InstallInitialize"],
          "the old product is removed before the new one is installed")

    # The texts Windows shows when a launch condition fails (Wine logs none of them).
    texts = [row["Description"] for row in table(msi, "LaunchCondition")]
    for start, needs in (
        ("Ravelin needs the Microsoft Edge WebView2 Runtime", "https://developer.microsoft.com/microsoft-edge/webview2/"),
        ("A newer version of Ravelin is already installed", "nothing was changed"),
        ("UPDATES=0 switches the updates off for the whole computer", 'MSIINSTALLPERUSER=""'),
    ):
        found = [text for text in texts if text.startswith(start)]
        check(len(found) == 1 and needs in found[0], f"a launch condition says \"{start}...\" with {needs!r}")

    # The taskbar groups the running program with its Start-menu shortcut by the shortcut's
    # application id (msi_wine_test.py checks the id the installed program sets).
    shortcuts = table(msi, "Shortcut")
    check(len(shortcuts) == 1, "one shortcut")
    identifier = program_identifier()
    if shortcuts:
        props = [r for r in table(msi, "MsiShortcutProperty") if r["Shortcut_"] == shortcuts[0]["Shortcut"]]
        check([(r["PropertyKey"], r["PropVariantValue"]) for r in props] == [("System.AppUserModel.ID", identifier)],
              f"the shortcut's application user model id is the program's identifier {identifier!r}")
    icons = [row["Name"] for row in table(msi, "Icon")]
    check(icons == ["ravelin.ico"], "the program icon is the package's icon (Apps & features)")

    if failures:
        print(f"{len(failures)} table check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
