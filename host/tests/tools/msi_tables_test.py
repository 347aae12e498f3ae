#!/usr/bin/python3
"""The Windows Installer package read from Linux with msiinfo: what its tables and summary say.

    msi_tables_test.py PACKAGE VERSION OTHER_PACKAGE

PACKAGE is made for VERSION (its package version is VERSION without build metadata); OTHER_PACKAGE is
another build of the same source, for what must stay the same across builds and what must not.
"""
import os
import re
import subprocess
import sys
import tempfile

UPGRADE_CODE = "{BE08972F-5BA8-4526-AF63-5B4656A59DF1}"
WEBVIEW2_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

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


def sequence(msi, name):
    return {row["Action"]: int(row["Sequence"]) for row in table(msi, name)}


def summary(msi):
    out = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True, text=True).stdout
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


def main():
    msi, version, other = sys.argv[1:4]
    msi_version = version.split("+")[0]

    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    expected = {
        "ProductName": "Ravelin",
        "Manufacturer": "MERVAK",
        "ProductVersion": msi_version,
        "UpgradeCode": UPGRADE_CODE,
        "ARPNOMODIFY": "1",
        "ARPNOREPAIR": "1",
        "ARPPRODUCTICON": "ravelin.ico",
    }
    for name, value in expected.items():
        check(properties.get(name) == value, f"property {name} = {value!r} (is {properties.get(name)!r})")
    # No scope in the package itself: per user unless ALLUSERS=1 is given or a machine install is found.
    check("ALLUSERS" not in properties, "no ALLUSERS property in the package")
    secure = properties.get("SecureCustomProperties", "").split(";")
    for name in ("SKIP_WEBVIEW2_CHECK", "RAVELIN_MACHINE_SCOPE", "WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"):
        check(name in secure, f"{name} reaches the elevated installation (SecureCustomProperties)")

    info = summary(msi)
    check(info.get("Template") == "x64;1033", f"summary template x64;1033 (is {info.get('Template')!r})")
    # Word count 10: compressed (2) and no elevation needed (8), so a user installs without a UAC prompt.
    words = re.match(r"(\d+)", info.get("Source", ""))
    check(words is not None and int(words.group(1)) == 10, f"summary word count 10 (is {info.get('Source')!r})")

    files = {row["FileName"].split("|")[-1]: row for row in table(msi, "File")}
    check(sorted(files) == sorted(["ravelin.exe", "WebView2Loader.dll", "THIRD-PARTY-NOTICES.txt"]),
          f"files are ravelin.exe, WebView2Loader.dll, THIRD-PARTY-NOTICES.txt (are {sorted(files)})")
    check(files.get("ravelin.exe", {}).get("Version") == msi_version + ".0",
          f"ravelin.exe's file version is {msi_version}.0, as in its version block")
    for row in table(msi, "File"):
        short = row["FileName"].split("|")[0]
        check(re.fullmatch(r"[^.\s]{1,8}(\.[^.\s]{1,3})?", short) is not None,
              f"{row['FileName']} has a valid short name")

    components = {row["Component"]: row for row in table(msi, "Component")}
    check(components.get("MachineScope", {}).get("Condition") == "ALLUSERS = 1",
          "the machine-scope marker is written only per machine")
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

    directories = {row["Directory"]: row for row in table(msi, "Directory")}
    install_dir = directories.get("INSTALLDIR", {})
    parent = directories.get(install_dir.get("Directory_Parent", ""), {})
    check(install_dir.get("DefaultDir") == "Ravelin" and parent.get("DefaultDir") == "Programs"
          and parent.get("Directory_Parent") == "LocalAppDataFolder",
          r"per user into %LOCALAPPDATA%\Programs\Ravelin")
    actions = {row["Action"]: row for row in table(msi, "CustomAction")}
    program_files = actions.get("UseProgramFiles", {})
    check(int(program_files.get("Type", "0")) & 0x3F == 51 and program_files.get("Source") == "INSTALLDIR"
          and program_files.get("Target") == "[ProgramFiles64Folder]Ravelin\\",
          r"per machine into %ProgramFiles%\Ravelin")
    machine = actions.get("UseExistingMachineScope", {})
    check(int(machine.get("Type", "0")) & 0x3F == 51 and machine.get("Source") == "ALLUSERS"
          and machine.get("Target") == "1", "an existing machine installation sets ALLUSERS=1")

    for name in ("InstallUISequence", "InstallExecuteSequence"):
        order = sequence(msi, name)
        conditions = {row["Action"]: row["Condition"] for row in table(msi, name)}
        check(order["AppSearch"] < order["UseExistingMachineScope"] < order["FindRelatedProducts"]
              < order["LaunchConditions"],
              f"{name}: AppSearch, then the scope, then FindRelatedProducts, then LaunchConditions")
        check(order["UseExistingMachineScope"] < order["UseProgramFiles"] < order["CostFinalize"],
              f"{name}: the directory of the scope is set before CostFinalize")
        check(conditions.get("UseExistingMachineScope") == "RAVELIN_MACHINE_SCOPE"
              and conditions.get("UseProgramFiles") == "ALLUSERS = 1", f"{name}: conditions of the scope actions")
    execute = sequence(msi, "InstallExecuteSequence")
    check(execute["InstallValidate"] < execute["RemoveExistingProducts"] < execute["InstallInitialize"],
          "the old product is removed before the new one is installed")

    locators = {row["Signature_"]: row for row in table(msi, "RegLocator")}
    searches = {row["Property"]: locators.get(row["Signature_"], {}) for row in table(msi, "AppSearch")}
    # Root 2 = HKLM, 1 = HKCU; type 2 = raw value, +16 = the 64-bit registry view.
    wanted = {
        "WEBVIEW2_MACHINE_VERSION": ("2", "SOFTWARE\\" + WEBVIEW2_CLIENT, "pv", "2"),
        "WEBVIEW2_USER_VERSION": ("1", "Software\\" + WEBVIEW2_CLIENT, "pv", "2"),
        "RAVELIN_MACHINE_SCOPE": ("2", "Software\\MERVAK\\Ravelin", "InstallScope", "18"),
    }
    for prop, (root, key, name, kind) in wanted.items():
        row = searches.get(prop, {})
        got = (row.get("Root"), row.get("Key"), row.get("Name"), row.get("Type"))
        check(got == (root, key, name, kind), f"{prop} is searched at {wanted[prop]} (is {got})")
    machine_marker = [r for r in table(msi, "Registry") if r["Component_"] == "MachineScope"]
    check(len(machine_marker) == 1 and machine_marker[0]["Root"] == "2"
          and machine_marker[0]["Key"] == "Software\\MERVAK\\Ravelin" and machine_marker[0]["Name"] == "InstallScope",
          "the marker the search finds is the one the machine-scope component writes")

    # The installation's own values follow its scope (HKMU: root -1); the file keys of the shortcut
    # component and the folder component sit there.
    by_scope = {r["Name"]: r["Root"] for r in table(msi, "Registry") if r["Component_"] != "MachineScope"}
    check(by_scope == {"InstallDir": "-1", "StartMenuShortcut": "-1"},
          f"the other registry values go to the installation's scope (are {by_scope})")

    conditions = {row["Condition"]: row["Description"] for row in table(msi, "LaunchCondition")}
    runtime = [c for c, text in conditions.items() if "Microsoft Edge WebView2 Runtime" in text]
    check(len(runtime) == 1, "a launch condition names the Microsoft Edge WebView2 Runtime")
    if runtime:
        check("https://developer.microsoft.com/microsoft-edge/webview2/" in conditions[runtime[0]],
              "its message says where to get the runtime")
        for part in ("Installed", "SKIP_WEBVIEW2_CHECK", "WEBVIEW2_MACHINE_VERSION", "WEBVIEW2_USER_VERSION",
                     '"0.0.0.0"'):
            check(part in runtime[0], f"the runtime condition uses {part}")
    check(conditions.get("NOT WIX_DOWNGRADE_DETECTED", "").startswith("A newer version of Ravelin is already installed"),
          "a downgrade is refused with a message")

    upgrades = {row["ActionProperty"]: row for row in table(msi, "Upgrade")}
    replace = upgrades.get("WIX_UPGRADE_DETECTED", {})
    # 1 = migrate features, 512 = the maximum included (the same version is replaced), 2 = only detect.
    check(replace.get("UpgradeCode") == UPGRADE_CODE and replace.get("VersionMin") == ""
          and replace.get("VersionMax") == msi_version and replace.get("Attributes") == "513",
          f"every version up to and including {msi_version} is replaced (row {replace})")
    newer = upgrades.get("WIX_DOWNGRADE_DETECTED", {})
    check(newer.get("UpgradeCode") == UPGRADE_CODE and newer.get("VersionMin") == msi_version
          and newer.get("VersionMax") == "" and newer.get("Attributes") == "2",
          f"versions above {msi_version} are only detected (row {newer})")

    shortcuts = table(msi, "Shortcut")
    check(len(shortcuts) == 1, "one shortcut")
    if shortcuts:
        s = shortcuts[0]
        check(s["Directory_"] == "ProgramMenuFolder" and s["Name"] == "Ravelin"
              and s["Target"] == "[INSTALLDIR]ravelin.exe" and s["Icon_"] == "ravelin.ico",
              "shortcut \"Ravelin\" in the Start menu to ravelin.exe with the program icon")
        props = [r for r in table(msi, "MsiShortcutProperty") if r["Shortcut_"] == s["Shortcut"]]
        check([(r["PropertyKey"], r["PropVariantValue"]) for r in props]
              == [("System.AppUserModel.ID", "de.mervak.zelk-native")],
              "the shortcut's application user model id is de.mervak.zelk-native")
    icons = [row["Name"] for row in table(msi, "Icon")]
    check(icons == ["ravelin.ico"], "the program icon is the package's icon")

    if failures:
        print(f"{len(failures)} table check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
