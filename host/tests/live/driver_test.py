"""The driver against the real engine, with a small client in the loader's place that speaks the wire
protocol and serves the page set from memory for https://app.localhost/. Run inside a network
namespace of its own (the servers here use loopback ports):

    unshare -rn bash -c 'ip link set lo up; python3 host/tests/live/driver_test.py'
"""

import base64
import http.server
import json
import mimetypes
import os
import pathlib
import queue
import signal
import socket
import sys
import tempfile
import threading
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "driver"))
sys.path.insert(0, str(HERE))
from server import Driver  # noqa: E402
from tls import make_certificates, server_context  # noqa: E402

PAGES = HERE.parents[2] / "src"
ORIGIN = "https://app.localhost"
TOKEN = "t0ken-for-tests"


class Client:
    """The loader's side of the wire: commands, events, and answers to deferred events."""

    def __init__(self, address, token=TOKEN):
        host, port = address.split(":")
        self.socket = socket.create_connection((host, int(port)))
        self.reader = self.socket.makefile("rb")
        self.ids = iter(range(1, 1 << 30))
        self.replies = {}
        self.events = queue.Queue()
        self.seen = []
        self.answering = {}  # event name -> function(message) -> answer fields
        self.lock = threading.Condition()
        self.closed = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        self.call("hello", token=token, pid=1, version=1)

    def _read(self):
        for raw in self.reader:
            message = json.loads(raw)
            if "reply" in message:
                with self.lock:
                    self.replies[message["reply"]] = message
                    self.lock.notify_all()
                continue
            self.seen.append(message)
            if "defer" in message:
                answer = self.answering.get(message["event"], lambda m: {})(message)
                if answer is not None:
                    self.answer(message["defer"], answer)
            self.events.put(message)
        self.closed.set()

    def answer(self, defer, fields):
        self.send_line(dict(fields, answer=defer))

    def send_line(self, message):
        self.socket.sendall((json.dumps(message) + "\n").encode())

    def call(self, cmd, timeout=20, **fields):
        number = next(self.ids)
        self.send_line(dict(fields, id=number, cmd=cmd))
        with self.lock:
            if not self.lock.wait_for(lambda: number in self.replies, timeout):
                raise TimeoutError(cmd)
            return self.replies.pop(number)

    def wait_for(self, predicate, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                message = self.events.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if predicate(message):
                return message
        raise AssertionError("no such event; seen: " + json.dumps(self.seen[-12:])[:3000])


def serve_pages(message):
    """The program's resource handler in short: the page set from memory, our headers on each answer."""
    path = message["uri"][len(ORIGIN):].split("?")[0].split("#")[0]
    if path in ("", "/"):
        path = "/index.html"
    file = PAGES / path.lstrip("/")
    if file.is_file():
        kind = mimetypes.guess_type(str(file))[0] or "application/octet-stream"
        body, status, reason = file.read_bytes(), 200, "OK"
    elif path in EXTRA_PAGES:
        kind, body, status, reason = "text/html", EXTRA_PAGES[path].encode(), 200, "OK"
    else:
        kind, body, status, reason = "text/plain", b"not found", 404, "Not Found"
    return {"response": {"status": status, "reason": reason, "body_base64": base64.b64encode(body).decode(),
                         "headers": f"Content-Type: {kind}\r\nX-Served-By: test-handler"}}


EXTRA_PAGES = {
    "/frames.html": '<iframe id="same" src="/inner.html"></iframe>'
                    '<iframe id="foreign" src="https://foreign.test:%(port)d/inner.html"></iframe>',
    "/inner.html": "<p>inner</p>",
    "/popup.html": "<a id=out target=_blank href=\"https://foreign.test:%(port)d/page\">out</a>"
                   "<a id=mail href=\"mailto:someone@example.invalid\">mail</a>",
    "/download.html": '<a id=get href="https://foreign.test:%(port)d/export.csv" download>get</a>',
}

POST_FROM_EVERY_FRAME = "window.chrome.webview.postMessage({from: location.href});"


class Remote(http.server.BaseHTTPRequestHandler):
    """A loopback site of another origin: frames, a download, a basic-authentication challenge."""
    seen_auth = []
    paths = []

    def do_GET(self):
        Remote.paths.append(self.path)
        if self.path == "/export.csv":
            body = b"a;b\n1;2\n"
            self.send_response(200)
            self.send_header("Content-Type", "text/csv")
            self.send_header("Content-Disposition", 'attachment; filename="export.csv"')
        elif self.path == "/protected":
            auth = self.headers.get("Authorization")
            if auth is None:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="Werk"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            Remote.seen_auth.append(base64.b64decode(auth.split()[1]).decode())
            body = b"<title>inside</title>ok"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
        else:
            body = b"<title>remote</title><script>window.chrome && window.chrome.webview && " \
                   b"window.chrome.webview.postMessage({from: location.href});</script>remote"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class DriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="live-driver-test-")
        cert, key, cls.spki = make_certificates(cls.folder.name, ["foreign.test"])
        cls.remote = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Remote)
        cls.remote.socket = server_context(cert, key).wrap_socket(cls.remote.socket, server_side=True)
        threading.Thread(target=cls.remote.serve_forever, daemon=True).start()
        port = cls.remote.server_address[1]
        for name in EXTRA_PAGES:
            EXTRA_PAGES[name] = EXTRA_PAGES[name] % {"port": port}
        cls.port = port

    def setUp(self):
        self.driver = Driver(TOKEN, {"hosts": ["foreign.test"], "spki_pins": [self.spki]})
        self.client = Client(self.driver.address)
        self.client.answering["web_resource_requested"] = serve_pages
        env = self.client.call("create_environment", user_data_folder=None, browser_arguments="",
                               language="de-DE", target_version="")
        self.assertTrue(env["ok"], env)
        self.env = env["env"]
        made = self.client.call("create_view", env=self.env, bounds=[0, 0, 1200, 800], visible=True)
        self.assertTrue(made["ok"], made)
        self.view = made["view"]

    def tearDown(self):
        self.driver.close()

    def open(self, script=POST_FROM_EVERY_FRAME, path="/"):
        if script:
            self.assertTrue(self.client.call("add_script", view=self.view, script=script)["ok"])
        self.client.call("add_filter", view=self.view, uri=ORIGIN + "/*", context=0)
        self.client.call("navigate", view=self.view, uri=ORIGIN + path)
        return self.client.wait_for(lambda m: m.get("event") == "navigation_completed")

    def run_script(self, script):
        reply = self.client.call("execute_script", view=self.view, script=script)
        self.assertTrue(reply["ok"], reply)
        return json.loads(reply["result_json"])

    def test_start_page_comes_from_the_handler_with_its_headers(self):
        responses = {}
        self.driver.observers.append(lambda view, method, params: responses.setdefault(
            params["response"]["url"], params["response"]) if method == "Network.responseReceived" else None)
        done = self.open(script=None)
        self.assertTrue(done["success"], done)
        # The engine got the handler's status and headers.
        self.assertEqual(responses[ORIGIN + "/"]["status"], 200)
        self.assertEqual(responses[ORIGIN + "/"]["headers"].get("X-Served-By"), "test-handler")
        self.assertEqual(self.run_script("document.title"), "Ravelin")
        self.assertEqual(self.run_script("location.href"), ORIGIN + "/")
        # The stylesheet went through the handler too (a request the filter names).
        self.assertIn(ORIGIN + "/css/styles.css",
                      [m["uri"] for m in self.client.seen if m.get("event") == "web_resource_requested"])
        header = self.run_script("fetch('/index.html').then(r => r.headers.get('X-Served-By'))")
        self.assertEqual(header, {})  # a promise is not awaited: ExecuteScript gives "{}" for it
        events = [m["event"] for m in self.client.seen if m.get("view") == self.view]
        self.assertLess(events.index("source_changed"), events.index("content_loading"))

    def test_only_requests_matching_a_filter_cross_the_wire(self):
        self.client.call("add_filter", view=self.view, uri=ORIGIN + "/css/*", context=2)
        self.client.call("navigate", view=self.view, uri=f"https://foreign.test:{self.port}/page")
        self.client.wait_for(lambda m: m.get("event") == "navigation_completed")
        self.run_script("fetch('https://app.localhost/js/main.js').catch(() => 0); 1")
        self.run_script("var l = document.createElement('link'); l.rel='stylesheet'; "
                        "l.href='https://app.localhost/css/styles.css'; document.head.append(l); 1")
        request = self.client.wait_for(lambda m: m.get("event") == "web_resource_requested")
        self.assertEqual(request["uri"], ORIGIN + "/css/styles.css")
        self.assertEqual(request["context"], 2)
        time.sleep(0.3)
        crossed = [m["uri"] for m in self.client.seen if m.get("event") == "web_resource_requested"]
        self.assertEqual(crossed, [ORIGIN + "/css/styles.css"])

    def test_messages_carry_the_sending_document(self):
        # Table: which document posted, and what source the host must be told.
        self.open(path="/frames.html")
        cases = [
            ("top document", None, ORIGIN + "/frames.html"),
            ("frame of our origin", True, ORIGIN + "/inner.html"),
            ("frame of another origin", True, f"https://foreign.test:{self.port}/inner.html"),
        ]
        deadline = time.time() + 10
        while time.time() < deadline and len([m for m in self.client.seen
                                               if m.get("event") == "web_message_received"]) < 3:
            time.sleep(0.05)
        messages = [m for m in self.client.seen if m.get("event") == "web_message_received"]
        for name, framed, source in cases:
            with self.subTest(name):
                # The remote page posts once more by itself.
                found = [m for m in messages if m["source"] == source]
                self.assertTrue(found, messages)
                for message in found:
                    self.assertEqual(json.loads(message["json"]), {"from": source})
                    self.assertEqual("frame" in message, bool(framed))

    def test_replies_reach_only_the_chosen_document(self):
        self.open(path="/frames.html")
        listen = ("window.got = []; window.chrome.webview.addEventListener('message', "
                  "e => window.got.push(e.data)); 1")
        self.run_script(listen)
        self.client.call("post_message", view=self.view, json='{"answer": 42}')
        self.client.call("post_message", view=self.view, text="plain")
        time.sleep(0.2)
        self.assertEqual(self.run_script("window.got"), [{"answer": 42}, "plain"])
        frame = [m for m in self.client.seen if m.get("event") == "frame_created"][0]["frame"]
        self.client.call("execute_script", view=self.view, frame=frame, script=listen)
        self.client.call("post_message", view=self.view, frame=frame, json="[1]")
        time.sleep(0.2)
        self.assertEqual(self.run_script("window.got"), [{"answer": 42}, "plain"])
        got = self.client.call("execute_script", view=self.view, frame=frame, script="window.got")
        self.assertEqual(json.loads(got["result_json"]), [[1]])

    def test_a_cancelled_navigation_never_leaves_the_page(self):
        self.open()
        self.client.answering["navigation_starting"] = lambda m: {"cancel": "foreign.test" in m["uri"]}
        self.run_script(f"location.href = 'https://foreign.test:{self.port}/page'; 1")
        done = self.client.wait_for(lambda m: m.get("event") == "navigation_completed")
        self.assertEqual((done["success"], done["web_error_status"]), (False, 14))
        time.sleep(0.3)
        self.assertEqual(self.run_script("location.href"), ORIGIN + "/")

    def test_a_failed_load_shows_the_error_page_unless_it_is_off(self):
        for built_in in (True, False):
            with self.subTest(built_in=built_in):
                self.open()
                self.client.call("set_settings", view=self.view, built_in_error_page=built_in)
                self.client.call("navigate", view=self.view, uri="https://nowhere.invalid/x")
                source = self.client.wait_for(lambda m: m.get("event") == "source_changed"
                                              and "nowhere" in m["source"])
                loading = self.client.wait_for(lambda m: m.get("event") == "content_loading")
                done = self.client.wait_for(lambda m: m.get("event") == "navigation_completed")
                self.assertEqual(source["source"], "https://nowhere.invalid/x")
                self.assertTrue(loading["error_page"])
                self.assertEqual((done["success"], done["web_error_status"]), (False, 13))
                # Turned off, WebView2 shows an empty page: emptied before the completion is told.
                shown = self.run_script("!!document.getElementById('main-frame-error') && "
                                        "document.body.innerText.trim().length > 0")
                self.assertEqual(shown, built_in)

    def test_new_windows_by_the_host_s_answer(self):
        for handled in (True, False):
            with self.subTest(handled=handled):
                self.client.answering["new_window_requested"] = lambda m: {"handled": handled}
                self.open(script=None, path="/popup.html")
                self.run_script("document.getElementById('out').click(); 1")
                Remote.paths.clear()
                asked = self.client.wait_for(lambda m: m.get("event") == "new_window_requested")
                self.assertEqual(asked["uri"], f"https://foreign.test:{self.port}/page")
                browser = self.driver.environments[self.env].browser
                popups = lambda: [t for t in browser.call("Target.getTargets")["targetInfos"]
                                  if t["type"] == "page" and t.get("openerId")]
                deadline = time.time() + 5
                while time.time() < deadline and (popups() if handled else "/page" not in Remote.paths):
                    time.sleep(0.1)
                # Refused: the window is gone and never asked the site for anything.
                self.assertEqual(len(popups()), 0 if handled else 1)
                self.assertEqual("/page" in Remote.paths, not handled)

    def test_external_schemes_pass_the_gate_then_are_told_not_followed(self):
        for cancel in (False, True):
            with self.subTest(cancel=cancel):
                self.client.answering["navigation_starting"] = lambda m: {
                    "cancel": cancel and m["uri"].startswith("mailto:")}
                self.open(script=None, path="/popup.html")
                mark = len(self.client.seen)
                self.run_script("document.getElementById('mail').click(); 1")
                asked = self.client.wait_for(lambda m: m.get("event") == "navigation_starting"
                                             and m["uri"] == "mailto:someone@example.invalid")
                self.assertTrue(asked["user_initiated"])
                if cancel:
                    done = self.client.wait_for(lambda m: m.get("event") == "navigation_completed")
                    self.assertEqual((done["success"], done["web_error_status"]), (False, 14))
                else:
                    self.client.wait_for(lambda m: m.get("event") == "launching_external_uri")
                time.sleep(0.3)
                # Launched only past the gate, and the page stays.
                launched = [m["uri"] for m in self.client.seen[mark:] if m.get("event") == "launching_external_uri"]
                self.assertEqual(launched, [] if cancel else ["mailto:someone@example.invalid"])
                self.assertEqual(self.run_script("location.href"), ORIGIN + "/popup.html")

    def test_renderer_crash_and_browser_exit(self):
        self.open()
        view = self.driver.view(self.view)
        self.driver.environments[self.env].send(view.page, "Page.crash")
        failed = self.client.wait_for(lambda m: m.get("event") == "process_failed")
        self.assertEqual(failed["kind"], 1)
        self.client.call("reload", view=self.view)
        mark = len(self.client.seen)
        self.client.wait_for(lambda m: m.get("event") == "navigation_completed" and m["success"])
        self.assertEqual(self.run_script("document.title"), "Ravelin")
        # The page script is still there after the new renderer.
        self.assertIn("web_message_received", [m.get("event") for m in self.client.seen[mark:]])

        browser = self.driver.environments[self.env].browser
        helpers = browser.engine_process_ids()
        self.assertTrue(helpers)
        # A stopped helper cannot notice its browser ending: only the driver ends it.
        os.kill(helpers[-1], signal.SIGSTOP)
        browser.kill()
        failed = self.client.wait_for(lambda m: m.get("event") == "process_failed")
        self.assertEqual((failed["kind"], failed["env"]), (0, self.env))
        time.sleep(0.3)
        alive = [pid for pid in helpers if os.path.exists(f"/proc/{pid}") and
                 open(f"/proc/{pid}/stat").read().split()[2] != "Z"]
        self.assertEqual(alive, [])
        later = self.client.call("navigate", view=self.view, uri=ORIGIN + "/")
        self.assertEqual((later["ok"], later.get("hresult")), (False, -2147019873))
        # A new environment is a new engine.
        env = self.client.call("create_environment", user_data_folder=None, browser_arguments="",
                               language="de-DE", target_version="")
        self.assertTrue(env["ok"])
        self.assertNotEqual(env["env"], self.env)

    def test_download_lands_where_the_host_says(self):
        target = pathlib.Path(self.driver.environments[self.env].browser.profile) / "placed" / "Export.csv"
        self.client.answering["download_starting"] = lambda m: {"cancel": False, "result_path": str(target)}
        self.open(script=None, path="/download.html")
        self.run_script("document.getElementById('get').click(); 1")
        started = self.client.wait_for(lambda m: m.get("event") == "download_starting")
        self.assertTrue(started["result_path"].endswith("export.csv"))
        done = self.client.wait_for(lambda m: m.get("event") == "download_state_changed" and m["state"] == "completed")
        self.assertEqual(done["download"], started["download"])
        self.assertEqual(target.read_bytes(), b"a;b\n1;2\n")

    def test_basic_authentication_by_the_host_s_answer(self):
        # Cancelled first: once answered, the engine keeps the credentials for the realm.
        cases = [("cancelled", {"cancel": True}, None, None),
                 ("answered", {"user_name": "werk", "password": "geheim"}, "werk:geheim", "inside")]
        self.open(script=None)
        for name, answer, seen, title in cases:
            with self.subTest(name):
                Remote.seen_auth.clear()
                self.client.answering["basic_authentication_requested"] = lambda m: answer
                self.client.call("navigate", view=self.view, uri=f"https://foreign.test:{self.port}/protected")
                asked = self.client.wait_for(lambda m: m.get("event") == "basic_authentication_requested")
                self.assertIn('realm="Werk"', asked["challenge"])
                self.client.wait_for(lambda m: m.get("event") == "navigation_completed")
                self.assertEqual(Remote.seen_auth, [seen] if seen else [])
                if title:
                    self.assertEqual(self.run_script("document.title"), title)

    def test_preview_and_zoom_follow_the_bounds(self):
        self.open(script=None)
        for bounds, zoom, inner in [([0, 0, 1200, 800], 1.0, 1200), ([0, 0, 900, 600], 1.5, 600)]:
            with self.subTest(bounds=bounds, zoom=zoom):
                self.client.call("set_bounds", view=self.view, bounds=bounds)
                self.client.call("set_zoom", view=self.view, zoom=zoom)
                time.sleep(0.2)
                self.assertEqual(self.run_script("innerWidth"), inner)
                shot = self.client.call("capture_preview", view=self.view, format="png")
                png = base64.b64decode(shot["data_base64"])
                width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
                self.assertEqual((width, height), (bounds[2], bounds[3]))

    def test_only_one_program_with_the_token_gets_a_connection(self):
        def answer(sock, line):
            sock.sendall(line)
            sock.settimeout(5)
            try:
                return sock.recv(200)
            except ConnectionResetError:  # closed before it read our line: refused all the same
                return b""

        hello = b'{"id":1,"cmd":"hello","token":"%s","pid":2,"version":1}\n'
        lines = []
        alone = Driver(TOKEN, log=lines.append)
        self.addCleanup(alone.close)
        host, port = alone.address.split(":")
        for what, token, refused in [("wrong token", b"wrong", True), ("no hello", None, True),
                                     ("the token", TOKEN.encode(), False),
                                     ("a second program", TOKEN.encode(), True)]:
            with self.subTest(what):
                sock = socket.create_connection((host, int(port)))
                self.addCleanup(sock.close)
                line = hello % token if token else b'{"id":1,"cmd":"navigate"}\n'
                reply = answer(sock, line)
                if refused:
                    self.assertEqual(reply, b"")
                else:
                    self.assertEqual(json.loads(reply), {"reply": 1, "ok": True})
        self.assertEqual(lines.count("refused a connection without the token"), 2)

if __name__ == "__main__":
    unittest.main(verbosity=2)
