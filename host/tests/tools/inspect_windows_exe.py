#!/usr/bin/env python3
"""Checks the identity of the built ravelin.exe from Linux, without running it.

GUI subsystem (no console), 64-bit, imports only Windows system DLLs (and at most WebView2Loader.dll)
and among them ShellExecuteExW,
the version block's strings and numbers, icon group 32512 with one PNG image per size of the icon set
(each the committed PNG byte for byte), and the manifest's Common-Controls 6.0.0.0 dependency.
Prints one line per check; exits 1 if any failed.

    inspect_windows_exe.py ravelin.exe --version 1.0.0 --icon-dir host/resources/icons
"""
import argparse
import pathlib
import re
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

ICON_SIZES = (16, 24, 32, 48, 64, 256)
ICON_GROUP_ID = 32512
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# DLLs that every Windows 10/11 installation has in System32. The WebView2 loader is the one DLL
# that may ship beside the program.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "shcore.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll",
    "winhttp.dll", "ws2_32.dll", "dwmapi.dll", "ntdll.dll", "secur32.dll", "imm32.dll", "wintrust.dll",
    "msi.dll",
}
ALLOWED_BESIDE = {"webview2loader.dll"}


class Report:
    def __init__(self):
        self.failures = 0

    def check(self, ok, what, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'} {what}{': ' + detail if detail else ''}")
        if not ok:
            self.failures += 1
        return ok


def resource_entries(pe, type_id):
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return []
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            return entry.directory.entries
    return []


def resource_data(pe, entry):
    """The data of the first language of a named/numbered resource entry."""
    lang = entry.directory.entries[0]
    rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
    return pe.get_data(rva, size)


def check_subsystem(pe, report):
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    report.check(subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
                 "GUI subsystem (no console window)", f"subsystem {subsystem}")
    report.check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "x64 program")


def check_imports(pe, report):
    names = sorted({imp.dll.decode().lower() for imp in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])})
    foreign = [n for n in names if n not in SYSTEM_DLLS and n not in ALLOWED_BESIDE
               and not n.startswith("api-ms-win-")]
    report.check(bool(names) and not foreign, "imports only Windows system DLLs",
                 ", ".join(names) + (f"; not allowed: {', '.join(foreign)}" if foreign else ""))
    # An installer asking for administrator rights starts only through the shell, which asks for consent.
    functions = {(imp.dll.decode().lower(), (entry.name or b"").decode())
                 for imp in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) for entry in imp.imports}
    report.check(("shell32.dll", "ShellExecuteExW") in functions, "imports ShellExecuteExW from shell32.dll")


def check_version(pe, report, version):
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for block in info:
            for table in getattr(block, "StringTable", []) or []:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, want in (("ProductName", "Ravelin"), ("FileDescription", "Ravelin"),
                      ("ProductVersion", version), ("FileVersion", version)):
        report.check(strings.get(key) == want, f'version string {key} = "{want}"', repr(strings.get(key)))
    build = re.search(r"\+(\d+)$", version)
    numbers = tuple(int(n) for n in re.match(r"(\d+)\.(\d+)\.(\d+)", version).groups()) + (
        int(build.group(1)) if build and int(build.group(1)) <= 65535 else 0,)
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if report.check(fixed is not None, "fixed version block present"):
        got = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
        report.check(got == numbers, "fixed file version", ".".join(map(str, got)))


def png_size(data):
    # IHDR is the first chunk: length, "IHDR", width, height (big-endian).
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def check_icon(pe, report, icon_dir):
    groups = {e.id: e for e in resource_entries(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])}
    if not report.check(ICON_GROUP_ID in groups, f"icon group {ICON_GROUP_ID}",
                        f"groups {sorted(k for k in groups if k is not None)}"):
        return
    icons = {e.id: e for e in resource_entries(pe, pefile.RESOURCE_TYPE["RT_ICON"])}
    group = resource_data(pe, groups[ICON_GROUP_ID])
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    report.check(kind == 1 and count == len(ICON_SIZES), "icon group holds six images", f"{count}")
    found = {}
    for i in range(count):
        # GRPICONDIRENTRY: width, height, colours, reserved, planes, bits, bytes, id
        width, height, _, _, _, _, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        data = resource_data(pe, icons[icon_id]) if icon_id in icons else b""
        dims = png_size(data)
        declared = (width or 256, height or 256)
        ok = dims is not None and dims == declared and len(data) == size
        report.check(ok, f"icon image {icon_id} is a PNG of {declared[0]} px",
                     "not PNG" if dims is None else f"{dims[0]}x{dims[1]}, {len(data)} bytes")
        if dims:
            found[dims[0]] = data
    report.check(sorted(found) == list(ICON_SIZES), "icon sizes 16, 24, 32, 48, 64, 256",
                 ", ".join(map(str, sorted(found))))
    if icon_dir:
        same = all(found.get(s) == (pathlib.Path(icon_dir) / f"ravelin-{s}.png").read_bytes()
                   for s in ICON_SIZES if s in found)
        report.check(same, "icon images are the icon set's PNG files unchanged", str(icon_dir))


def check_manifest(pe, report):
    manifests = resource_entries(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    if not report.check(len(manifests) == 1 and manifests[0].id == 1, "one application manifest (id 1)",
                        f"{len(manifests)} found"):
        return
    text = resource_data(pe, manifests[0])
    try:
        doc = ET.fromstring(text)
    except ET.ParseError as e:
        report.check(False, "manifest is well-formed XML", str(e))
        return
    asm = "{urn:schemas-microsoft-com:asm.v1}"
    wanted = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
              "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}
    deps = [d.attrib for d in doc.iter(f"{asm}assemblyIdentity")
            if d.attrib.get("name") == "Microsoft.Windows.Common-Controls"]
    report.check(any(all(d.get(k) == v for k, v in wanted.items()) for d in deps),
                 "manifest depends on Common-Controls 6.0.0.0", repr(deps))
    awareness = [e.text for e in doc.iter() if e.tag.endswith("}dpiAwareness")]
    report.check(bool(awareness) and awareness[0].replace(" ", "").startswith("PerMonitorV2"),
                 "manifest declares per-monitor v2 scaling", repr(awareness))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--version", required=True)
    parser.add_argument("--icon-dir")
    args = parser.parse_args()
    report = Report()
    try:
        pe = pefile.PE(args.exe)
    except (OSError, pefile.PEFormatError) as e:
        report.check(False, f"{args.exe} is a PE file", str(e))
        return 1
    check_subsystem(pe, report)
    check_imports(pe, report)
    check_version(pe, report, args.version)
    check_icon(pe, report, args.icon_dir)
    check_manifest(pe, report)
    print(f"{args.exe}: {report.failures} failed check(s)")
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main())
