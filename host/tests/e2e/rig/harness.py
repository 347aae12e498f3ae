"""One isolated run of the real program per test: its own X server, session bus (with the
accessibility bus), home and XDG folders, and a WebKitWebDriver session driving the main window."""
import json
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from . import webdriver, x11
from .servers import make_certificates

PAGE_ORIGIN = "ravelin://app.localhost"
PRODUCT_NAME = "Ravelin"
XVFB_SCREEN = "1600x1000x24"


def load_config():
    path = os.environ.get("RAVELIN_E2E_CONFIG")
    if not path:
        raise RuntimeError("RAVELIN_E2E_CONFIG is not set (run the e2e cases through ctest)")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _read_line_from_fd(fd, timeout):
    """Reads one line that a child writes to the pipe `fd` (Xvfb's -displayfd, dbus' --print-address)."""
    deadline = time.monotonic() + timeout
    buf = b""
    os.set_blocking(fd, False)
    while b"\n" not in buf:
        if time.monotonic() > deadline:
            raise TimeoutError("child did not report in time")
        try:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            buf += chunk
        except BlockingIOError:
            time.sleep(0.02)
    line = buf.decode().strip()
    if not line:
        raise RuntimeError("the child ended without reporting")
    return line


def _stop_group(proc, grace=5.0):
    """Ends a child that we started in a process group of its own, and everything it started."""
    if proc is None:
        return
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass


class Rig:
    def __init__(self, config, name):
        self.config = config
        self.name = name
        self.tmp = tempfile.mkdtemp(prefix="ravelin-e2e-")
        self.home = self._dir("home")
        self.config_home = self._dir("config")
        self.data_home = self._dir("data")
        self.cache_home = self._dir("cache")
        self.runtime_dir = self._dir("runtime", mode=0o700)
        self.xvfb = None
        self.dbus = None
        self.driver_proc = None
        self.driver = None
        self.session = None
        self.display = None
        self._x = None
        self._certificates = None
        self.extra_env = {}
        self.program_log = os.path.join(self.tmp, "program.log")
        self.driver_log = os.path.join(self.tmp, "webdriver.log")

    def _dir(self, name, mode=0o755):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, mode=mode)
        return path

    # --- environment -------------------------------------------------------------------------

    def start_environment(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", XVFB_SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.tmp, "xvfb.log"), "w"),
            start_new_session=True)
        os.close(write_fd)
        try:
            self.display = ":" + _read_line_from_fd(read_fd, 20)
        finally:
            os.close(read_fd)
        self._x = x11.Display(self.display)

        self.env = self._base_env()
        read_fd, write_fd = os.pipe()
        self.dbus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_fd}"],
            pass_fds=(write_fd,), env=self.env, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, "dbus.log"), "w"), start_new_session=True)
        os.close(write_fd)
        try:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = _read_line_from_fd(read_fd, 20)
        finally:
            os.close(read_fd)
        # pyatspi (imported later by the cases) finds the accessibility bus through this process's
        # own environment.
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME"):
            os.environ[key] = self.env[key]
        for key in ("NO_AT_BRIDGE", "GTK_A11Y", "AT_SPI_BUS_ADDRESS"):
            os.environ.pop(key, None)

    def _base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GTK_", "GDK_", "WEBKIT_", "SSL_CERT_", "CURL_"))
               and k not in ("NO_AT_BRIDGE", "DISPLAY", "HOME", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER")}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "GSETTINGS_BACKEND": "memory",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "TMPDIR": self._dir("tmp"),
            # Xvfb has no GPU; keep WebKit on its software paths so that frames and screenshots come out.
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        return env

    def certificates(self):
        """(ca_pem, server_pem, server_key), made on first use. The program's HTTPS client trusts the CA."""
        if self._certificates is None:
            self._certificates = make_certificates(self._dir("tls"))
        return self._certificates

    def trust_test_ca(self):
        ca = self.certificates()[0]
        self.extra_env["SSL_CERT_FILE"] = ca
        self.extra_env["CURL_CA_BUNDLE"] = ca

    # --- the program ---------------------------------------------------------------------------

    @property
    def pid_file(self):
        return os.path.join(self.tmp, "program.pid")

    @property
    def status_file(self):
        return os.path.join(self.tmp, "program.status")

    def _write_wrapper(self):
        # WebKitWebDriver starts the "browser" itself; this stand-in lets the rig see the program's
        # pid and exit status. It must not exec, so that it can record the status afterwards.
        path = os.path.join(self.tmp, "ravelin-under-test")
        q = shlex.quote
        with open(path, "w") as f:
            f.write("#!/bin/sh\n"
                    f"{q(self.config['binary'])} \"$@\" >>{q(self.program_log)} 2>&1 &\n"
                    "pid=$!\n"
                    f"echo \"$pid\" >{q(self.pid_file)}.part && mv {q(self.pid_file)}.part {q(self.pid_file)}\n"
                    "wait \"$pid\"\n"
                    "status=$?\n"
                    f"echo \"$status\" >{q(self.status_file)}.part && mv {q(self.status_file)}.part {q(self.status_file)}\n"
                    "exit \"$status\"\n")
        os.chmod(path, 0o755)
        return path

    def capabilities(self):
        options = {"binary": self._write_wrapper(), "args": ["--automation"]}
        # The program names itself to the automation session; asking for that name makes sure that
        # WebKitWebDriver really talks to it.
        return {"alwaysMatch": {"browserName": PRODUCT_NAME, "webkitgtk:browserOptions": options,
                                "acceptInsecureCerts": True}}

    def launch(self):
        env = dict(self.env, **self.extra_env)
        port = _free_port()
        self.driver_proc = subprocess.Popen(
            [self.config.get("webdriver", "WebKitWebDriver"), f"--port={port}"], env=env,
            stdout=open(self.driver_log, "w"), stderr=subprocess.STDOUT, start_new_session=True)
        self.driver = webdriver.Driver(f"http://127.0.0.1:{port}")
        self.driver.wait_ready()
        self.session = self.driver.new_session(self.capabilities())
        self.session.set_timeouts(script_ms=30000, page_load_ms=60000)
        self.wait_for_page("/")
        return self.session

    @property
    def pid(self):
        try:
            with open(self.pid_file) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def exit_status(self):
        """The program's exit status once it has ended, else None (as the shell reports it:
        128+n for a signal n)."""
        try:
            with open(self.status_file) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def running(self):
        return self.exit_status() is None and self.pid is not None and os.path.exists(f"/proc/{self.pid}")

    def wait_exit(self, timeout):
        deadline = time.monotonic() + timeout
        while self.exit_status() is None:
            if time.monotonic() > deadline:
                raise TimeoutError(f"the program did not end within {timeout}s")
            time.sleep(0.05)
        return self.exit_status()

    # --- pages -----------------------------------------------------------------------------------

    def page_state(self):
        return self.session.execute("return [location.href, document.readyState, location.origin]")

    def wait_for_page(self, path, timeout=30.0):
        """Waits until the window shows the page-origin page at `path` ("/" for the root), fully loaded."""
        def loaded():
            href, ready, _origin = self.page_state()
            here = href.split("#")[0].split("?")[0]
            wanted = PAGE_ORIGIN + path
            return ready == "complete" and (here == wanted or (path == "/" and here == PAGE_ORIGIN)) and href
        return self.session.wait_for(loaded, timeout=timeout, what=f"page {path}")

    def invoke(self, command, args=None):
        """Calls a host command through the page's bridge; returns ["fulfilled"|"rejected", value]."""
        script = ("const done = arguments[arguments.length - 1];"
                  "const call = arguments[1] === null ? window.ravelin.invoke(arguments[0])"
                  "                                    : window.ravelin.invoke(arguments[0], arguments[1]);"
                  "call.then(v => done(['fulfilled', v === undefined ? {undefined: true} : v]),"
                  "          e => done(['rejected', e === undefined ? {undefined: true} : e]));")
        return list(self.session.execute_async(script, command, args))

    # --- the window --------------------------------------------------------------------------------

    def x(self):
        return self._x

    def main_window(self, timeout=10.0):
        """The one viewable top-level "Ravelin" window that belongs to no other window."""
        deadline = time.monotonic() + timeout
        while True:
            found = [w for w in self._x.viewable_named(PRODUCT_NAME) if w.transient_for is None]
            if len(found) == 1:
                return found[0]
            if time.monotonic() > deadline:
                raise AssertionError(f"expected one main window titled {PRODUCT_NAME!r}; top-levels: "
                                     f"{[w for w in self._x.top_levels() if w.viewable]!r}")
            time.sleep(0.1)

    def close_main_window(self):
        self._x.request_close(self.main_window().xid)

    def account_file(self):
        return os.path.join(self.config_home, "zelk-native", "reporting.dat")

    def artifact_path(self, name):
        folder = self.config["artifacts_dir"]
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)

    def capture_screen(self, name):
        """The whole X screen, native dialogs included (WebDriver screenshots show only the page)."""
        path = self.artifact_path(name)
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       env=self.env, check=True, capture_output=True, timeout=30)
        return path

    # --- end ---------------------------------------------------------------------------------------

    def report_failure(self):
        safe = self.name.replace("/", "_")
        if self.session is not None and self.running():
            try:
                with open(self.artifact_path(f"{safe}-failure.png"), "wb") as f:
                    f.write(self.session.screenshot_png())
            except Exception as e:  # the failure may be exactly that the session is gone
                print(f"(no failure screenshot: {e})")
        if self.display is not None:
            try:
                print(f"(screen at failure: {self.capture_screen(f'{safe}-failure-screen.png')})")
            except Exception as e:
                print(f"(no screen capture: {e})")
        for label, path in (("program output", self.program_log), ("WebKitWebDriver output", self.driver_log)):
            try:
                with open(path, errors="replace") as f:
                    tail = f.read()[-6000:]
            except OSError:
                continue
            if tail.strip():
                print(f"----- {label} (last lines) -----\n{tail}", flush=True)
        if self._x is not None:
            print(f"----- top-level windows -----\n{self._x.top_levels()!r}", flush=True)

    def stop(self):
        if self.session is not None and self.running():
            try:
                self.session.delete(timeout=15)
            except Exception:
                pass
        pid = self.pid
        if pid is not None and self.exit_status() is None:
            deadline = time.monotonic() + 5
            while self.exit_status() is None and time.monotonic() < deadline:
                time.sleep(0.1)
        _stop_group(self.driver_proc)  # the driver, the wrapper, the program and its helpers
        if self._x is not None:
            self._x.close()
            self._x = None
        _stop_group(self.dbus)  # the session bus and the accessibility services it started
        _stop_group(self.xvfb)
        if os.environ.get("RAVELIN_E2E_KEEP"):
            print(f"(kept {self.tmp})")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


class ProgramCase(unittest.TestCase):
    """Base of every case: a fresh program in a fresh environment, showing its start page."""

    def before_launch(self):
        """Hook for servers that must be up before the program starts."""

    def program_output(self):
        with open(self.rig.program_log, errors="replace") as f:
            return f.read()

    def wait_until(self, condition, what, timeout=20.0):
        """Polls `condition` until it gives a true value, which is returned; fails the case after `timeout` s."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                self.fail(f"timed out after {timeout}s waiting for {what}; last seen: {value!r}; "
                          f"program output ends: {self.program_output()[-600:]}")
            time.sleep(0.1)

    def _problems(self):
        # Failures reach the result as they happen; the outcome's own flag is reset for each part
        # (set-up, test, clean-up), so it cannot tell a clean-up that the test failed.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        return 0 if result is None else len(result.failures) + len(result.errors)

    def setUp(self):
        self.config = load_config()
        self._problems_at_start = self._problems()
        self.rig = Rig(self.config, self.id().split(".", 1)[-1])
        self.addCleanup(self._finish)
        self.rig.start_environment()
        self.before_launch()
        self.session = self.rig.launch()

    def _finish(self):
        if self._problems() > self._problems_at_start:
            self.rig.report_failure()
        self.rig.stop()
