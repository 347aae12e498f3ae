"""The loopback end the live WebView2 loader connects to: JSON lines, one connection, commands with
ids, events, and deferred events the loader answers (see ../PROTOCOL.md)."""

import hmac
import itertools
import json
import socket
import sys
import threading
import traceback

from engine import E_INVALID_STATE, Environment, Failed, filter_matches  # noqa: F401


class Driver:
    def __init__(self, token, options=None, log=None):
        self.token = token
        self.options = dict(options or {})
        self.log = log or (lambda text: print("driver:", text, file=sys.stderr, flush=True))
        self.options["view_numbers"] = itertools.count(1)
        self.options["frame_numbers"] = itertools.count(1)
        self.environments = {}
        self.environment_numbers = itertools.count(1)
        self.defer_numbers = itertools.count(1)
        self.deferred = {}  # D -> (on_answer, default)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.options.get("port", 0)))
        self.listener.listen(4)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.connection = None
        self.write_lock = threading.Lock()
        self.lock = threading.RLock()
        self.observers = []  # the harness's: (view, method, params), and ("wire", message) for the wire
        self.connected = threading.Event()
        self.disconnected = threading.Event()
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, name="driver-accept", daemon=True)
        self.thread.start()

    # --- wire ---------------------------------------------------------------------------------
    def _serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            if self.connection is not None:
                connection.close()  # one program at a time
                continue
            threading.Thread(target=self._read, args=(connection,), daemon=True).start()

    def _read(self, connection):
        reader = connection.makefile("rb")
        first = True
        try:
            for raw in reader:
                try:
                    message = json.loads(raw)
                except ValueError:
                    self.log(f"not JSON: {raw[:200]!r}")
                    if first:
                        break
                    continue
                if first:
                    first = False
                    token = str(message.get("token", ""))
                    if message.get("cmd") != "hello" or not hmac.compare_digest(token, self.token):
                        self.log("refused a connection without the token")
                        break
                    self.connection = connection
                    self.connected.set()
                    self._reply(message, {})
                    continue
                self._received(message)
        except OSError:
            pass
        finally:
            connection.close()
            if self.connection is connection:
                self.connection = None
                self.disconnected.set()
                self._answer_all_open()

    def _write(self, message):
        for observer in list(self.observers):
            observer(None, "wire-out", message)
        data = (json.dumps(message, ensure_ascii=False, separators=(",", ":")) + "\n").encode()
        with self.write_lock:
            if self.connection is None:
                return
            try:
                self.connection.sendall(data)
            except OSError:
                pass

    def _reply(self, command, fields):
        self._write(dict(fields, reply=command["id"], ok=True))

    def _refuse(self, command, text, hresult=None):
        message = {"reply": command["id"], "ok": False, "error": str(text)}
        if hresult is not None:
            message["hresult"] = hresult
        self._write(message)

    def emit(self, message):
        self._write(message)

    def defer(self, message, on_answer, default):
        number = next(self.defer_numbers)
        with self.lock:
            self.deferred[number] = (on_answer, default)
        if self.connection is None:
            self._answer(number, default)
            return
        self._write(dict(message, defer=number))

    def _answer(self, number, answer):
        with self.lock:
            entry = self.deferred.pop(number, None)
        if entry is None:
            self.log(f"an answer to {number}, which is not open")
            return
        try:
            entry[0](answer)
        except Exception:
            self.log("answer handling failed: " + traceback.format_exc())

    def _answer_all_open(self):
        with self.lock:
            numbers = list(self.deferred)
        for number in numbers:
            self._answer(number, self.deferred.get(number, (None, {}))[1])

    def _received(self, message):
        for observer in list(self.observers):
            observer(None, "wire-in", message)
        if "answer" in message:
            self._answer(message["answer"], message)
            return
        if "cmd" not in message or "id" not in message:
            self.log(f"neither a command nor an answer: {message}")
            return
        command = message
        handler = getattr(self, "cmd_" + str(command["cmd"]), None)
        if handler is None:
            self._refuse(command, f"unknown command {command['cmd']}")
            return
        try:
            result = handler(command)
        except Failed as failure:
            self._refuse(command, failure, failure.hresult)
            return
        except Exception as error:
            self.log(f"{command['cmd']} failed: " + traceback.format_exc())
            self._refuse(command, error)
            return
        if result is not None:
            self._reply(command, result)

    # --- lookup -------------------------------------------------------------------------------
    def _environment(self, number):
        environment = self.environments.get(number)
        if environment is None:
            raise Failed(f"no environment {number}")
        if environment.ended:
            raise Failed("the browser process has ended", E_INVALID_STATE)
        return environment

    def _view(self, command):
        number = command.get("view")
        for environment in self.environments.values():
            if number in environment.views:
                return environment, environment.view(number)
        raise Failed(f"no view {number}")

    def view(self, number=None):
        """For the harness: the view with that number, else the newest host view."""
        views = [v for e in self.environments.values() for v in e.views.values() if v.host_view and not v.closed]
        if number is None:
            return views[-1] if views else None
        return next((v for v in views if v.number == number), None)

    # --- commands (the replies of asynchronous ones come later) ---------------------------------
    def _later(self, command, work):
        def run():
            try:
                self._reply(command, work())
            except Failed as failure:
                self._refuse(command, failure, failure.hresult)
            except Exception as error:
                self.log(f"{command['cmd']} failed: " + traceback.format_exc())
                self._refuse(command, error)
        threading.Thread(target=run, daemon=True).start()

    def cmd_hello(self, command):
        raise Failed("already greeted")

    def cmd_create_environment(self, command):
        def make():
            number = next(self.environment_numbers)
            environment = Environment(number, self.emit, self.defer, self.log, self.options)
            environment.observers = self.observers
            self.environments[number] = environment
            for observer in list(self.observers):
                observer(None, "environment", {"env": number})
            return {"env": number, "browser_version": environment.version}
        self._later(command, make)

    def cmd_create_view(self, command):
        environment = self._environment(command.get("env"))
        def make():
            view = environment.create_view(command.get("bounds", [0, 0, 1200, 800]), command.get("visible", True))
            return {"view": view.number, "browser_pid": environment.browser.process.pid}
        self._later(command, make)

    def cmd_close_view(self, command):
        environment, view = self._view(command)
        environment.close_view(view)
        return {}

    def cmd_set_bounds(self, command):
        environment, view = self._view(command)
        environment.set_bounds(view, command["bounds"])
        return {}

    def cmd_set_visible(self, command):
        environment, view = self._view(command)
        view.visible = bool(command.get("visible"))
        return {}

    def cmd_set_zoom(self, command):
        environment, view = self._view(command)
        environment.set_zoom(view, float(command["zoom"]))
        return {}

    def cmd_set_settings(self, command):
        environment, view = self._view(command)
        for name, value in command.items():
            if name not in ("id", "cmd", "view"):
                view.settings[name] = value
        return {}

    def cmd_set_external_drop(self, command):
        self._view(command)
        return {}

    def cmd_move_focus(self, command):
        self._view(command)
        return {}

    def cmd_add_script(self, command):
        environment, view = self._view(command)
        environment.add_script(view, command["script"], lambda result: self._reply(command, result))
        return None

    def cmd_remove_script(self, command):
        environment, view = self._view(command)
        environment.remove_script(view, str(command["script_id"]))
        return {}

    def cmd_add_filter(self, command):
        environment, view = self._view(command)
        view.filters.append((command["uri"], int(command.get("context", 0))))
        environment.set_filters(view)
        return {}

    def cmd_remove_filter(self, command):
        environment, view = self._view(command)
        entry = (command["uri"], int(command.get("context", 0)))
        if entry in view.filters:
            view.filters.remove(entry)
        environment.set_filters(view)
        return {}

    def cmd_navigate(self, command):
        environment, view = self._view(command)
        environment.navigate(view, command["uri"], lambda result: self._reply(command, result))
        return None

    def cmd_navigate_to_string(self, command):
        import base64
        environment, view = self._view(command)
        uri = "data:text/html;charset=utf-8;base64," + base64.b64encode(command["html"].encode()).decode()
        environment.navigate(view, uri, lambda result: self._reply(command, result))
        return None

    def cmd_reload(self, command):
        environment, view = self._view(command)
        environment.send(view.page, "Page.reload", {}, lambda r, e: self._reply(command, {}))
        return None

    def cmd_stop(self, command):
        environment, view = self._view(command)
        environment.send(view.page, "Page.stopLoading")
        return {}

    def cmd_go_back(self, command):
        environment, view = self._view(command)
        environment.go(view, -1)
        return {}

    def cmd_go_forward(self, command):
        environment, view = self._view(command)
        environment.go(view, 1)
        return {}

    def cmd_execute_script(self, command):
        environment, view = self._view(command)
        environment.execute_script(view, command.get("frame"), command["script"],
                                   lambda result: self._reply(command, result),
                                   lambda text: self._refuse(command, text))
        return None

    def cmd_post_message(self, command):
        environment, view = self._view(command)
        json_text = command["json"] if "json" in command else json.dumps(command.get("text", ""))
        environment.post_message(view, command.get("frame"), json_text)
        return {}

    def cmd_capture_preview(self, command):
        environment, view = self._view(command)
        environment.capture(view, command.get("format", "png"), lambda result: self._reply(command, result),
                            lambda text: self._refuse(command, text))
        return None

    def _environment_of_download(self, number):
        for environment in self.environments.values():
            if any(r["number"] == number for r in environment.downloads.values()):
                return environment
        raise Failed(f"no download {number}")

    def cmd_set_download_path(self, command):
        self._environment_of_download(command["download"]).set_download_path(command["download"], command["path"])
        return {}

    def cmd_cancel_download(self, command):
        self._environment_of_download(command["download"]).cancel_download(command["download"])
        return {}

    # --- the end ------------------------------------------------------------------------------
    def close(self):
        self.stopping = True
        try:
            self.listener.close()
        except OSError:
            pass
        if self.connection is not None:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for environment in list(self.environments.values()):
            environment.close()


def main():
    import argparse
    import os
    import time
    parser = argparse.ArgumentParser(description="The engine side of the live WebView2 runtime.")
    parser.add_argument("--token", default=os.environ.get("RAVELIN_LIVE_TOKEN"))
    parser.add_argument("--address-file", help="written with 127.0.0.1:PORT once listening")
    parser.add_argument("--host", action="append", default=[], help="a host name mapped to 127.0.0.1")
    parser.add_argument("--spki", action="append", default=[], help="a trusted certificate key hash")
    arguments = parser.parse_args()
    driver = Driver(arguments.token, {"hosts": arguments.host, "spki_pins": arguments.spki})
    if arguments.address_file:
        with open(arguments.address_file, "w") as out:
            out.write(driver.address + "\n")
    print(driver.address, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        driver.close()


if __name__ == "__main__":
    main()
