"""Update releases for the e2e update server: a ZIP with an installer stand-in, signed with the
build's minisign secret key, and the manifest that offers it."""
import base64
import json
import os
import shlex
import subprocess


def make_release(folder, secret_key, marker, tamper=False):
    """Builds update.zip holding "setup.exe", a shell script that records into `marker` that it ran
    and with how many arguments. Returns (zip bytes, Base64 of the minisign signature file)."""
    stage = os.path.join(folder, "stage")
    os.makedirs(stage)
    installer = os.path.join(stage, "setup.exe")
    with open(installer, "w") as f:
        f.write("#!/bin/sh\n"
                f"echo \"installer ran with $# arguments\" >{shlex.quote(marker)}\n")
    os.chmod(installer, 0o755)
    archive = os.path.join(folder, "update.zip")
    subprocess.run(["zip", "-q", "-X", "-j", archive, installer], check=True)
    signature = archive + ".minisig"
    subprocess.run(["minisign", "-S", "-s", secret_key, "-m", archive, "-x", signature,
                    "-t", "ravelin e2e release"], check=True, capture_output=True)
    with open(archive, "rb") as f:
        data = f.read()
    with open(signature, "rb") as f:
        signature_b64 = base64.b64encode(f.read()).decode("ascii")
    if tamper:  # one byte differs from what was signed
        data = data[:-1] + bytes([data[-1] ^ 0x01])
    return data, signature_b64


def manifest(version, url, signature, notes=None):
    body = {"version": version, "pub_date": "2024-05-01T12:00:00Z", "url": url, "signature": signature}
    if notes is not None:
        body["notes"] = notes
    return json.dumps(body).encode("utf-8")


def question_text(product, offered, running, notes):
    return (f"{product} {offered} is now available -- you have {running}.\n\n"
            f"Would you like to install it now?\n\nRelease Notes:\n{notes or ''}")
