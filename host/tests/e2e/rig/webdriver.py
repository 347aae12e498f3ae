"""A small W3C WebDriver client over urllib, enough for WebKitWebDriver."""
import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# Key codes of the W3C WebDriver keyboard table.
KEY_TAB = "\ue004"
KEY_ENTER = "\ue007"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{error} (HTTP {status}): {message}")
        self.status = status
        self.error = error
        self.message = message


def _request(method, url, body=None, timeout=60.0):
    data = None if body is None else json.dumps(body).encode("utf-8")
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            payload = resp.read()
            status = resp.status
    except urllib.error.HTTPError as e:
        payload = e.read()
        status = e.code
    try:
        decoded = json.loads(payload.decode("utf-8")) if payload else {}
    except ValueError:
        raise WebDriverError(status, "invalid response", payload[:200].decode("utf-8", "replace"))
    value = decoded.get("value") if isinstance(decoded, dict) else None
    if status >= 400 or (isinstance(value, dict) and "error" in value and status != 200):
        value = value if isinstance(value, dict) else {}
        raise WebDriverError(status, value.get("error", "unknown error"), value.get("message", ""))
    return value


class Driver:
    """The WebKitWebDriver server itself (not a session)."""

    def __init__(self, base_url):
        self.base_url = base_url.rstrip("/")

    def ready(self):
        try:
            value = _request("GET", self.base_url + "/status", timeout=2.0)
        except (OSError, WebDriverError):
            return False
        return isinstance(value, dict) and value.get("ready", False)

    def wait_ready(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.ready():
                return
            time.sleep(0.1)
        raise TimeoutError(f"WebKitWebDriver at {self.base_url} did not become ready")

    def new_session(self, capabilities, timeout=90.0):
        value = _request("POST", self.base_url + "/session", {"capabilities": capabilities}, timeout=timeout)
        return Session(self.base_url, value["sessionId"], value.get("capabilities", {}))


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _cmd(self, method, suffix, body=None):
        return self.session._cmd(method, f"/element/{self.id}{suffix}", body)

    def click(self):
        self._cmd("POST", "/click", {})

    def clear(self):
        self._cmd("POST", "/clear", {})

    def send_keys(self, text):
        self._cmd("POST", "/value", {"text": text})

    def text(self):
        return self._cmd("GET", "/text")

    def prop(self, name):
        return self._cmd("GET", f"/property/{name}")

    def attribute(self, name):
        return self._cmd("GET", f"/attribute/{name}")

    def rect(self):
        return self._cmd("GET", "/rect")

    def as_arg(self):
        return {ELEMENT_KEY: self.id}


class Session:
    def __init__(self, base_url, session_id, capabilities):
        self.base_url = base_url
        self.id = session_id
        self.capabilities = capabilities

    def _cmd(self, method, suffix, body=None, timeout=60.0):
        return _request(method, f"{self.base_url}/session/{self.id}{suffix}", body, timeout=timeout)

    def delete(self, timeout=20.0):
        _request("DELETE", f"{self.base_url}/session/{self.id}", timeout=timeout)

    def set_timeouts(self, script_ms=None, page_load_ms=None, implicit_ms=None):
        body = {}
        if script_ms is not None:
            body["script"] = script_ms
        if page_load_ms is not None:
            body["pageLoad"] = page_load_ms
        if implicit_ms is not None:
            body["implicit"] = implicit_ms
        self._cmd("POST", "/timeouts", body)

    def navigate(self, url):
        self._cmd("POST", "/url", {"url": url})

    def url(self):
        return self._cmd("GET", "/url")

    def back(self):
        self._cmd("POST", "/back", {})

    def switch_to_frame(self, element):
        self._cmd("POST", "/frame", {"id": element.as_arg()})

    def switch_to_top(self):
        self._cmd("POST", "/frame", {"id": None})

    def title(self):
        return self._cmd("GET", "/title")

    def window_rect(self):
        return self._cmd("GET", "/window/rect")

    def _wrap(self, value):
        if isinstance(value, dict) and ELEMENT_KEY in value:
            return Element(self, value[ELEMENT_KEY])
        if isinstance(value, list):
            return [self._wrap(v) for v in value]
        return value

    @staticmethod
    def _args(args):
        return [a.as_arg() if isinstance(a, Element) else a for a in args]

    def execute(self, script, *args):
        return self._wrap(self._cmd("POST", "/execute/sync", {"script": script, "args": self._args(args)}))

    def execute_async(self, script, *args, timeout=60.0):
        """Runs `script` with the callback as its last argument and returns what it passes."""
        return self._wrap(self._cmd("POST", "/execute/async", {"script": script, "args": self._args(args)},
                                    timeout=timeout))

    def find(self, css):
        value = self._cmd("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, value[ELEMENT_KEY])

    def find_all(self, css):
        values = self._cmd("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, v[ELEMENT_KEY]) for v in values]

    def active_element(self):
        value = self._cmd("GET", "/element/active")
        return Element(self, value[ELEMENT_KEY])

    def perform(self, *sources):
        self._cmd("POST", "/actions", {"actions": list(sources)})

    def release_actions(self):
        self._cmd("DELETE", "/actions")

    def press_keys(self, *keys):
        actions = []
        for k in keys:
            actions += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self.perform({"type": "key", "id": "keyboard", "actions": actions})

    def pointer_click(self, element):
        """A real pointer press and release over the element's centre, aimed by viewport position:
        Element Click, element-relative moves and even Get Element Rect refuse elements that take
        no pointer events."""
        x, y = self.execute("const r = arguments[0].getBoundingClientRect();"
                            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]", element)
        self.perform({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                      "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": x, "y": y},
                                  {"type": "pointerDown", "button": 0},
                                  {"type": "pointerUp", "button": 0}]})

    def alert_text(self):
        return self._cmd("GET", "/alert/text")

    def dismiss_alert(self):
        self._cmd("POST", "/alert/dismiss", {})

    def screenshot_png(self):
        return base64.b64decode(self._cmd("GET", "/screenshot"))

    def wait_for(self, predicate, timeout=20.0, interval=0.1, what="condition", seen=None):
        """Polls `predicate()` until it returns a truthy value; WebDriver errors count as not yet. On the
        deadline it fails with what was last seen: `seen()` when given, else the predicate's last value."""
        deadline = time.monotonic() + timeout
        last_error = None
        value = None
        while True:
            try:
                value = predicate()
                if value:
                    return value
            except WebDriverError as e:
                last_error = e
            if time.monotonic() >= deadline:
                try:
                    last = seen() if seen else value
                except WebDriverError as e:
                    last = f"(not readable: {e})"
                raise TimeoutError(f"timed out after {timeout}s waiting for {what}; last seen: {last!r}"
                                   + (f" (last error: {last_error})" if last_error else ""))
            time.sleep(interval)
