#!/usr/bin/python3
"""The install step's PowerShell command, run by real PowerShell 7 on Linux.

Usage: powershell_table.py --pwsh PWSH --printer print_install_arguments --work DIR

For each row of the table, the argument list that the core builds for a package path, an install mode
and the program's own path (printed by print_install_arguments) is run through pwsh, with SYSTEMROOT
pointing at a folder whose System32/msiexec.exe is a recording stand-in, and the program's own path
another. Every row must show: the stand-in msiexec received exactly "/i", the package path, the mode's
options, "/promptrestart", "/l*v" and the log file (in a "logs" folder beside the package, so that it
holds the same hostile text); after it had finished, the program's own path was started, once; nothing
else ran.

What differs from Windows PowerShell 5.1 is bridged here, in the open:
  - pwsh takes its first bare argument as a script file, where Windows PowerShell 5.1 takes the rest of
    the line as a command: "-Command" goes before "Start-Process" (item 4);
  - pwsh on Linux does not implement -WindowStyle: items 2 and 3 ("-windowstyle", "hidden") are left out.
On Linux the list is handed to pwsh as an argument vector; how Windows joins and splits it again
(quote_windows_argument) is tested in the unit tests and under Wine.

A control row runs one hostile path with the escaping taken out again (the two path arguments found by
what they hold) and must go wrong for exactly that reason, a file planted by the path's text, so that the
table is known to catch the fault it is for.
"""
import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

# Records how it was started (its own path, its arguments) and when it ended, one JSON line per event.
STAND_IN = r"""#!/usr/bin/python3
import json, os, sys, time
def record(event, **more):
    with open(os.environ["RAVELIN_RECORD"], "a", encoding="utf-8") as log:
        log.write(json.dumps(dict(event=event, program=sys.argv[0], **more), ensure_ascii=False) + "\n")
record("start", arguments=sys.argv[1:])
# Long enough that a program started before this one ended would be seen to overlap it.
time.sleep(float(os.environ.get("RAVELIN_STAND_IN_SECONDS", "0")))
record("end")
"""

MODE_OPTIONS = {"basic_ui": ["/qb+"], "quiet": ["/quiet"], "passive": ["/passive"]}

# (name, install mode, package path, folder of the program's own path). The package path only
# travels as text; the program is really started, so its folder is made under the row's work folder.
ROWS = [
    ("plain", "passive", r"C:\Users\mm\AppData\Local\Temp\ravelin-update-a1\ravelin-1.2.3-x64.msi", "Ravelin"),
    ("spaces", "passive", r"C:\Users\Max Mustermann\AppData\Local\Temp\ravelin update\ravelin 1.2.3.msi",
     "Program Files/Ravelin App"),
    ("dollar and variable", "quiet", r"C:\Temp\$env:SYSTEMROOT\$HOME\p$1.msi", "$env:HOME $x"),
    ("sub-expression and backtick", "passive", r"C:\Temp\$(ni pwned)\a`$(ni pwned2)`.msi", "`$(ni pwned3)`"),
    ("single quotes", "basic_ui", r"C:\Users\O'Brien\it's here.msi", "O'Brien's 'tools'"),
    ("double quotes in the program's path", "passive", r"C:\Temp\say hi.msi", 'say "hi" ; ni pwned4'),
    # Windows file names cannot hold '"', and item 10 quotes the path for msiexec's command line with
    # plain quotes: such a path reaches msiexec split at the quote. What must hold all the same is that
    # nothing of it runs as a command and the programs start in order.
    ("double quotes in the package path (split, never run)", "passive", 'C:\\Temp\\say "hi" ; ni pwned".msi',
     "Ravelin"),
    ("typographic quotes", "passive", "C:\\Temp\\\u201ezitiert\u201c \u201dend\u201d.msi",
     "\u201cq\u201d \u201e$(ni pwned5)\u201c"),
    ("semicolon and ampersand", "quiet", r"C:\Temp\a;b & c && d\x;.msi", "a;b & c"),
    ("parentheses and braces", "passive", r"C:\Program Files (x86)\Ravelin (neu)\{x}\p@(1).msi",
     "Ravelin (x86) @(1) {2}"),
    ("umlauts and CJK", "basic_ui", r"C:\Users\Jürgen Müller\日本\アップデート\ravelin-ü.msi", "Müller/日本 ß"),
    ("all at once", "passive", r"C:\Temp\ a$b`c'd;e&f(g)ü日本 \x.msi", "a$b`c'd;e&f(g)ü日本 "),
]
# The finding the control row must produce: anything else going wrong there (pwsh not starting, a
# changed argument list) says nothing about whether the table sees a path run as a command.
RAN_AS_COMMAND = "text from a path ran as a command"
CONTROL_ROW = ("control: without the escaping", "passive", r"C:\Temp\$(ni pwned)\p.msi", "control")


def log_file_for(package):
    return package.rsplit("\\", 1)[0] + "\\logs\\msiexec-1.2.3.log"


def read_arguments(printer, mode, package, own):
    out = subprocess.run([printer, mode, package, own, log_file_for(package)], check=True,
                         stdout=subprocess.PIPE).stdout
    fields = out.decode("utf-8").split("\0")
    at = fields.index("")  # the empty argument before the mode's options
    return fields[:at], [f for f in fields[at + 1:] if f]


def bridge_to_pwsh(arguments):
    """The two known differences, and only they: fail loudly if the list is not the expected shape."""
    assert arguments[:4] == ["-NoProfile", "-windowstyle", "hidden", "Start-Process"], arguments
    return [arguments[0], "-Command"] + arguments[3:]


def unescape(argument):
    """Takes the install step's PowerShell escaping (a backtick before $, `, " and typographic quotes) out."""
    out, at = [], 0
    while at < len(argument):
        if argument[at] == "`" and at + 1 < len(argument):
            at += 1
        out.append(argument[at])
        at += 1
    return "".join(out)


def without_escaping(arguments, package, own):
    """The list with the escaping taken out of the two path arguments, found by what they hold: the
    package path in triple quotes, the program's own path in plain ones. Fails loudly unless each is
    found exactly once, so a changed list cannot turn the control row into a test of something else."""
    wanted = {'"""' + package + '"""': "package", '"' + own + '"': "program"}
    found = [at for at, argument in enumerate(arguments) if unescape(argument) in wanted]
    assert sorted(wanted[unescape(arguments[at])] for at in found) == ["package", "program"], arguments
    return [unescape(argument) if at in found else argument for at, argument in enumerate(arguments)]


def make_stand_in(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(STAND_IN)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def run_row(pwsh, printer, work, row, escape=True):
    name, mode, package, own_folder = row
    folder = tempfile.mkdtemp(prefix="row-", dir=work)
    systemroot = os.path.join(folder, "Windows")
    msiexec = os.path.join(systemroot, "System32", "msiexec.exe")
    make_stand_in(msiexec)
    own = os.path.join(folder, own_folder, "ravelin.exe")
    make_stand_in(own)
    record = os.path.join(folder, "record.jsonl")
    cwd = os.path.join(folder, "cwd")
    os.makedirs(cwd)

    arguments, options = read_arguments(printer, mode, package, own)
    if options != MODE_OPTIONS[mode]:
        return [f"the mode's options are {options}, not {MODE_OPTIONS[mode]}"]
    if not escape:
        arguments = without_escaping(arguments, package, own)
    env = dict(os.environ, SYSTEMROOT=systemroot, RAVELIN_RECORD=record, RAVELIN_STAND_IN_SECONDS="1",
               POWERSHELL_TELEMETRY_OPTOUT="1", POWERSHELL_UPDATECHECK="Off", DOTNET_CLI_TELEMETRY_OPTOUT="1")
    ran = subprocess.run([pwsh] + bridge_to_pwsh(arguments), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    # The program is started without waiting for it: give it time to record its end.
    events = []
    for _ in range(100):
        events = read_events(record)
        if any(e["event"] == "end" and e["program"] == own for e in events):
            break
        time.sleep(0.1)
    time.sleep(0.5)  # a second start of the program would show by now
    events = read_events(record)

    problems = []
    if ran.returncode != 0:
        problems.append(f"pwsh exited with {ran.returncode}: {ran.stdout.decode('utf-8', 'replace').strip()}")
    want = ["/i", package] + MODE_OPTIONS[mode] + ["/promptrestart", "/l*v", log_file_for(package)]
    seen = [(e["event"], "msiexec" if e["program"] == msiexec else "program" if e["program"] == own
             else e["program"]) for e in events]
    if seen != [("start", "msiexec"), ("end", "msiexec"), ("start", "program"), ("end", "program")]:
        problems.append(f"programs started and ended in this order: {seen}")
    starts = [e for e in events if e["event"] == "start"]
    if starts and starts[0]["program"] == msiexec and starts[0]["arguments"] != want and '"' not in package:
        problems.append(f"msiexec received {starts[0]['arguments']}, not {want}")
    for e in starts:
        if e["program"] == own and e["arguments"]:
            problems.append(f"the program was started with arguments {e['arguments']}")
    planted = sorted(os.listdir(cwd))
    if planted:
        problems.append(f"{RAN_AS_COMMAND}: it made {planted}")
    return problems


def read_events(record):
    if not os.path.exists(record):
        return []
    with open(record, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pwsh", required=True)
    parser.add_argument("--printer", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    failed = passed = 0
    for row in ROWS:
        started = time.monotonic()
        problems = run_row(args.pwsh, args.printer, args.work, row)
        took = time.monotonic() - started
        if problems:
            failed += 1
            print(f"FAIL {row[0]} ({took:.1f} s)")
            for problem in problems:
                print(f"     {problem}")
        else:
            passed += 1
            print(f"ok   {row[0]} ({took:.1f} s)")

    # Without the escaping the same check must fail: otherwise the table could not catch the fault.
    problems = run_row(args.pwsh, args.printer, args.work, CONTROL_ROW, escape=False)
    if any(problem.startswith(RAN_AS_COMMAND) for problem in problems):
        passed += 1
        print(f"ok   {CONTROL_ROW[0]} goes wrong as it must: "
              f"{next(p for p in problems if p.startswith(RAN_AS_COMMAND))}")
    else:
        failed += 1
        print(f"FAIL {CONTROL_ROW[0]}: no path ran as a command, so the table cannot be shown to see that")
        for problem in problems:
            print(f"     {problem}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
