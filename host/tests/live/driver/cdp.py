"""Chromium over its debugging pipe: the process, the NUL-separated JSON messages, and sessions."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading


class PipeClosed(Exception):
    """The browser's end of the pipe went away: the browser process has ended."""


class CommandFailed(Exception):
    def __init__(self, method, error):
        super().__init__(f"{method}: {error.get('message', error)}")
        self.method = method
        self.error = error


# Nothing but loopback resolves: pages of other hosts fail as they would offline, and the engine
# never reaches the network. Test hosts are mapped to 127.0.0.1 by the caller's extra rules.
def resolver_rules(extra_hosts=()):
    rules = [f"MAP {host} 127.0.0.1" for host in extra_hosts]
    rules += ["MAP * ~NOTFOUND", "EXCLUDE localhost", "EXCLUDE 127.0.0.1"]
    return " , ".join(rules)


def chromium_arguments(profile, extra_hosts=(), spki_pins=(), extra=()):
    arguments = [
        "--headless",
        "--remote-debugging-pipe",
        f"--user-data-dir={profile}",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--password-store=basic",
        "--use-mock-keychain",
        "--mute-audio",
        "--hide-scrollbars",
        # WebView2 blocks no window.open: each becomes a new-window request for the host to rule on.
        "--disable-popup-blocking",
        # Scripts added before page scripts must reach sandboxed frames in the frame's own target; the
        # test services of "other" sites listen on loopback, which local-network checks would refuse.
        "--disable-features=IsolateSandboxedIframes,LocalNetworkAccessChecks,Translate,MediaRouter,OptimizationHints",
        f"--host-resolver-rules={resolver_rules(extra_hosts)}",
        "--window-size=1200,800",
        "--no-sandbox",
    ]
    if spki_pins:
        arguments.append("--ignore-certificate-errors-spki-list=" + ",".join(spki_pins))
    arguments += list(extra)
    arguments.append("about:blank")
    return arguments


class Browser:
    """One Chromium process and its pipe. Events go to `on_event(session_id, method, params)` on the
    reader thread; `on_closed()` runs once when the pipe ends."""

    def __init__(self, executable="chromium", extra_hosts=(), spki_pins=(), extra=(), on_event=None,
                 on_closed=None, log=None):
        self.profile = tempfile.mkdtemp(prefix="ravelin-live-profile-")
        self.on_event = on_event or (lambda s, m, p: None)
        self.on_closed = on_closed or (lambda: None)
        self.log = log or (lambda text: None)
        self._lock = threading.Lock()
        self._next_id = 0
        self._waiting = {}
        self.closed = threading.Event()
        to_browser_read, to_browser_write = os.pipe()
        from_browser_read, from_browser_write = os.pipe()
        # The browser reads commands from fd 3 and writes answers to fd 4.
        def child_fds():
            read_end, write_end = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
            os.setsid()
        self._log_file = open(os.path.join(self.profile, "chromium.log"), "wb")
        command = [shutil.which(executable) or executable] + chromium_arguments(
            self.profile, extra_hosts, spki_pins, extra)
        self.process = subprocess.Popen(command, preexec_fn=child_fds, pass_fds=(3, 4),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self._log_file,
                                        close_fds=True)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._out = os.fdopen(to_browser_write, "wb", buffering=0)
        self._in = os.fdopen(from_browser_read, "rb", buffering=0)
        self._reader = threading.Thread(target=self._read, name="cdp-reader", daemon=True)
        self._reader.start()

    # --- sending -----------------------------------------------------------------------------
    def send(self, method, params=None, session=None, callback=None):
        """Sends a command; `callback(result, error)` runs on the reader thread when it is answered."""
        with self._lock:
            if self.closed.is_set():
                if callback:
                    callback(None, {"message": "browser closed"})
                return None
            self._next_id += 1
            message_id = self._next_id
            self._waiting[message_id] = (method, callback)
            message = {"id": message_id, "method": method, "params": params or {}}
            if session:
                message["sessionId"] = session
            try:
                self._out.write(json.dumps(message).encode() + b"\0")
            except OSError:
                self._waiting.pop(message_id, None)
                if callback:
                    callback(None, {"message": "browser closed"})
        return message_id

    def call(self, method, params=None, session=None, timeout=30):
        """Sends a command and waits for its answer (never on the reader thread)."""
        done = threading.Event()
        box = {}

        def settle(result, error):
            box["result"], box["error"] = result, error
            done.set()

        self.send(method, params, session, settle)
        if not done.wait(timeout):
            raise TimeoutError(f"{method}: no answer within {timeout} s")
        if box["error"] is not None:
            if self.closed.is_set() and box["error"].get("message") == "browser closed":
                raise PipeClosed(method)
            raise CommandFailed(method, box["error"])
        return box["result"]

    # --- receiving ---------------------------------------------------------------------------
    def _read(self):
        buffer = b""
        try:
            while True:
                chunk = self._in.read(1 << 16)
                if not chunk:
                    break
                buffer += chunk
                while b"\0" in buffer:
                    raw, buffer = buffer.split(b"\0", 1)
                    self._dispatch(json.loads(raw))
        except (OSError, ValueError) as error:
            self.log(f"pipe read failed: {error}")
        finally:
            self._close_pipe()

    def _dispatch(self, message):
        if "id" in message:
            with self._lock:
                method, callback = self._waiting.pop(message["id"], (None, None))
            if callback:
                try:
                    callback(message.get("result"), message.get("error"))
                except Exception as error:  # a faulty handler must not end the reader
                    self.log(f"answer handler for {method} failed: {error!r}")
            return
        try:
            self.on_event(message.get("sessionId"), message.get("method"), message.get("params", {}))
        except Exception as error:
            import traceback
            self.log(f"event handler for {message.get('method')} failed: {traceback.format_exc()}")

    def _close_pipe(self):
        with self._lock:
            if self.closed.is_set():
                return
            self.closed.set()
            waiting, self._waiting = self._waiting, {}
        for method, callback in waiting.values():
            if callback:
                try:
                    callback(None, {"message": "browser closed"})
                except Exception:
                    pass
        self.end_orphans()
        self.on_closed()

    # --- ending ------------------------------------------------------------------------------
    def engine_process_ids(self):
        """The browser's helper processes (renderers, GPU, utilities): children of its session found
        by parent id, so nothing else on the machine is touched."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except (OSError, IndexError):
                continue
        found, todo = [], [self.process.pid]
        while todo:
            pid = todo.pop()
            for child in children.get(pid, []):
                found.append(child)
                todo.append(child)
        return found

    def end_orphans(self):
        """After the browser process ended, its helpers may linger (reparented, so by session id)."""
        session = self.process.pid  # the browser leads its own session (setsid above)
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == self.process.pid:
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[3]) == session:
                    os.kill(int(entry), signal.SIGKILL)
            except (OSError, IndexError, ValueError):
                continue

    def kill(self):
        """Ends the browser process itself, as a crash would."""
        try:
            os.kill(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def close(self):
        if not self.closed.is_set():
            try:
                self.call("Browser.close", timeout=5)
            except Exception:
                pass
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.kill()
            self.process.wait(5)
        self.closed.wait(5)
        self.end_orphans()
        self._log_file.close()
        shutil.rmtree(self.profile, ignore_errors=True)
