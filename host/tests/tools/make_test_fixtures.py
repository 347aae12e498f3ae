#!/usr/bin/env python3
"""Makes the files that the account and updater tests read, with the real tools, before the tests run.

Usage: make_test_fixtures.py OUT_FOLDER

The tests run on Linux and, cross-built, under Wine, where no Linux program can be started; so what
the real `openssl`, `minisign` and `zip` tools make is made here, natively, and the tests of both
systems read it. A test that asks for something not listed here fails, naming what is missing.

  openssl.json     [{key, plain_hex, base64, pad, out_hex}]: `openssl enc -aes-256-cbc` with the
                   account file's key (SHA-256 of the key text) and zero IV, as the account file has it
  archives.json    [{tool, entries, file}]: ZIP archives, by the `zip` tool from [name, content]
                   pairs or by make_zip.py from its entry descriptions (hostile ones included)
  signatures.json  [{data, key, legacy, signature}]: `minisign -S` over data files, by key "a" or "b"
                   (public keys in minisign/a.pub and minisign/b.pub)
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_zip  # noqa: E402

SHIPPED_KEY = "Tq4wLmZ8nRb2XkPv"
TRUSTED_COMMENT = "ravelin 2.0.0 release\tbuild 17"

# ---- Account files: (key text, record) pairs, the record as bytes ---------------------------------


def block(head, fill, total=16):
    return head + bytes([fill]) * (total - len(head))


# Padded, Base64: what an account file holds.
ACCOUNT_RECORDS = [
    (key, record.encode() if isinstance(record, str) else record)
    for key, record in [
        *[(SHIPPED_KEY, r) for r in [
            "", "|", "1234567|abcdefg", "12345678|abcdefg", "123456789012345|abcdefghijklmno",
            "1234567890123456|abcdefghijklmno", "Anlage Müller|Pässwort 🔑✓", "kunde|geheim",
            "Anlage Müller|Pässwörter", "🏭|🔑🎉", "anlage-7|", "|geheim", "Anlage Müller|Pässwort 🔑",
            "a|b|c", "a||b", "||", "a|b|", "|pw", "kunde|", b"k\xff|geheim", "kundegeheim", "k|p",
            "Anlage Müller|geheim", "fremd|x",
        ]],
        ("", "kunde|geheim"),
        ("Schlüssel 🗝", "kunde|geheim"),
        ("k" * 300, "kunde|geheim"),
        ("another key text", "kunde|geheim"),
    ]
]

# Whole blocks encrypted without padding under the shipped key; `base64` as the account file has it.
ACCOUNT_BLOCKS = [
    (False, block(b"abcdefghijklmno", 0x01)),
    (False, block(b"abcdefghijk", 0x05)),
    (False, bytes([0x10]) * 16),
    (False, b"a" * 16 + bytes([0x10]) * 16),
    (False, block(b"abcdefghijklmno", 0x11, 32)),
    (False, block(b"abcdefghijklmno", 0x00)),
    (False, bytes([0x11]) * 16),
    (False, bytes([0xFF]) * 16),
    (False, b"abcdefghijklm\x02\x03\x03"),
    (False, b"abcdefghijklmn\x07\x02"),
    (True, b"kunde|geheim\0\0\0\0"),
]


def openssl_enc(data, key_text, *extra):
    key_hex = hashlib.sha256(key_text.encode()).hexdigest()
    return subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", key_hex, "-iv", "0" * 32, *extra],
                          input=data, capture_output=True, check=True).stdout


def account_files():
    rows = []
    for key, record in ACCOUNT_RECORDS:
        out = openssl_enc(record, key, "-base64", "-A")
        rows.append({"key": key, "plain_hex": record.hex(), "base64": True, "pad": True, "out_hex": out.hex()})
    for base64, blocks in ACCOUNT_BLOCKS:
        out = openssl_enc(blocks, SHIPPED_KEY, "-nopad", *(["-base64", "-A"] if base64 else []))
        rows.append({"key": SHIPPED_KEY, "plain_hex": blocks.hex(), "base64": base64, "pad": False,
                     "out_hex": out.hex()})
    return rows


# ---- Archives -------------------------------------------------------------------------------------

# The update flow's releases, zipped by the `zip` tool: [name, content] pairs.
ZIP_TOOL_ARCHIVES = [
    [["readme.txt", "read me"], ["Ravelin-setup.exe", "MZ installer"]],
    [["setup.exe", "MZ"]],
    [["setup.exe", "MZ installer"]],
    [["Ravelin_1.1.0_x64_en-US.msi", "MSI package"], ["notes.txt", "n"]],
    [["p.msi", "MSI"]],
    [["readme.txt", "r"], ["bin/setup.exe", "MZ"], ["Setup.MSI", "upper case"]],
    [["notes.txt", "n"], ["Ravelin.msi", "MSI package"]],
    [["Ravelin.msi", "MSI package"]],
    # Names outside ASCII and outside Windows-1252.
    [["docs/ü.txt", "u"], ["Größe Ω 日本.exe", "installer of Größe Ω 日本.exe"]],
    [["docs/ü.txt", "u"], ["Straße Ω.msi", "installer of Straße Ω.msi"]],
    # A folder named like an installer, before the installer.
    [["setup.exe/readme.txt", "r"], ["Ravelin.msi", "MSI"]],
    [["setup.msi/readme.txt", "r"], ["Ravelin.msi", "MSI"]],
]


def numbers(size):
    """The unpacking tests' large, compressible content: "i * 2654435761," for i = 0, 1, ... (32 bits)."""
    parts, length, i = [], 0, 0
    while length < size:
        part = f"{(i * 2654435761) & 0xFFFFFFFF},"
        parts.append(part)
        length += len(part)
        i += 1
    return "".join(parts)


def hex_of(raw):
    return raw.hex()


# An absolute name that would lead out of any unpacking folder.
ABSOLUTE_EVIL = "/tmp/ravelin-unpack-absolute-evil"

HOSTILE_ENTRIES = [
    {"name": "../evil"},
    {"name": "a/../../evil"},
    {"name": "./../evil"},
    {"name": "../evil/"},
    {"name": ABSOLUTE_EVIL},
    {"name": "a\\b"},
    {"name": "..\\evil"},
    {"name": "C:/evil"},
    {"name": "C:evil"},
    {"name": "file.txt:stream"},
    {"name": "/"},
    {"name": "a/."},
    {"name": "a/b/.."},
    {"raw_name_hex": hex_of(b"evil\0.exe")},
    {"raw_name_hex": hex_of(b"bad\xff\xfe.txt")},
    {"raw_name_hex": hex_of(b"bad\xc3(.txt"), "utf8_flag": True},
    {"raw_name_hex": hex_of(b"\xc0\xae\xc0\xae/evil")},
    {"name": "link", "data": "/etc", "mode": 0o120777},
    {"name": "link", "data": "..", "mode": 0o120755},
    # What Windows reads as another file than the name says.
    {"name": "CON"},
    {"name": "nul.txt"},
    {"name": "Aux.tar.gz"},
    {"name": "com1"},
    {"name": "LPT9.log"},
    {"name": "COM\u00b9"},
    {"name": "conout$"},
    {"name": "con .txt"},
    {"name": "docs/PRN/x.txt"},
    {"name": "setup.exe."},
    {"name": "setup.exe "},
    {"name": "folder./x.txt"},
    {"name": "..."},
    {"name": "FIRST.TXT"},
    {"name": "First.txt/x.txt"},
    {"name": "setup.exe/"},
    {"name": "setup.msi/x.txt"},
]


def make_zip_archives():
    """The entry lists handed to make_zip.py: the unpacking tests' and the dotted release."""
    big = numbers(1_500_000)
    other = "o" * 1_200_000
    other_with_marker = other + "the second entry's bytes, which will not match its check sum" + other
    letters = "".join(chr(ord("a") + i % 23) for i in range(3_000_000))
    lists = [
        [
            {"name": "setup.msi", "data": "package"},
            {"name": "d1/d2/deep.txt", "data": "deep"},
            {"name": "empty/"},
            {"name": "e/"},
            {"name": "e/inner.txt", "data": "inner"},
            {"name": "Grüße/Straße.txt", "data": "utf-8, flagged"},
            {"raw_name_hex": hex_of("café.txt".encode()), "data": "utf-8, not flagged"},
            {"name": "big.bin", "data": big},
            {"name": "stored.bin", "data": big[:200_000], "store": True},
            {"name": "same.txt", "data": "the first, longer version"},
            {"name": "same.txt", "data": "second"},
            {"name": "zero.txt"},
        ],
        [
            {"name": "docs/"},
            {"name": "docs/a/b.txt", "data": "deep"},
            {"name": "big.bin", "data": numbers(300_000)},
            {"name": "run", "data": "#!", "mode": 0o104755},
            {"name": "plain", "data": "p", "system": "dos"},
        ],
        [{"name": "x.msi", "data": "x"}],
        [{"name": "a.txt", "data": "a"}],
        [],
        *[[{"name": "run", "mode": mode}] for mode in
          [0o100755, 0o100700, 0o104755, 0o103775, 0o100666, 0o100444, 0o100640]],
        [{"name": "run", "system": "dos"}],
        *[[{"name": "first.txt", "data": "written before"}, {"data": "evil", **entry},
           {"name": "after.txt", "data": "never written"}] for entry in HOSTILE_ENTRIES],
        [
            {"name": "./setup.msi", "data": "package"},
            {"name": "./"},
            {"name": "a//b.txt", "data": "b"},
            {"name": "a/./c/../d.txt", "data": "d"},
            {"name": "x/../e.txt", "data": "e"},
            {"name": ".//f/"},
        ],
        [{"name": "x/"}, {"name": "x", "data": "file"}],
        [{"name": "x", "data": "file"}, {"name": "x/"}],
        [{"name": "x", "data": "file"}, {"name": "x/y", "data": "below a file"}],
        [{"name": "a.txt", "data": "content whose check sum will not match", "store": True}],
        [{"name": "a.txt", "data": "content whose check sum will not match"}],
        # Reading ahead of the writes: big entries, folders and an empty file in between.
        [
            {"name": "first.bin", "data": big},
            {"name": "d/"},
            {"name": "d/second.bin", "data": other_with_marker, "store": True},
            {"name": "empty", "data": ""},
            {"name": "d/third.bin", "data": big[:700_000], "store": True},
            {"name": "last.txt", "data": "last"},
        ],
        [{"name": "big.bin", "data": letters}, {"name": "after.bin", "data": letters}],
    ]
    return lists


# A release made by make_zip.py, signed like the zip tool's: its packer stored every name with "./".
DOTTED_RELEASE = [{"name": "./"}, {"name": "./Ravelin-setup.exe", "data": "MZ dotted"},
                  {"name": "./docs/readme.txt"}]


def index_form(entries):
    """Entries as archives.json holds them: a long content by its length and BLAKE2b-256 hash, so that
    each test reads a small index rather than megabytes (tools/made_fixtures.hpp does the same)."""
    out = []
    for entry in entries:
        if isinstance(entry, dict) and isinstance(entry.get("data"), str):
            raw = entry["data"].encode("utf-8")
            if len(raw) > LONG_CONTENT:
                entry = {**entry, "data": f"{len(raw)} bytes, BLAKE2b-256 {hashlib.blake2b(raw, digest_size=32).hexdigest()}"}
        out.append(entry)
    return out


LONG_CONTENT = 4096


def zip_with_tool(files, out):
    with tempfile.TemporaryDirectory(prefix="ravelin-zip-") as stage:
        for name, content in files:
            path = os.path.join(stage, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(content)
        subprocess.run(["zip", "-q", "-X", out, *[name for name, _ in files]], cwd=stage, check=True)


# ---- Signatures ---------------------------------------------------------------------------------


def minisign_keys(folder):
    for key in ("a", "b"):
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(folder, key + ".pub"), "-s",
                        os.path.join(folder, key + ".key")], check=True, stdout=subprocess.DEVNULL)


def sign(folder, key, data, out, legacy):
    subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", os.path.join(folder, key + ".key"),
                    "-m", data, "-x", out, "-t", TRUSTED_COMMENT], check=True, stdout=subprocess.DEVNULL)


def main():
    # One archive holds the same name twice on purpose.
    warnings.filterwarnings("ignore", "Duplicate name")
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = os.path.abspath(sys.argv[1])
    # Made whole in a fresh folder, then put in place: a test never sees half of it.
    work = out + ".new"
    shutil.rmtree(work, ignore_errors=True)
    for sub in ("archives", "minisign", "data"):
        os.makedirs(os.path.join(work, sub))

    def write_json(name, value):
        with open(os.path.join(work, name), "w", encoding="utf-8", newline="\n") as f:
            json.dump(value, f, ensure_ascii=False, indent=1)

    write_json("openssl.json", account_files())

    archives = []
    for files in ZIP_TOOL_ARCHIVES:
        name = f"archives/zip-{len(archives)}.zip"
        zip_with_tool(files, os.path.join(work, name))
        archives.append({"tool": "zip", "entries": files, "file": name})
    releases = [a["file"] for a in archives]
    for entries in make_zip_archives() + [DOTTED_RELEASE]:
        name = f"archives/make_zip-{len(archives)}.zip"
        make_zip.write_entries(os.path.join(work, name), entries)
        archives.append({"tool": "make_zip", "entries": index_form(entries), "file": name})
    releases.append(archives[-1]["file"])
    write_json("archives.json", archives)

    # What is signed: the update flow's releases, random bytes, nothing, and other text.
    rng = random.Random(7)
    data_files = {
        "data/random.bin": bytes(rng.getrandbits(8) for _ in range(300 * 1024 + 5)),
        "data/empty.bin": b"",
        "data/something-else.txt": b"something else",
    }
    for name, content in data_files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(content)
    keys = os.path.join(work, "minisign")
    minisign_keys(keys)
    signatures = []
    for data in list(data_files) + releases:
        for key, legacy in (("a", False), ("a", True), ("b", False)):
            sig = f"{data}.{key}{'.legacy' if legacy else ''}.minisig"
            sign(keys, key, os.path.join(work, data), os.path.join(work, sig), legacy)
            signatures.append({"data": data, "key": key, "legacy": legacy, "signature": sig})
    write_json("signatures.json", signatures)
    # The secret keys are not needed past this point.
    for key in ("a", "b"):
        os.remove(os.path.join(keys, key + ".key"))

    shutil.rmtree(out, ignore_errors=True)
    os.rename(work, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
