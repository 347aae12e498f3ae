#!/usr/bin/env python3
"""Writes ZIP archives for the unpacking tests and the update benchmark.

  make_zip.py entries OUT.zip < entries.json
      entries.json: a list of entries, each an object with
        name          entry name (text)
        raw_name_hex  entry name as raw bytes in hex instead (stored exactly, any bytes)
        utf8_flag     set general-purpose bit 11 (the UTF-8 flag) for a raw name
        data          content as text (default empty)
        mode          Unix mode, e.g. 33261 for 0o100755 (stored in the external attributes)
        system        "unix" (default) or "dos" (no Unix attributes at all)
        store         true to store rather than deflate

  make_zip.py random OUT.zip COUNT SIZE
      COUNT files "payload-<i>.bin" of SIZE incompressible bytes each, deflated, plus "setup.msi".
"""
import json
import os
import secrets
import string
import sys
import zipfile


def placeholder(length, taken):
    while True:
        candidate = "".join(secrets.choice(string.ascii_uppercase) for _ in range(length))
        if candidate not in taken:
            taken.add(candidate)
            return candidate


def write_entries(out, entries):
    raw_names = {}
    taken = set()
    with zipfile.ZipFile(out, "w") as archive:
        for entry in entries:
            if "raw_name_hex" in entry:
                raw = bytes.fromhex(entry["raw_name_hex"])
                if len(raw) < 6:
                    raise SystemExit("raw names need at least 6 bytes")
                name = placeholder(len(raw), taken)
                raw_names[name.encode("ascii")] = raw
            else:
                name = entry["name"]
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_STORED if entry.get("store") else zipfile.ZIP_DEFLATED
            if entry.get("system", "unix") == "dos":
                info.create_system = 0
                info.external_attr = 0x10 if name.endswith("/") else 0
            else:
                info.create_system = 3
                default = 0o40755 if name.endswith("/") else 0o100644
                info.external_attr = entry.get("mode", default) << 16
            if entry.get("utf8_flag"):
                info.flag_bits |= 0x800
            archive.writestr(info, entry.get("data", "").encode())
    if raw_names:
        with open(out, "rb") as f:
            blob = f.read()
        for stand_in, raw in raw_names.items():
            if blob.count(stand_in) != 2:  # local header and central directory
                raise SystemExit("placeholder not unique")
            blob = blob.replace(stand_in, raw)
        with open(out, "wb") as f:
            f.write(blob)


def write_random(out, count, size):
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for i in range(count):
            info = zipfile.ZipInfo(f"payload-{i}.bin", date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_DEFLATED
            with archive.open(info, "w", force_zip64=True) as f:
                left = size
                while left:
                    n = min(left, 1 << 20)
                    f.write(os.urandom(n))
                    left -= n
        archive.writestr("setup.msi", b"not really a package")


def main():
    mode, out = sys.argv[1], sys.argv[2]
    if mode == "entries":
        write_entries(out, json.load(sys.stdin))
    elif mode == "random":
        write_random(out, int(sys.argv[3]), int(sys.argv[4]))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
