#!/usr/bin/env python3
"""The shipped ravelin.exe against a real engine: Wine runs the program with the live WebView2Loader.dll
beside it, the driver (./driver) runs Chromium for it, and each scenario below drives the page through
the engine (input events and scripts over the driver's own debugging connection) and checks what the
program did: the pages it served, the account file it wrote, the service it reached, the boxes it showed.

    unshare -n bash -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1600x1200x24" \
        python3 host/tests/live/scenarios.py --exe build/windows/cross/host/ravelin.exe \
        --runtime build/windows/cross/host/tests/live/dll/live --artifacts artifacts'

Runs in a network namespace of its own: the reporting service listens on port 443 of loopback.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import pathlib
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE / "driver"))
sys.path.insert(0, str(HERE))
from server import Driver  # noqa: E402
from tls import make_certificates, server_context  # noqa: E402

ORIGIN = "https://app.localhost"
# Boxes of the start page in the GTK layer's window at 1200 x 800 (host/tests/live/gtk_start_page_boxes.json).
BOX_TOLERANCE = 4


class ScenarioFailed(AssertionError):
    pass


def check(condition, text):
    if not condition:
        raise ScenarioFailed(text)


def wait_until(predicate, timeout, text):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise ScenarioFailed(f"timed out after {timeout} s: {text}")


class Reporting(http.server.BaseHTTPRequestHandler):
    """The reporting service on loopback HTTPS: records every request it gets."""
    seen = []
    authorizations = []  # the Authorization header of each request for the protected page

    def do_GET(self):
        Reporting.seen.append(self.path)
        if self.path.startswith("/reporting/protected"):
            Reporting.authorizations.append(self.headers.get("Authorization"))
        if self.path.startswith("/reporting/export"):
            body = b"Anlage;Wert\nA1;42\n"
            self.send_response(200)
            self.send_header("Content-Type", "text/csv")
            self.send_header("Content-Disposition", 'attachment; filename="export.csv"')
        elif self.path.startswith("/reporting/protected"):
            if not self.headers.get("Authorization"):
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="Ravelin"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = b"<title>inside</title>inside"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
        else:
            body = ("<!DOCTYPE html><title>Reporting</title><h1>Reporting</h1>"
                    "<p><a id=popup target=_blank href=\"/reporting/window\">Fenster</a></p>"
                    "<p><a id=export href=\"/reporting/export\">Export</a></p>"
                    "<p><a id=mail href=\"mailto:leitstand@example.invalid\">Mail</a></p>"
                    "<p><a id=protected href=\"/reporting/protected\">Geschützt</a></p>").encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Program:
    """One run of ravelin.exe under Wine with the live runtime, and the engine it drives."""

    def __init__(self, options, prefix, spki, reporting_host):
        self.options = options
        self.prefix = prefix
        self.token = secrets.token_hex(16)
        self.wire = []
        users = sorted(pathlib.Path(prefix, "drive_c", "users").glob("*/AppData"))
        downloads = users[0].parent / "Downloads" if users else None
        self.driver = Driver(self.token, {"hosts": [reporting_host], "spki_pins": [spki],
                                          "download_folder": str(downloads) if downloads else None})
        self.driver.observers.append(self._observe)
        self.folder = tempfile.mkdtemp(prefix="ravelin-live-program-")
        shutil.copy(options.exe, self.folder)
        for dll in pathlib.Path(options.runtime).glob("*.dll"):
            shutil.copy(dll, self.folder)
        for dll in pathlib.Path(options.exe).parent.glob("*.dll"):
            if dll.name.lower() != "webview2loader.dll":
                shutil.copy(dll, self.folder)
        # The desktop's handler for links the engine does not show: Wine hands them to xdg-open.
        handlers = os.path.join(self.folder, "handlers")
        os.makedirs(handlers)
        self.handler_record = os.path.join(self.folder, "handled.txt")
        for name in ("xdg-open", "xdg-email"):  # Wine's browser and mailer lists start with these
            with open(os.path.join(handlers, name), "w") as script:
                script.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> {self.handler_record}\n')
            os.chmod(os.path.join(handlers, name), 0o755)
        # winebrowser runs the first program of these lists that starts; it searches the PATH of a
        # Windows process, not ours, so the recorders are named by their full paths. The prefix is new
        # and no Wine server holds it yet: its registry file can be added to.
        with open(os.path.join(prefix, "user.reg"), "a", encoding="utf-8") as registry:
            registry.write("\n[Software\\\\Wine\\\\WineBrowser] 0\n"
                           f'"Browsers"="{os.path.join(handlers, "xdg-open")}"\n'
                           f'"Mailers"="{os.path.join(handlers, "xdg-email")}"\n')
        env = dict(os.environ, PATH=handlers + os.pathsep + os.environ.get("PATH", ""), WINEPREFIX=prefix, WINEDEBUG="-all", RAVELIN_LIVE_ADDR=self.driver.address,
                   RAVELIN_LIVE_TOKEN=self.token, WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.log = open(os.path.join(self.folder, "program.log"), "wb")
        self.process = subprocess.Popen([options.wine, os.path.join(self.folder, "ravelin.exe")], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT, cwd=self.folder)

    def _observe(self, view, method, params):
        if method in ("wire-in", "wire-out"):
            self.wire.append((time.time(), method, params))

    def commands(self, name):
        return [m for _, kind, m in self.wire if kind == "wire-in" and m.get("cmd") == name]

    def view(self):
        return self.driver.view()

    def environment(self, view=None):
        view = view or self.view()
        return view.environment

    def call(self, method, params=None, view=None):
        view = view or self.view()
        return view.environment.browser.call(method, params or {}, session=view.page.id)

    def evaluate(self, expression, view=None):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, view)
        if "exceptionDetails" in result:
            raise ScenarioFailed(f"script failed: {expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for_page(self, prefix, timeout=30):
        def shown():
            view = self.view()
            if view is None or view.page is None or not view.source.startswith(prefix):
                return None
            try:
                return self.evaluate("document.readyState === 'complete'", view) and view
            except Exception:
                return None
        return wait_until(shown, timeout, f"a page at {prefix}")

    def click(self, selector, view=None):
        box = self.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect(); "
                            "return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector), view)
        check(box is not None, f"no {selector} on the page")
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1], "button": "left",
                                                   "clickCount": 1}, view)

    def type(self, text, view=None):
        for character in text:
            self.call("Input.dispatchKeyEvent", {"type": "keyDown", "text": character, "key": character}, view)
            self.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": character}, view)

    def screenshot(self, path, view=None):
        data = self.call("Page.captureScreenshot", {"format": "png"}, view)["data"]
        pathlib.Path(path).write_bytes(base64.b64decode(data))

    def engine_memory_mib(self):
        total = 0
        for environment in self.driver.environments.values():
            if environment.ended:
                continue
            for pid in [environment.browser.process.pid] + environment.browser.engine_process_ids():
                try:
                    # Proportional set size: pages the engine's processes share are counted once.
                    with open(f"/proc/{pid}/smaps_rollup") as rollup:
                        for line in rollup:
                            if line.startswith("Pss:"):
                                total += int(line.split()[1])
                except OSError:
                    pass
        return total / 1024

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.driver.close()
        self.log.close()

    def output(self):
        try:
            return pathlib.Path(self.folder, "program.log").read_text(errors="replace")[-4000:]
        except OSError:
            return ""


def x_boxes(name="^Ravelin$"):
    """Message boxes: windows of that name transient for another."""
    found = []
    listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True)
    for window in listed.stdout.split():
        prop = subprocess.run(["xprop", "-id", window, "WM_TRANSIENT_FOR"], capture_output=True, text=True)
        if "window id" in prop.stdout:
            found.append(window)
    return found


def answer_box(window, key="Return"):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True, timeout=10)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], capture_output=True, timeout=10)


def account_file(prefix):
    found = list(pathlib.Path(prefix, "drive_c", "users").glob("*/AppData/Roaming/zelk-native/reporting.dat"))
    return found[0] if found else None


def decrypt_account(path, key_text):
    key = hashlib.sha256(key_text.encode()).hexdigest()
    result = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key, "-iv", "0" * 32, "-a", "-A",
                             "-in", str(path)], capture_output=True)
    check(result.returncode == 0, f"openssl could not decrypt {path}: {result.stderr.decode()}")
    return result.stdout.decode()


# --- scenarios: each takes (program, context) and raises ScenarioFailed ---------------------------
def start_page(program, context):
    view = program.wait_for_page(ORIGIN + "/", 60)
    answers = [m for _, kind, m in program.wire if kind == "wire-in" and "answer" in m and m.get("response")]
    served = {}
    for message in program.wire:
        if message[1] == "wire-out" and message[2].get("event") == "web_resource_requested":
            served[message[2]["defer"]] = message[2]["uri"]
    start = [a for a in answers if served.get(a["answer"]) == ORIGIN + "/"]
    check(start, "the start page did not come from the program's resource handler")
    response = start[-1]["response"]
    check(response["status"] == 200, f"start page status {response['status']}")
    headers = response.get("headers", "")
    for header in ("Content-Type: text/html", "Content-Security-Policy: frame-ancestors 'self'",
                   f"Access-Control-Allow-Origin: {ORIGIN}"):
        check(header.lower() in headers.lower(), f"the start page lacks {header!r}: {headers!r}")
    # The engine really rendered it from that answer.
    check(program.evaluate("document.title", view) == "Ravelin", "the start page's title")
    check(program.evaluate("getComputedStyle(document.querySelector('.card')).width", view) == "500px",
          "the stylesheet did not apply")
    # The live runtime starts a view at its parent's client area: only the program's own bounds show
    # that it fits the view to the window.
    sized = [c["bounds"] for c in program.commands("set_bounds") if c.get("view") == view.number]
    check(sized and sized[-1] == [0, 0, 1200, 800],
          f"the program did not fit the view to its 1200 x 800 client area (bounds it set: {sized})")
    size = program.evaluate("[innerWidth, innerHeight]", view)
    check(size == [1200, 800], f"the page's viewport is {size}, not the window's 1200 x 800 client area")
    shot = pathlib.Path(context["artifacts"], "windows-start-page.png")
    program.screenshot(shot, view)
    png = shot.read_bytes()
    check((int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")) == (1200, 800),
          "the screenshot is not 1200 x 800")
    boxes = program.evaluate("""(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round); };
      const entries = document.querySelectorAll('.list-group-item');
      return {logo: box(document.querySelector('.login-header img')), open: box(entries[0]), form: box(entries[1])};
    })()""", view)
    context["boxes"] = boxes
    reference = context.get("gtk_boxes")
    check(reference, "no boxes of the GTK layer to compare with (gtk_start_page_boxes.json)")
    for name, expected in reference.items():
        got = boxes.get(name)
        check(got is not None and all(abs(a - b) <= BOX_TOLERANCE for a, b in zip(got, expected)),
              f"the start page's {name} box is {got}, the GTK layer's {expected}")


def alert_reaches_a_message_box(program, context):
    view = program.wait_for_page(ORIGIN + "/")
    # The page disables the entry once the program's answer (no access data) arrives.
    wait_until(lambda: "disabled" in program.evaluate("document.getElementById('reporting_link').className", view),
               10, "the opening entry disabled without access data")
    # A disabled entry takes no pointer events: the keyboard reaches it, as in the GTK layer's case.
    program.evaluate("document.getElementById('reporting_link').focus()", view)
    for kind in ("keyDown", "keyUp"):
        program.call("Input.dispatchKeyEvent", {"type": kind, "key": "Enter", "code": "Enter",
                                                "windowsVirtualKeyCode": 13, "text": "\r"}, view)
    boxes = wait_until(lambda: x_boxes(), 20, "the alert's message box")
    answer_box(boxes[0])
    wait_until(lambda: not x_boxes(), 10, "the message box closing")
    # The page goes on: a click still works.
    program.click("a[href='form.html']", view)
    program.wait_for_page(ORIGIN + "/form.html")


def bridge_saves_access_data(program, context):
    view = program.view()
    if view is None or not view.source.startswith(ORIGIN + "/form.html"):
        view = program.wait_for_page(ORIGIN + "/")
        program.click("a[href='form.html']", view)
        view = program.wait_for_page(ORIGIN + "/form.html")
    customer, password = "Anlage 7/Süd", "p&ss wört=1"
    program.click("#customer", view)
    program.type(customer, view)
    program.click("#password", view)
    program.type(password, view)
    program.click("button[type=submit]", view)
    program.wait_for_page(ORIGIN + "/index.html")
    path = wait_until(lambda: account_file(program.prefix), 10, "the account file in the roaming folder")
    check(decrypt_account(path, context["key_text"]) == f"{customer}|{password}",
          "the account file does not hold the typed values")
    context["access"] = (customer, password)


def opening_reaches_the_service(program, context):
    customer, password = context["access"]
    view = program.wait_for_page(ORIGIN + "/index.html")
    wait_until(lambda: "disabled" not in program.evaluate(
        "document.getElementById('reporting_link').className", view), 10, "the opening entry to become usable")
    Reporting.seen.clear()
    program.click("#reporting_link", view)
    wait_until(lambda: Reporting.seen, 20, "a request at the reporting service")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(Reporting.seen[0]).query)
    check(urllib.parse.urlsplit(Reporting.seen[0]).path == "/reporting/login", f"reached {Reporting.seen[0]}")
    check(query == {"anlage": [customer], "passwort": [password]}, f"the service got {query}")
    program.wait_for_page(f"https://{context['reporting_host']}/reporting/login")


def bridge_messages(program):
    """The page's bridge messages as the program received them (the text around the token)."""
    return [m["string"] for _, kind, m in program.wire
            if kind == "wire-out" and m.get("event") == "web_message_received" and "string" in m]


def forged_call(program, reply_id):
    """A call carrying the real token, copied from one our start page made: only the origin rule can
    refuse it."""
    for text in bridge_messages(program):
        message = json.loads(text)
        if message.get("cmd") == "load_account_data":
            message["id"] = reply_id
            return json.dumps(message)
    raise ScenarioFailed("no bridge call of the start page to copy")


def replied(program, reply_id):
    return any(reply_id in m.get("script", "") for m in program.commands("execute_script"))


def bridge_refuses_foreign_frame_and_page(program, context):
    view = program.view()
    if not view.source.startswith(ORIGIN + "/"):
        program.call("Page.navigate", {"url": ORIGIN + "/index.html"}, view)
    view = program.wait_for_page(ORIGIN + "/")
    service = f"https://{context['reporting_host']}/reporting/frame"
    # The control: the copied call, posted by our own page, is answered.
    program.evaluate("window.chrome.webview.postMessage(%s)" % json.dumps(forged_call(program, "control-1")), view)
    wait_until(lambda: replied(program, "control-1"), 10, "the program answering our own page's call")
    # A frame of the service inside our page.
    program.evaluate("new Promise(done => { const f = document.createElement('iframe'); f.src = %s; "
                     "f.onload = () => done(true); document.body.append(f); })" % json.dumps(service), view)
    frames = wait_until(lambda: [s for s in view.sessions.values() if s.kind == "iframe"] or None, 10,
                        "the service's frame in its own process")
    frame = frames[-1]
    contexts = [c for c, (origin, _, default) in frame.contexts.items()
                if default and origin == f"https://{context['reporting_host']}"]
    check(contexts, "the frame has no script context")
    forged = forged_call(program, "frame-1")
    result = view.environment.browser.call("Runtime.evaluate", {
        "expression": "window.chrome.webview.postMessage(%s); 1" % json.dumps(forged), "contextId": contexts[-1]},
        session=frame.id)
    check("exceptionDetails" not in result, f"the frame could not post: {result}")
    time.sleep(1.5)
    check(any(m.get("event") == "web_message_received" and m.get("string") == forged
              for _, kind, m in program.wire if kind == "wire-out"), "the frame's message never reached the program")
    check(not replied(program, "frame-1"), "the program answered a frame of another origin")
    # A page of the service in the window itself.
    forged = forged_call(program, "page-1")
    program.call("Page.navigate", {"url": service}, view)
    view = program.wait_for_page(service)
    program.evaluate("window.chrome.webview.postMessage(%s); 1" % json.dumps(forged), view)
    time.sleep(1.5)
    check(not replied(program, "page-1"), "the program answered a page of another origin")


def new_windows_by_our_rules(program, context):
    view = program.wait_for_page(f"https://{context['reporting_host']}/")
    Reporting.seen.clear()
    program.click("#popup", view)
    asked = wait_until(lambda: [m for _, k, m in program.wire if k == "wire-out"
                                and m.get("event") == "new_window_requested"], 10, "a new-window request")
    check(asked[-1]["uri"].endswith("/reporting/window"), f"asked for {asked[-1]['uri']}")
    # The program lets the service's window open (WebView2's own window)...
    answer = wait_until(lambda: [m for _, k, m in program.wire if k == "wire-in"
                                 and m.get("answer") == asked[-1]["defer"]], 10, "the program's answer")
    check(answer[-1].get("handled") is False, f"the program refused the service's window: {answer[-1]}")
    # ...and it reaches the service.
    wait_until(lambda: "/reporting/window" in Reporting.seen, 10, "the service's window loading")


def external_link_to_the_desktop(program, context):
    view = program.wait_for_page(f"https://{context['reporting_host']}/")
    record = pathlib.Path(context["handler_record"])
    mark = len(program.wire)
    program.click("#mail", view)
    # The program's gate lets the link go on: only then does WebView2 hand it to the desktop.
    asked = wait_until(lambda: [m for _, k, m in program.wire[mark:] if k == "wire-out"
                                and m.get("event") == "navigation_starting" and m["uri"].startswith("mailto:")],
                       10, "the program asked about the mailto: link")
    answer = wait_until(lambda: [m for _, k, m in program.wire[mark:] if k == "wire-in"
                                 and m.get("answer") == asked[-1]["defer"]], 10, "the program's answer")
    check(not answer[-1].get("cancel"), f"the program cancelled the mailto: link: {answer[-1]}")
    wait_until(lambda: record.exists() and "mailto:leitstand@example.invalid" in record.read_text(), 15,
               "the desktop's handler getting the mailto: link")


def download_lands_in_the_download_folder(program, context):
    view = program.wait_for_page(f"https://{context['reporting_host']}/")
    mark = len(program.wire)
    program.click("#export", view)
    asked = wait_until(lambda: [m for _, k, m in program.wire[mark:] if k == "wire-out"
                                and m.get("event") == "download_starting"], 15, "the download starting")
    answer = wait_until(lambda: [m for _, k, m in program.wire[mark:] if k == "wire-in"
                                 and m.get("answer") == asked[-1]["defer"]], 10, "the program's answer")
    check(not answer[-1].get("cancel"), f"the program cancelled the download: {answer[-1]}")
    found = wait_until(lambda: list(pathlib.Path(program.prefix, "drive_c", "users").glob("*/Downloads/export.csv")),
                       20, "export.csv in the prefix's download folder")
    check(found[0].read_bytes() == b"Anlage;Wert\nA1;42\n", "the download's content")


def basic_authentication_reaches_the_answer_path(program, context):
    view = program.wait_for_page(f"https://{context['reporting_host']}/")
    Reporting.authorizations.clear()
    mark = len(program.wire)
    program.click("#protected", view)
    asked = wait_until(lambda: [m for _, k, m in program.wire[mark:] if k == "wire-out"
                                and m.get("event") == "basic_authentication_requested"], 15, "the challenge")
    check('realm="Ravelin"' in asked[-1]["challenge"], f"challenge {asked[-1]['challenge']}")
    answer = wait_until(lambda: [m for _, k, m in program.wire[mark:] if k == "wire-in"
                                 and m.get("answer") == asked[-1]["defer"]], 15, "the program's answer")
    # The program leaves the challenge to WebView2's own sign-in dialog: it neither cancels it nor
    # answers with credentials of its own (the stored access data are the reporting service's only).
    check(not answer[-1].get("cancel") and answer[-1].get("user_name") is None and answer[-1].get("password") is None,
          f"the program answered the challenge itself: {answer[-1]}")
    program.wait_for_page(f"https://{context['reporting_host']}/reporting/protected")
    time.sleep(0.5)
    check(Reporting.authorizations and not any(Reporting.authorizations),
          f"the service got credentials the user never typed: {Reporting.authorizations}")


def failed_load_shows_the_error_page(program, context):
    view = program.wait_for_page("https://")
    mark = len(program.wire)
    program.call("Runtime.evaluate", {"expression": "location.href = 'https://nowhere.invalid/reporting?x=1'"}, view)
    wait_until(lambda: view.source.startswith("https://nowhere.invalid/"), 15, "the failed address shown")
    done = wait_until(lambda: [m for _, k, m in program.wire[mark:] if k == "wire-out"
                               and m.get("event") == "navigation_completed" and not m["success"]], 15,
                      "the failed navigation's completion")
    check(done[-1]["web_error_status"] == 13, f"error status {done[-1]['web_error_status']}")
    check(program.evaluate("location.protocol", view) == "chrome-error:", "no error page in the window")
    # The engine's own page, telling why: the program has left WebView2's error page on.
    told = program.evaluate("document.getElementById('main-frame-error') ? document.body.innerText.trim() : ''",
                            view)
    check(told, "the window shows no error page of the engine's (an empty page)")
    program.call("Page.navigate", {"url": ORIGIN + "/"}, view)


def renderer_crash_reloads(program, context):
    view = program.wait_for_page("https://")
    shown = view.source
    reloads = len(program.commands("reload"))
    view.environment.send(view.page, "Page.crash")
    wait_until(lambda: len(program.commands("reload")) > reloads, 20, "the program reloading the crashed page")
    program.wait_for_page(shown.split("?")[0])


def crash_loop_shows_the_notice(program, context):
    view = program.wait_for_page("https://")
    hidden = lambda: any(m.get("visible") is False for m in program.commands("set_visible")[-1:])
    for _ in range(4):
        if hidden():
            break
        before = len(program.commands("reload"))
        view.environment.send(view.page, "Page.crash")
        wait_until(lambda: hidden() or len(program.commands("reload")) > before, 20, "a reload or the notice")
        if not hidden():
            program.wait_for_page("https://")
    check(hidden(), "the view was not hidden for the crash notice")
    # The notice has the focus on its button: a key press on the window presses it.
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ravelin$"], capture_output=True,
                             text=True).stdout.split()
    check(windows, "no program window on the X server")
    before = len(program.commands("reload"))
    for window in windows:
        answer_box(window, "space")
        if len(program.commands("reload")) > before:
            break
    wait_until(lambda: len(program.commands("reload")) > before, 10, "the notice's button reloading")
    wait_until(lambda: program.commands("set_visible")[-1].get("visible") is True, 10, "the view shown again")
    program.wait_for_page("https://")


def browser_killed_makes_a_new_environment(program, context):
    view = program.wait_for_page("https://")
    environments = len(program.commands("create_environment"))
    view.environment.browser.kill()
    wait_until(lambda: len(program.commands("create_environment")) > environments, 30, "a new environment")
    new_view = program.wait_for_page(ORIGIN + "/", 60)
    check(new_view.environment is not view.environment, "the start page is not in the new engine")


def ask_to_close(window):
    """What the window's X button does: WM_DELETE_WINDOW to the window, which Wine turns into WM_CLOSE."""
    import ctypes

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    check(display, "no X display")
    event = ClientMessage(type=33, window=int(window), format=32)  # ClientMessage
    event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def closed_while_made_anew(program, context):
    """The last scenario: it ends the program. The browser is killed; while the web view is being made
    again (the new engine takes a second or more to start), the user closes the window."""
    view = program.wait_for_page("https://")
    environments = len(program.commands("create_environment"))
    view.environment.browser.kill()
    wait_until(lambda: len(program.commands("create_environment")) > environments, 30, "a new environment")
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ravelin$"], capture_output=True,
                             text=True).stdout.split()
    main_windows = [w for w in windows if "window id" not in subprocess.run(
        ["xprop", "-id", w, "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout]
    check(main_windows, "no main window on the X server")
    for window in main_windows:
        ask_to_close(window)
    try:
        status = program.process.wait(30)
    except subprocess.TimeoutExpired:
        raise ScenarioFailed("ravelin.exe did not end within 30 s of its window being closed")
    check(status == 0, f"ravelin.exe ended with status {status}")
    output = program.output()
    check("the window closed while" in output and "anew; it is not made again" in output,
          "no log line of the window closed while the web view was made anew:\n" + output[-1500:])


SCENARIOS = [
    ("start page served from memory, 1200 x 800 screenshot, boxes", start_page),
    ("the page's alert reaches MessageBoxW and the page goes on", alert_reaches_a_message_box),
    ("the form saves the access data into the account file", bridge_saves_access_data),
    ("opening reaches the reporting service with the access data", opening_reaches_the_service),
    ("the bridge refuses a frame and a page of another origin", bridge_refuses_foreign_frame_and_page),
    ("new windows and the service's popups by our rules", new_windows_by_our_rules),
    ("an external link goes to the desktop's handler", external_link_to_the_desktop),
    ("a download lands in the download folder", download_lands_in_the_download_folder),
    ("a basic-authentication challenge reaches the answer path", basic_authentication_reaches_the_answer_path),
    ("a failed load shows the error page", failed_load_shows_the_error_page),
    ("a renderer crash reloads the page", renderer_crash_reloads),
    ("past the crash limit the notice shows and its button recovers", crash_loop_shows_the_notice),
    ("the browser killed: the environment is made anew, the start page shows", browser_killed_makes_a_new_environment),
    # Last: it ends the program.
    ("the window closed while the web view is made anew ends cleanly", closed_while_made_anew),
]


def cache_value(cache, name):
    for line in pathlib.Path(cache).read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runtime", required=True, help="folder of the live WebView2Loader.dll")
    parser.add_argument("--prefix-template", help="a made Wine prefix to copy instead of making one")
    parser.add_argument("--artifacts", default=str(ROOT / "artifacts"))
    parser.add_argument("--wine", default=shutil.which("wine64") or "/usr/lib/wine/wine64")
    parser.add_argument("--only", action="append", default=[])
    options = parser.parse_args()
    started = time.time()
    cache = pathlib.Path(options.exe).resolve().parents[1] / "CMakeCache.txt"
    context = {"artifacts": options.artifacts,
               "key_text": cache_value(cache, "RAVELIN_ACCOUNT_KEY_TEXT"),
               "reporting_host": cache_value(cache, "RAVELIN_REPORTING_HOST")}
    boxes_file = HERE / "gtk_start_page_boxes.json"
    if boxes_file.exists():
        context["gtk_boxes"] = json.loads(boxes_file.read_text())
    os.makedirs(options.artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="ravelin-live-")
    cert, key, spki = make_certificates(os.path.join(work, "certs"), [context["reporting_host"]])
    service = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Reporting)
    service.socket = server_context(cert, key).wrap_socket(service.socket, server_side=True)
    threading.Thread(target=service.serve_forever, daemon=True).start()

    prefix = os.path.join(work, "prefix")
    if options.prefix_template and os.path.isfile(os.path.join(options.prefix_template, "system.reg")):
        shutil.copytree(options.prefix_template, prefix, symlinks=True)
    else:
        subprocess.run([str(ROOT / "scripts/wine-run.sh"), prefix, "cmd", "/c", "exit", "0"], capture_output=True)
    # Wine links the user's folders (Downloads, Documents, ...) to the home folder's: made real here, so
    # that nothing the program saves leaves the throw-away prefix.
    for link in pathlib.Path(prefix, "drive_c", "users").glob("*/*"):
        if link.is_symlink():
            link.unlink()
            link.mkdir()
    program = Program(options, prefix, spki, context["reporting_host"])
    context["handler_record"] = program.handler_record
    results = []
    peak = 0.0
    try:
        for name, scenario in SCENARIOS:
            if options.only and not any(o in scenario.__name__ for o in options.only):
                continue
            t0 = time.time()
            try:
                check(program.process.poll() is None, "ravelin.exe is no longer running")
                scenario(program, context)
                results.append((name, None, time.time() - t0))
                print(f"PASS {name} ({time.time() - t0:.1f} s)", flush=True)
            except Exception as error:
                detail = str(error) if isinstance(error, ScenarioFailed) else traceback.format_exc()
                results.append((name, detail, time.time() - t0))
                print(f"FAIL {name}: {detail}", flush=True)
            peak = max(peak, program.engine_memory_mib())
    finally:
        program.close()
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), capture_output=True)
        if any(detail for _, detail, _ in results):
            print("--- ravelin.exe's output (end) ---\n" + program.output())
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(program.folder, ignore_errors=True)
    failed = [name for name, detail, _ in results if detail]
    print(f"live tier: {len(results) - len(failed)} of {len(results)} scenarios passed in "
          f"{time.time() - started:.0f} s; engine memory (PSS of all its processes) peaked at {peak:.0f} MiB")
    if context.get("boxes"):
        print("start page boxes [x, y, width, height]: " + json.dumps(context["boxes"]))
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
