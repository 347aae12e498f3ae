"""One engine instance (a Chromium process) and its views, told in WebView2's terms.

Everything here runs on the pipe's reader thread or answers from it: no call in this module waits for
the engine. `emit(message)` hands events to the connection; deferred events go through
`defer(message, on_answer)`, and the engine stays paused (a request, a new target, a dialog) until
`on_answer(answer)` runs.
"""

import base64
import fnmatch
import itertools
import json
import os
import re
import secrets
import shutil
import threading

from cdp import Browser

# COREWEBVIEW2_WEB_RESOURCE_CONTEXT by the engine's resource types.
RESOURCE_CONTEXTS = {
    "Document": 1, "Stylesheet": 2, "Image": 3, "Media": 4, "Font": 5, "Script": 6, "XHR": 7,
    "Fetch": 8, "TextTrack": 9, "EventSource": 10, "WebSocket": 11, "Manifest": 12,
    "SignedExchange": 13, "Ping": 14, "CSPViolationReport": 15,
}
CONTEXT_OTHER = 16

# COREWEBVIEW2_WEB_ERROR_STATUS by the engine's network error names.
WEB_ERRORS = {
    "net::ERR_NAME_NOT_RESOLVED": 13, "net::ERR_NAME_RESOLUTION_FAILED": 13,
    "net::ERR_CONNECTION_REFUSED": 12, "net::ERR_ADDRESS_UNREACHABLE": 6,
    "net::ERR_CONNECTION_RESET": 10, "net::ERR_CONNECTION_CLOSED": 11,
    "net::ERR_CONNECTION_ABORTED": 9, "net::ERR_TIMED_OUT": 7, "net::ERR_CONNECTION_TIMED_OUT": 7,
    "net::ERR_ABORTED": 14, "net::ERR_BLOCKED_BY_CLIENT": 14,
    "net::ERR_CERT_COMMON_NAME_INVALID": 1, "net::ERR_CERT_DATE_INVALID": 2,
    "net::ERR_CERT_AUTHORITY_INVALID": 5, "net::ERR_CERT_INVALID": 5, "net::ERR_CERT_REVOKED": 4,
    "net::ERR_INVALID_RESPONSE": 8, "net::ERR_EMPTY_RESPONSE": 8, "net::ERR_TOO_MANY_REDIRECTS": 15,
    "net::ERR_INVALID_AUTH_CREDENTIALS": 17,
}

# Schemes the engine shows itself; any other scheme a page navigates to is the desktop's business.
ENGINE_SCHEMES = {"http", "https", "data", "blob", "about", "file", "javascript", "chrome", "chrome-error"}

PROCESS_BROWSER_EXITED, PROCESS_RENDER_EXITED, PROCESS_RENDER_UNRESPONSIVE, PROCESS_FRAME_RENDER_EXITED = 0, 1, 2, 3


def web_view_shim(binding, dispatcher):
    """The page's `chrome.webview`: postMessage goes through the engine binding (taken off the page's
    global object at once), replies arrive as MessageEvents through a dispatcher the driver names."""
    return """(() => {
  const post = globalThis[%(binding)s];
  try { delete globalThis[%(binding)s]; } catch (e) {}
  if (typeof post !== "function") return;
  const webview = new EventTarget();
  webview.postMessage = function postMessage(message) {
    if (message === undefined) throw new TypeError("postMessage needs a value");
    post(JSON.stringify(message));
  };
  webview.addEventListener = EventTarget.prototype.addEventListener.bind(webview);
  webview.removeEventListener = EventTarget.prototype.removeEventListener.bind(webview);
  const dispatch = (json) => webview.dispatchEvent(new MessageEvent("message", {data: JSON.parse(json)}));
  Object.defineProperty(globalThis, %(dispatcher)s, {value: dispatch, enumerable: false});
  if (!globalThis.chrome) globalThis.chrome = {};
  Object.defineProperty(globalThis.chrome, "webview", {value: webview, enumerable: false});
})();""" % {"binding": json.dumps(binding), "dispatcher": json.dumps(dispatcher)}


def filter_matches(pattern, uri):
    """WebView2's filter pattern: `*` stands for any run of characters, nothing else is special."""
    return re.fullmatch(".*".join(re.escape(part) for part in pattern.split("*")), uri, re.S) is not None


class Failed(Exception):
    def __init__(self, text, hresult=None):
        super().__init__(text)
        self.hresult = hresult


E_INVALID_STATE = -2147019873  # HRESULT_FROM_WIN32(ERROR_INVALID_STATE), 0x8007139F


class Session:
    """One attached target of a view: its page, an out-of-process frame, or a worker."""

    def __init__(self, view, session_id, target_id, kind):
        self.view = view
        self.id = session_id
        self.target_id = target_id
        self.kind = kind
        self.contexts = {}  # execution context id -> (origin, frame id, is default world)
        self.scripts = {}  # our script id -> the engine's identifier in this session


class View:
    def __init__(self, environment, number, target_id):
        self.environment = environment
        self.number = number
        self.target_id = target_id
        self.page = None  # the page target's Session
        self.main_frame = target_id  # a page target's id is its main frame's id
        self.sessions = {}
        self.frames = {}  # frame id -> our frame number (direct children of the main frame)
        self.frame_numbers = {}
        self.frame_urls = {}
        self.filters = []  # (uri pattern, context)
        self.scripts = {}  # script id -> source
        self.settings = {"default_script_dialogs": True, "script": True, "web_message": True}
        self.bounds = [0, 0, 1200, 800]
        self.zoom = 1.0
        self.visible = True
        self.navigations = {}  # loader id -> navigation number
        self.failed_loads = {}  # loader id -> web error status
        self.requested = {}  # frame id -> reason of the renderer's last navigation request
        self.title = None
        self.closed = False
        self.host_view = True  # False for windows the engine opened on its own
        self.refused = False  # a new window the host refused: everything it asks for fails
        self.source = "about:blank"
        self.ready = threading.Event()


class Environment:
    def __init__(self, number, emit, defer, log, options):
        self.number = number
        self.emit = emit
        self.defer = defer
        self.log = log
        self.views = {}
        self.by_session = {}
        self.by_target = {}
        self.ended = False
        self.downloads = {}  # guid -> download record
        self.download_numbers = itertools.count(1)
        self.view_numbers = options["view_numbers"]
        self.frame_numbers = options["frame_numbers"]
        self.navigation_numbers = itertools.count(1)
        self.unclaimed = {}  # target id -> a paused page target not yet known as a view
        self.lock = threading.Lock()
        self.pending_popups = {}  # opener target id -> list of paused popups / window.open records
        self.binding = "__wv" + secrets.token_hex(6)
        self.dispatcher = "__wvd" + secrets.token_hex(6)
        self.observers = []  # callables(view, method, params): the harness's view of the engine
        self.browser = Browser(extra_hosts=options.get("hosts", ()), spki_pins=options.get("spki_pins", ()),
                               on_event=self._event, on_closed=self._closed, log=log,
                               executable=options.get("chromium", "chromium"))
        self.default_download_folder = options.get("download_folder")
        self.download_folder = os.path.join(self.browser.profile, "downloads-in-progress")
        os.makedirs(self.download_folder, exist_ok=True)
        self.version = self.browser.call("Browser.getVersion")["product"].split("/")[-1]
        self.browser.call("Target.setAutoAttach",
                          {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True})
        self.browser.call("Browser.setDownloadBehavior",
                          {"behavior": "allowAndName", "downloadPath": self.download_folder, "eventsEnabled": True})

    # --- views --------------------------------------------------------------------------------
    def create_view(self, bounds, visible, timeout=30):
        if self.ended:
            raise Failed("the browser process has ended", E_INVALID_STATE)
        number = next(self.view_numbers)
        target = self.browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        view = View(self, number, target)
        view.bounds = list(bounds)
        view.visible = visible
        with self.lock:
            self.by_target[target] = view
            self.views[number] = view
            waiting = self.unclaimed.pop(target, None)
        if waiting is not None:  # attached before createTarget answered
            self._set_up(view, *waiting, page=True)
        if not view.ready.wait(timeout):
            raise Failed("the engine did not attach the new view")
        return view

    def view(self, number):
        view = self.views.get(number)
        if view is None or view.closed:
            raise Failed(f"no view {number}")
        if self.ended:
            raise Failed("the browser process has ended", E_INVALID_STATE)
        return view

    def send(self, session, method, params=None, then=None):
        def settle(result, error):
            if error is not None:
                if not self.ended:
                    self.log(f"{method} failed: {error.get('message')}")
                if then:
                    then(None, error)
            elif then:
                then(result, None)
        self.browser.send(method, params, session.id if isinstance(session, Session) else session, settle)

    # --- setting a target up while it is paused ----------------------------------------------
    def _attached(self, parent_session, params):
        info = params["targetInfo"]
        session_id = params["sessionId"]
        kind = info["type"]
        waiting = params.get("waitingForDebugger")
        resume = lambda: self.browser.send("Runtime.runIfWaitingForDebugger", {}, session_id) if waiting else None
        if kind == "page" and parent_session is None:
            view = self.by_target.get(info["targetId"])
            if view is not None:
                self._set_up(view, session_id, info, resume, page=True)
                return
            opener = info.get("openerId")
            if opener and opener in self.by_target:
                self._popup_attached(self.by_target[opener], session_id, info, resume)
                return
            if waiting:
                with self.lock:
                    if info["targetId"] not in self.by_target:
                        # Most likely a view being made whose createTarget has not answered yet.
                        self.unclaimed[info["targetId"]] = (session_id, info, resume)
                        return
                self._set_up(self.by_target[info["targetId"]], session_id, info, resume, page=True)
                return
            # The engine's own first tab: let it go, then close it.
            self.browser.send("Runtime.runIfWaitingForDebugger", {}, session_id,
                              lambda r, e: self.browser.send("Target.closeTarget", {"targetId": info["targetId"]}))
            return
        parent_view = self.by_session.get(parent_session)
        if parent_view is not None and kind == "iframe":
            self._set_up(parent_view, session_id, info, resume, page=False)
            return
        if parent_view is not None:
            self.by_session[session_id] = parent_view
            parent_view.sessions[session_id] = Session(parent_view, session_id, info["targetId"], kind)
        resume()

    def _set_up(self, view, session_id, info, resume, page):
        session = Session(view, session_id, info["targetId"], "page" if page else "iframe")
        view.sessions[session_id] = session
        self.by_session[session_id] = view
        if page:
            view.page = session
        send = lambda method, params=None: self.send(session, method, params)
        send("Page.enable")
        send("Page.setLifecycleEventsEnabled", {"enabled": False})
        send("Runtime.enable")
        send("Network.enable")
        send("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True})
        if view.host_view:
            send("Runtime.addBinding", {"name": self.binding})
            self._add_new_document_script(session, None, web_view_shim(self.binding, self.dispatcher))
            for script_id, source in view.scripts.items():
                self._add_new_document_script(session, script_id, source)
        self._apply_fetch(view, session)
        if page:
            self._apply_metrics(view)
        self.send(session, "Runtime.runIfWaitingForDebugger", {},
                  lambda r, e: view.ready.set() if page else None)

    def _add_new_document_script(self, session, script_id, source, then=None):
        def added(result, error):
            if result and script_id is not None:
                session.scripts[script_id] = result["identifier"]
            if then:
                then(result, error)
        self.send(session, "Page.addScriptToEvaluateOnNewDocument", {"source": source}, added)

    def _fetch_patterns(self, view):
        # Documents always pause: they carry navigation starting; other requests only when a filter
        # could match them, and the driver decides exactly on each paused one.
        patterns = [{"urlPattern": "*", "resourceType": "Document"}]
        for uri, context in view.filters:
            glob = uri.replace("\\", "\\\\").replace("?", "\\?")
            patterns.append({"urlPattern": glob})
        return patterns

    def _apply_fetch(self, view, session):
        self.send(session, "Fetch.enable", {"patterns": self._fetch_patterns(view), "handleAuthRequests": True})

    def _apply_metrics(self, view):
        if view.page is None:
            return
        left, top, right, bottom = view.bounds
        width, height = max(1, right - left), max(1, bottom - top)
        self.send(view.page, "Emulation.setDeviceMetricsOverride", {
            "width": max(1, round(width / view.zoom)), "height": max(1, round(height / view.zoom)),
            "deviceScaleFactor": view.zoom, "mobile": False})

    # --- commands on a view --------------------------------------------------------------------
    def add_script(self, view, source, done):
        script_id = str(next(self.frame_numbers))
        view.scripts[script_id] = source
        sessions = [s for s in view.sessions.values() if s.kind in ("page", "iframe")]
        if not sessions:
            done({"script_id": script_id})
            return
        left = [len(sessions)]
        def one(result, error):
            left[0] -= 1
            if left[0] == 0:
                done({"script_id": script_id})
        for session in sessions:
            self._add_new_document_script(session, script_id, source, one)

    def remove_script(self, view, script_id):
        view.scripts.pop(script_id, None)
        for session in view.sessions.values():
            identifier = session.scripts.pop(script_id, None)
            if identifier:
                self.send(session, "Page.removeScriptToEvaluateOnNewDocument", {"identifier": identifier})

    def set_filters(self, view):
        for session in view.sessions.values():
            if session.kind in ("page", "iframe"):
                self._apply_fetch(view, session)

    def set_bounds(self, view, bounds):
        view.bounds = list(bounds)
        self._apply_metrics(view)

    def set_zoom(self, view, zoom):
        if zoom > 0 and zoom != view.zoom:
            view.zoom = zoom
            self._apply_metrics(view)
            self.emit({"event": "zoom_factor_changed", "view": view.number, "zoom": zoom})

    def navigate(self, view, uri, done):
        scheme = uri.split(":", 1)[0].lower()
        if scheme == "data":
            # The engine pauses no data: document request: the gate is asked here, for our own navigations.
            number = next(self.navigation_numbers)
            def answered(answer):
                if answer.get("cancel"):
                    self._completed(view, number, False, 14)
                    done({})
                else:
                    view.pending_data_navigation = number
                    self.send(view.page, "Page.navigate", {"url": uri}, lambda r, e: done({}))
            self._ask_navigation(view, None, number, uri, False, False, answered)
            return
        self.send(view.page, "Page.navigate", {"url": uri}, lambda r, e: done({}))

    def execute_script(self, view, frame, script, done, fail):
        params = {"expression": script, "returnByValue": True, "awaitPromise": False}
        session = view.page
        if frame is not None:
            session, context = self._default_context(view, self._frame_id(view, frame))
            if context is None:
                fail("the frame has no document")
                return
            params["contextId"] = context
        def answered(result, error):
            if error is not None:
                fail(error.get("message", "script failed"))
                return
            value = result.get("result", {})
            if "exceptionDetails" in result or "value" not in value:
                done({"result_json": "null"})
            else:
                done({"result_json": json.dumps(value["value"])})
        self.send(session, "Runtime.evaluate", params, answered)

    def post_message(self, view, frame, json_text):
        frame_id = view.main_frame if frame is None else self._frame_id(view, frame)
        session, context = self._default_context(view, frame_id)
        if context is None:
            return
        expression = "globalThis[%s] && globalThis[%s](%s)" % (
            json.dumps(self.dispatcher), json.dumps(self.dispatcher), json.dumps(json_text))
        self.send(session, "Runtime.evaluate", {"expression": expression, "contextId": context})

    def _frame_id(self, view, frame):
        for frame_id, number in view.frames.items():
            if number == frame:
                return frame_id
        raise Failed(f"no frame {frame}")

    def _default_context(self, view, frame_id):
        for session in view.sessions.values():
            for context, (origin, owner, default) in session.contexts.items():
                if owner == frame_id and default:
                    return session, context
        return None, None

    def capture(self, view, image_format, done, fail):
        def taken(result, error):
            if error is not None:
                fail(error.get("message"))
            else:
                done({"data_base64": result["data"]})
        self.send(view.page, "Page.captureScreenshot", {"format": image_format}, taken)

    def close_view(self, view):
        view.closed = True
        self.browser.send("Target.closeTarget", {"targetId": view.target_id})

    def go(self, view, step):
        def history(result, error):
            if error is not None:
                return
            index = result["currentIndex"] + step
            entries = result["entries"]
            if 0 <= index < len(entries):
                self.send(view.page, "Page.navigateToHistoryEntry", {"entryId": entries[index]["id"]})
        self.send(view.page, "Page.getNavigationHistory", {}, history)

    def cancel_download(self, number):
        for guid, record in self.downloads.items():
            if record["number"] == number:
                record["cancelled"] = True
                self.browser.send("Browser.cancelDownload", {"guid": guid})
                return
        raise Failed(f"no download {number}")

    def set_download_path(self, number, path):
        for record in self.downloads.values():
            if record["number"] == number:
                record["path"] = path
                return
        raise Failed(f"no download {number}")

    # --- events -------------------------------------------------------------------------------
    def _event(self, session_id, method, params):
        if method == "Target.attachedToTarget":
            self._attached(session_id, params)
            return
        if method == "Target.detachedFromTarget":
            view = self.by_session.pop(params.get("sessionId"), None)
            if view is not None:
                view.sessions.pop(params.get("sessionId"), None)
            return
        if method.startswith("Browser.download"):
            self._download_event(method, params)
            return
        if method == "Target.targetInfoChanged":
            info = params["targetInfo"]
            view = self.by_target.get(info["targetId"])
            if view is not None and info["type"] == "page" and info.get("title") != view.title:
                view.title = info.get("title")
                self._emit(view, {"event": "document_title_changed", "title": view.title})
            return
        if method == "Target.targetDestroyed":
            return
        view = self.by_session.get(session_id)
        if view is None:
            return
        session = view.sessions.get(session_id)
        for observer in list(self.observers):
            observer(view, method, params)
        handler = getattr(self, "_on_" + method.replace(".", "_"), None)
        if handler is not None:
            handler(view, session, params)

    def _emit(self, view, message):
        if view.host_view and not view.closed:
            message.setdefault("view", view.number)
            self.emit(message)

    # Requests and navigations
    def _on_Fetch_requestPaused(self, view, session, params):
        request_id = params["requestId"]
        request = params["request"]
        uri = request["url"] + request.get("urlFragment", "")
        resource = params.get("resourceType")
        frame_id = params.get("frameId")
        go_on = lambda: self.send(session, "Fetch.continueRequest", {"requestId": request_id})

        def resource_step():
            context = RESOURCE_CONTEXTS.get(resource, CONTEXT_OTHER)
            if not any(filter_matches(p, request["url"]) and c in (0, context) for p, c in view.filters):
                go_on()
                return
            message = {"event": "web_resource_requested", "view": view.number, "uri": request["url"],
                       "method": request.get("method", "GET"), "headers": request.get("headers", {}),
                       "context": context}
            if request.get("postData") is not None:
                message["body_base64"] = base64.b64encode(request["postData"].encode()).decode()
            def answered(answer):
                response = answer.get("response")
                if not response:
                    go_on()
                    return
                headers = []
                for line in (response.get("headers") or "").split("\r\n"):
                    if ":" in line:
                        name, value = line.split(":", 1)
                        headers.append({"name": name.strip(), "value": value.strip()})
                fulfil = {"requestId": request_id, "responseCode": int(response.get("status", 200)),
                          "responseHeaders": headers, "body": response.get("body_base64", "")}
                if response.get("reason"):
                    fulfil["responsePhrase"] = response["reason"]
                self.send(session, "Fetch.fulfillRequest", fulfil)
            self.defer(message, answered, default={"response": None})

        if resource != "Document" or view.closed or not view.host_view:
            if view.refused:
                self.send(session, "Fetch.failRequest", {"requestId": request_id, "errorReason": "Aborted"})
            elif view.host_view:
                resource_step()
            else:
                go_on()
            return
        # A document: its navigation asks the gate first, then the resource filters.
        number = next(self.navigation_numbers)
        loader = params.get("networkId")
        if loader:
            view.navigations[loader] = number
        reason = view.requested.pop(frame_id, None)
        user = reason in ("anchorClick", "formSubmissionGet", "formSubmissionPost")
        redirected = "redirectedRequestId" in params

        def answered(answer):
            if answer.get("cancel"):
                self.send(session, "Fetch.failRequest", {"requestId": request_id, "errorReason": "Aborted"})
            else:
                resource_step()
        frame = None if frame_id == view.main_frame else view.frames.get(frame_id)
        if frame_id != view.main_frame and frame is None:
            resource_step()  # a nested frame: WebView2 asks nobody about it
            return
        self._ask_navigation(view, frame, number, uri, user, redirected, answered)

    def _ask_navigation(self, view, frame, number, uri, user, redirected, answered):
        message = {"event": "navigation_starting" if frame is None else "frame_navigation_starting",
                   "view": view.number, "navigation_id": number, "uri": uri, "user_initiated": user,
                   "redirected": redirected}
        if frame is not None:
            message["frame"] = frame
        self.defer(message, answered, default={"cancel": False})

    def _on_Page_frameRequestedNavigation(self, view, session, params):
        view.requested[params["frameId"]] = params.get("reason")
        uri = params.get("url", "")
        scheme = uri.split(":", 1)[0].lower()
        if scheme and scheme not in ENGINE_SCHEMES and view.host_view and not view.closed:
            # No request follows: WebView2's gate is asked here, and only a navigation it lets go on
            # reaches the launch (NavigationStarting comes before LaunchingExternalUriScheme).
            frame_id = params["frameId"]
            user = view.requested.pop(frame_id, None) == "anchorClick"
            told = {"event": "launching_external_uri", "uri": uri, "user_initiated": user,
                    "frame_url": view.frame_urls.get(frame_id, "")}
            number = next(self.navigation_numbers)

            def answered(answer):
                if answer.get("cancel"):
                    self._completed(view, number, False, 14)
                else:
                    self._emit(view, told)
            frame = None if frame_id == view.main_frame else view.frames.get(frame_id)
            if frame_id != view.main_frame and frame is None:
                answered({})  # a nested frame: WebView2 asks nobody about it
            else:
                self._ask_navigation(view, frame, number, uri, user, False, answered)

    def _on_Network_loadingFailed(self, view, session, params):
        if params.get("type") != "Document":
            return
        loader = params["requestId"]
        number = view.navigations.get(loader)
        if number is None:
            return
        status = WEB_ERRORS.get(params.get("errorText"), 16)
        if params.get("canceled") or status == 14:
            view.navigations.pop(loader, None)
            self._completed(view, number, False, 14)
        else:
            view.failed_loads[loader] = status

    def _completed(self, view, number, success, status):
        self._emit(view, {"event": "navigation_completed", "navigation_id": number, "success": success,
                          "web_error_status": status})

    def _on_Page_frameNavigated(self, view, session, params):
        frame = params["frame"]
        frame_id = frame["id"]
        url = frame.get("unreachableUrl") or (frame["url"] + frame.get("urlFragment", ""))
        view.frame_urls[frame_id] = url
        if frame.get("parentId"):
            return
        if frame_id != view.main_frame:
            return
        loader = frame.get("loaderId")
        number = view.navigations.get(loader)
        if number is None:
            number = getattr(view, "pending_data_navigation", None) or next(self.navigation_numbers)
            view.pending_data_navigation = None
            view.navigations[loader] = number
        view.current_loader = loader
        view.source = url
        error_page = "unreachableUrl" in frame
        self._source_changed(view, url, True, lambda: self._emit(
            view, {"event": "content_loading", "navigation_id": number, "error_page": error_page}))

    def _source_changed(self, view, url, new_document, then=None):
        # The history flags come with the address: both are sent together, in the order of events.
        slot = self._reserve(view)
        def history(result, error):
            back = forward = False
            if result:
                index, count = result["currentIndex"], len(result["entries"])
                back, forward = index > 0, index < count - 1
            self._fill(view, slot, [{"event": "source_changed", "view": view.number, "source": url,
                                     "new_document": new_document, "can_go_back": back,
                                     "can_go_forward": forward}], then)
        self.send(view.page, "Page.getNavigationHistory", {}, history)

    def _reserve(self, view):
        queue = view.__dict__.setdefault("queue", [])
        slot = {"messages": None, "then": None}
        queue.append(slot)
        return slot

    def _fill(self, view, slot, messages, then=None):
        slot["messages"], slot["then"] = messages, then
        queue = view.queue
        while queue and queue[0]["messages"] is not None:
            ready = queue.pop(0)
            for message in ready["messages"]:
                self._emit(view, message)
            if ready["then"]:
                ready["then"]()

    def _queued(self, view, message):
        if getattr(view, "queue", None):
            self._fill(view, self._reserve(view), [dict(message, view=view.number)])
        else:
            self._emit(view, message)

    def _on_Page_navigatedWithinDocument(self, view, session, params):
        view.frame_urls[params["frameId"]] = params["url"]
        if params["frameId"] == view.main_frame:
            view.source = params["url"]
            self._source_changed(view, params["url"], False)

    def _on_Page_domContentEventFired(self, view, session, params):
        if session is view.page:
            self._queued(view, {"event": "dom_content_loaded",
                                "navigation_id": view.navigations.get(getattr(view, "current_loader", None), 0)})

    def _on_Page_loadEventFired(self, view, session, params):
        if session is not view.page:
            return
        loader = getattr(view, "current_loader", None)
        number = view.navigations.get(loader, 0)
        status = view.failed_loads.pop(loader, None)
        completed = {"event": "navigation_completed", "navigation_id": number, "success": status is None,
                     "web_error_status": status or 0}
        if status is not None and view.settings.get("built_in_error_page", True) is False:
            # WebView2 without its error page shows an empty one: the engine's page is emptied first.
            slot = self._reserve(view)
            self.send(view.page, "Runtime.evaluate", {"expression": "document.documentElement.replaceChildren()"},
                      lambda result, error: self._fill(view, slot, [dict(completed, view=view.number)]))
            return
        self._queued(view, completed)

    # Frames and messages
    def _on_Page_frameAttached(self, view, session, params):
        if params.get("parentFrameId") == view.main_frame and params["frameId"] not in view.frames:
            number = next(self.frame_numbers)
            view.frames[params["frameId"]] = number
            self._queued(view, {"event": "frame_created", "frame": number, "name": ""})

    def _on_Page_frameDetached(self, view, session, params):
        if params.get("reason") == "swap":
            return
        number = view.frames.pop(params["frameId"], None)
        if number is not None:
            self._queued(view, {"event": "frame_destroyed", "frame": number})

    def _on_Runtime_executionContextCreated(self, view, session, params):
        context = params["context"]
        aux = context.get("auxData", {})
        session.contexts[context["id"]] = (context.get("origin", ""), aux.get("frameId"), aux.get("isDefault", False))

    def _on_Runtime_executionContextDestroyed(self, view, session, params):
        session.contexts.pop(params.get("executionContextId"), None)

    def _on_Runtime_executionContextsCleared(self, view, session, params):
        session.contexts.clear()

    def _on_Runtime_bindingCalled(self, view, session, params):
        if params.get("name") != self.binding or not view.settings.get("web_message", True):
            return
        origin, frame_id, default = session.contexts.get(params["executionContextId"], ("", None, False))
        if not default or frame_id is None:
            return
        message = {"event": "web_message_received", "source": view.frame_urls.get(frame_id) or origin,
                   "json": params["payload"]}
        try:
            value = json.loads(params["payload"])
        except ValueError:
            return
        if isinstance(value, str):
            message["string"] = value
        if frame_id != view.main_frame:
            frame = view.frames.get(frame_id)
            if frame is None:
                return  # a nested frame has no frame object on the host's side
            message["frame"] = frame
        self._queued(view, message)

    # Dialogs, authentication, crashes
    def _on_Page_javascriptDialogOpening(self, view, session, params):
        kinds = {"alert": 0, "confirm": 1, "prompt": 2, "beforeunload": 3}
        def answered(answer):
            params_out = {"accept": bool(answer.get("accept", True))}
            if answer.get("text") is not None:
                params_out["promptText"] = answer["text"]
            self.send(session, "Page.handleJavaScriptDialog", params_out)
        if view.settings.get("default_script_dialogs", True) or not view.host_view:
            answered({"accept": params.get("type") == "alert"})
            return
        self.defer({"event": "script_dialog_opening", "view": view.number, "kind": kinds.get(params["type"], 0),
                    "message": params.get("message", ""), "default_text": params.get("defaultPrompt", ""),
                    "uri": params.get("url", "")}, answered, default={"accept": False})

    def _on_Fetch_authRequired(self, view, session, params):
        request_id = params["requestId"]
        challenge = params.get("authChallenge", {})
        def answered(answer):
            if answer.get("cancel"):
                response = {"response": "CancelAuth"}
            elif answer.get("user_name") is not None or answer.get("password") is not None:
                response = {"response": "ProvideCredentials", "username": answer.get("user_name") or "",
                            "password": answer.get("password") or ""}
            else:
                response = {"response": "Default"}
            self.send(session, "Fetch.continueWithAuth", {"requestId": request_id, "authChallengeResponse": response})
        if not view.host_view:
            answered({"cancel": True})
            return
        text = f'{challenge.get("scheme", "Basic")} realm="{challenge.get("realm", "")}"'
        self.defer({"event": "basic_authentication_requested", "view": view.number,
                    "uri": params["request"]["url"], "challenge": text}, answered, default={"cancel": False})

    def _on_Inspector_targetCrashed(self, view, session, params):
        kind = PROCESS_RENDER_EXITED if session is view.page else PROCESS_FRAME_RENDER_EXITED
        self._emit(view, {"event": "process_failed", "kind": kind})

    # New windows
    def _on_Page_windowOpen(self, view, session, params):
        self._pair_popup(view, "opened", params)

    def _popup_attached(self, opener, session_id, info, resume):
        self._pair_popup(opener, "paused", {"session": session_id, "info": info, "resume": resume})

    def _pair_popup(self, opener, kind, record):
        pending = self.pending_popups.setdefault(opener.target_id, {"opened": [], "paused": []})
        pending[kind].append(record)
        if pending["opened"] and pending["paused"]:
            opened, paused = pending["opened"].pop(0), pending["paused"].pop(0)
            self._new_window(opener, opened, paused)
        elif kind == "paused":
            # A popup without a window.open record (a link with a target): its address comes later.
            threading.Timer(0.5, self._late_popup, (opener, record)).start()

    def _late_popup(self, opener, paused):
        pending = self.pending_popups.get(opener.target_id, {"paused": []})
        if paused in pending["paused"]:
            pending["paused"].remove(paused)
            self._new_window(opener, {"url": paused["info"].get("url", ""), "userGesture": False}, paused)

    def _new_window(self, opener, opened, paused):
        info, session_id = paused["info"], paused["session"]
        popup = View(self, next(self.view_numbers), info["targetId"])
        popup.host_view = False
        popup.refused = False
        self.by_target[info["targetId"]] = popup
        self.views[popup.number] = popup

        def answered(answer):
            if answer.get("handled"):
                # Opens nothing: its requests fail, it runs, and only then is it closed.
                popup.refused = True
                popup.closed = True
                self.by_session[session_id] = popup
                popup.sessions[session_id] = Session(popup, session_id, info["targetId"], "page")
                self.browser.send("Fetch.enable", {"patterns": [{"urlPattern": "*"}]}, session_id)
                self.browser.send("Runtime.runIfWaitingForDebugger", {}, session_id, lambda r, e: self.browser.send(
                    "Target.closeTarget", {"targetId": info["targetId"]}))
            else:
                self._set_up(popup, session_id, info, paused["resume"], page=True)
            for observer in list(self.observers):
                observer(popup, "popup", {"opener": opener.number, "url": opened.get("url"),
                                          "handled": bool(answer.get("handled"))})
        message = {"event": "new_window_requested", "view": opener.number, "uri": opened.get("url", ""),
                   "user_initiated": bool(opened.get("userGesture")), "name": opened.get("windowName", "")}
        self.defer(message, answered, default={"handled": False})

    # Downloads
    def _download_event(self, method, params):
        guid = params["guid"]
        if method == "Browser.downloadWillBegin":
            view = self._view_of_frame(params.get("frameId"))
            number = next(self.download_numbers)
            folder = self.options_download_folder()
            proposed = os.path.join(folder, params.get("suggestedFilename") or "download")
            record = {"number": number, "path": None, "answered": False, "completed": False,
                      "cancelled": False, "view": view, "total": 0}
            self.downloads[guid] = record
            if view is None:
                self.browser.send("Browser.cancelDownload", {"guid": guid})
                return
            def answered(answer):
                record["answered"] = True
                if answer.get("cancel"):
                    record["cancelled"] = True
                    self.browser.send("Browser.cancelDownload", {"guid": guid})
                    return
                record["path"] = answer.get("result_path") or proposed
                if record["completed"]:
                    self._finish_download(guid, record)
            self.defer({"event": "download_starting", "view": view.number, "download": number,
                        "uri": params.get("url", ""), "mime_type": "", "content_disposition": "",
                        "total_bytes": 0, "result_path": proposed}, answered,
                       default={"cancel": False, "result_path": proposed})
            return
        record = self.downloads.get(guid)
        if record is None or record["view"] is None:
            return
        record["total"] = params.get("totalBytes", 0)
        state = params.get("state")
        base = {"event": "download_state_changed", "view": record["view"].number, "download": record["number"],
                "bytes_received": params.get("receivedBytes", 0), "total_bytes": params.get("totalBytes", 0)}
        if state == "completed":
            record["completed"] = True
            record["received"] = params.get("receivedBytes", 0)
            if record["answered"] and not record["cancelled"]:
                self._finish_download(guid, record)
        elif state == "canceled":
            self._emit(record["view"], dict(base, state="interrupted", interrupt_reason=40 if record["cancelled"] else 0))
        elif state == "inProgress" and record["answered"]:
            self._emit(record["view"], dict(base, state="in_progress"))

    def _finish_download(self, guid, record):
        source = os.path.join(self.download_folder, guid)
        os.makedirs(os.path.dirname(record["path"]), exist_ok=True)
        shutil.move(source, record["path"])
        self._emit(record["view"], {"event": "download_state_changed", "download": record["number"],
                                    "state": "completed", "bytes_received": record.get("received", 0),
                                    "total_bytes": record["total"]})

    def options_download_folder(self):
        # WebView2 proposes the user's Downloads folder; only the harness knows where that is.
        return self.default_download_folder or os.path.join(self.browser.profile, "Downloads")

    def _view_of_frame(self, frame_id):
        for view in self.views.values():
            if frame_id == view.main_frame or frame_id in view.frame_urls:
                return view
        return None

    # The end
    def _closed(self):
        self.ended = True
        for view in self.views.values():
            view.ready.set()
        self.emit({"event": "process_failed", "kind": PROCESS_BROWSER_EXITED, "env": self.number})
        for observer in list(self.observers):
            observer(None, "closed", {})

    def close(self):
        self.browser.close()
