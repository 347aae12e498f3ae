#!/usr/bin/env python3
"""Memory of the whole process tree with the start page shown: the launcher against a Chromium app
window showing the same page (copied out of the page set), both under Xvfb without a GPU.

    window_memory.py --program build/bench/host/ravelin --pages src [--runs 3] [--settle 6]

Each run gets fresh XDG folders and a private session bus. The tree is sampled `--settle` seconds
after the window is mapped (the start page is local, so it has loaded by then); PSS comes from
/proc/PID/smaps_rollup, summed over every live process below the started one. Prints figures only."""
import argparse
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [root], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def window_mapped(env, name, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env, capture_output=True)
        if r.returncode == 0 and r.stdout.strip():
            return True
        time.sleep(0.2)
    return False


def measure(command, window_name, env, settle, log, keep):
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=open(log, "w"),
                            start_new_session=True)
    try:
        if not window_mapped(env, window_name):
            with open(log, errors="replace") as f:
                raise RuntimeError(f"no window {window_name!r} from {command[0]}: {f.read()[-2000:]}")
        time.sleep(settle)
        # Our own children (the subreaper) include what the subject double-forked.
        pids = (set(tree(proc.pid)) | set(tree(os.getpid()))) - {os.getpid()} - keep
        pids = {p for p in pids if pss_kb(p) > 0 and "xdotool" not in _name(p)}
        if proc.poll() is not None:
            raise RuntimeError(f"{command[0]} ended early with status {proc.returncode}")
        return sum(pss_kb(p) for p in pids) / 1024.0
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        for pid in set(tree(os.getpid())[1:]) - keep:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG) == (0, 0):
                    break
            except ChildProcessError:
                break


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--pages", required=True, help="the page set folder (src)")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=6.0)
    parser.add_argument("--display", type=int, default=93, help="X display number for the private Xvfb")
    args = parser.parse_args()
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    work = tempfile.mkdtemp(prefix="ravelin-bench-")
    xvfb = dbus = None
    try:
        display = f":{args.display}"
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-noreset", "-nolisten", "tcp"],
                                stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 20
        while not os.path.exists(f"/tmp/.X11-unix/X{args.display}"):
            if time.monotonic() > deadline or xvfb.poll() is not None:
                raise RuntimeError(f"Xvfb {display} did not start")
            time.sleep(0.1)
        base = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WEBKIT_", "LIBGL_"))}
        base["DISPLAY"] = display
        read_fd, write_fd = os.pipe()
        dbus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_fd}"],
                                pass_fds=(write_fd,), env=base, start_new_session=True)
        os.close(write_fd)
        base["DBUS_SESSION_BUS_ADDRESS"] = os.read(read_fd, 512).decode().strip()
        os.close(read_fd)

        page = os.path.join(work, "page")
        shutil.copytree(args.pages, page)
        rows = {"launcher": [], "chromium --app": []}
        for run in range(args.runs):
            for subject in rows:
                home = os.path.join(work, f"{subject.split()[0]}-{run}")
                env = dict(base, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
                           XDG_CACHE_HOME=os.path.join(work, "cache"))
                os.makedirs(home)
                if subject == "launcher":
                    command, name = [args.program], "^Ravelin$"
                else:
                    command = [args.chromium, f"--app=file://{page}/index.html", "--no-sandbox", "--disable-gpu",
                               "--no-first-run", "--disable-background-networking", "--disable-component-update",
                               "--disable-sync", "--window-size=1200,800", f"--user-data-dir={home}/chromium"]
                    name = "^Ravelin$"  # the start page's title
                try:
                    rows[subject].append(measure(command, name, env, args.settle, os.path.join(home, "stderr.log"),
                                                 set(tree(xvfb.pid)) | set(tree(dbus.pid))))
                except RuntimeError as e:
                    print(f"{subject}: not measured: {str(e)[:300]}")
        print(f"Process-tree PSS with the start page shown ({args.runs} runs, {args.settle:.0f} s after mapping, "
              "Xvfb, no GPU):")
        for subject, values in rows.items():
            if values:
                print(f"  {subject:16s} median {statistics.median(values):6.1f} MB   "
                      f"(min {min(values):.1f}, max {max(values):.1f})")
        if rows["launcher"] and rows["chromium --app"]:
            ratio = statistics.median(rows["launcher"]) / statistics.median(rows["chromium --app"])
            print(f"  launcher / chromium app window: {ratio:.2f} (goal without a GPU: <= 0.70)")
    finally:
        for p in (dbus, xvfb):
            if p is not None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                    p.wait(timeout=5)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    pass
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
