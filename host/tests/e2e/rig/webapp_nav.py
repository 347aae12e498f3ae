"""A small reporting application on loopback for the navigation cases: the service itself (HTTPS on the
build's reporting port) with links and scripts that ask for new windows, other origins and other
schemes, a foreign site (HTTP) that tries to frame and load our pages, and a recording stand-in for the
desktop's default applications."""
import html
import os
import threading
import time

from . import servers

PAGE_ORIGIN = "ravelin://app.localhost"


def page(title, body, script=""):
    return (f"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{html.escape(title)}</title></head>"
            f"<body>{body}<script>{script}</script></body></html>")


class NavApp:
    """`service` is the reporting service (https://127.0.0.1:<reporting port>), `foreign` another origin."""

    def __init__(self, rig, reporting_port):
        _ca, pem, key = rig.certificates()
        self.reports = []  # query dicts sent by the pages to /nav/report
        self._lock = threading.Lock()
        self.foreign = servers.LoopbackServer(default=self._foreign_route)
        self.service = servers.LoopbackServer(port=reporting_port, certificate=(pem, key), routes={
            "/nav/start.html": self._start,
            "/nav/popup.html": self._popup,
            "/nav/report": self._report,
            "/nav/probe.html": self._probe,
        })

    def stop(self):
        self.service.stop()
        self.foreign.stop()

    # --- the service ---------------------------------------------------------------------------------

    def _start(self, handler, _query):
        other = self.foreign.origin
        body = f"""
<h1 id="heading">Berichte</h1>
<a id="blank_same" target="_blank" rel="opener" href="/nav/popup.html?via=link">Neues Fenster</a>
<a id="blank_other" target="_blank" href="{other}/hilfe.html?via=link">Hilfe (fremd)</a>
<button id="open_same" onclick="window.opened = window.open('/nav/popup.html?via=open&amp;close=1')">Öffnen</button>
<button id="open_stay" onclick="window.opened = window.open('/nav/popup.html?via=open-stay')">Öffnen (bleibt)</button>
<button id="open_other" onclick="window.open('{other}/hilfe.html?via=open')">Hilfe öffnen</button>
<form id="form_blank" target="_blank" action="/nav/popup.html" method="get">
  <input type="hidden" name="via" value="form"><button id="form_submit" type="submit">Senden</button>
</form>
<a id="mailto" href="mailto:team@mervak.de?subject=Bericht">E-Mail</a>
<a id="tel" href="tel:+49301234567">Anrufen</a>
<a id="file" href="file:///etc/hostname">Datei</a>
<a id="data_doc" href="data:text/html,%3Ch1%20id%3D%22x%22%3Edata%3C%2Fh1%3E">Daten</a>
<a id="to_ours" href="{PAGE_ORIGIN}/form.html">Unser Formular</a>
"""
        handler.send_response(200)
        body_bytes = page("Berichte", body).encode()
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        handler.send_header("Set-Cookie", "sitzung=s3cr3t; Path=/; Secure; SameSite=Lax")
        handler.send_header("Content-Length", str(len(body_bytes)))
        handler.end_headers()
        handler.wfile.write(body_bytes)

    def _popup(self, handler, query):
        script = """
const q = new URLSearchParams(location.search);
let opener = "none";
try { opener = window.opener ? (window.opener.location.origin === location.origin ? "same" : "other") : "none"; }
catch (e) { opener = "blocked"; }
fetch("/nav/report?" + new URLSearchParams({via: q.get("via") || "", opener, width: String(window.innerWidth),
                                            height: String(window.innerHeight), bridge: typeof window.ravelin}));
if (q.get("close") === "1") setTimeout(() => window.close(), 5000);
"""
        servers.reply(handler, 200, page("Zweites Fenster", "<h1 id=\"heading\">Zweites Fenster</h1>", script),
                      "text/html; charset=utf-8")

    def _probe(self, handler, _query):
        """A foreign frame that tells what it found in its window."""
        script = """
fetch("/nav/report?" + new URLSearchParams({via: "probe", bridge: typeof window.ravelin,
                                            alert: String(window.alert).includes("[native code]") ? "own" : "replaced"}));
"""
        servers.reply(handler, 200, page("Probe", "<p id=\"probe\">Probe</p>", script), "text/html; charset=utf-8")

    def _report(self, handler, query):
        with self._lock:
            self.reports.append({k: v[0] for k, v in query.items()})
        handler.send_response(204)
        handler.send_header("Content-Length", "0")
        handler.end_headers()

    def reports_via(self, via):
        with self._lock:
            return [r for r in self.reports if r.get("via") == via]

    def wait_report(self, via, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            found = self.reports_via(via)
            if found:
                return found[-1]
            if time.monotonic() > deadline:
                raise TimeoutError(f"no report via {via!r}; reports: {self.reports!r}")
            time.sleep(0.1)

    # --- the foreign site ----------------------------------------------------------------------------

    def _foreign_route(self, handler, _query):
        body = f"""
<h1 id="heading">Fremde Seite</h1>
<iframe id="ours" src="{PAGE_ORIGIN}/" width="600" height="300"></iframe>
<img id="logo" src="{PAGE_ORIGIN}/images/brixo.png">
"""
        script = f"""
window.results = {{}};
const logo = document.getElementById("logo");
logo.addEventListener("load", () => window.results.logo = "loaded");
logo.addEventListener("error", () => window.results.logo = "refused");
fetch("{PAGE_ORIGIN}/js/main.js").then(r => r.text()).then(() => window.results.fetch = "read",
                                                             () => window.results.fetch = "refused");
"""
        servers.reply(handler, 200, page("Fremde Seite", body, script), "text/html; charset=utf-8")


class DesktopRecorder:
    """The desktop's default application for mailto:, tel:, http: and https:, replaced by a script that
    writes each address it is given to a file. Set up through a test XDG_DATA_DIRS and mimeapps.list."""

    SCHEMES = ("mailto", "tel", "http", "https")

    def __init__(self, rig):
        base = os.path.join(rig.tmp, "xdg-data")
        apps = os.path.join(base, "applications")
        os.makedirs(apps)
        self.record = os.path.join(rig.tmp, "handled.txt")
        script = os.path.join(rig.tmp, "record-address")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.record}'\n")
        os.chmod(script, 0o755)
        mime = ";".join(f"x-scheme-handler/{s}" for s in self.SCHEMES) + ";"
        with open(os.path.join(apps, "ravelin-test-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={script} %u\nMimeType={mime}\nNoDisplay=true\n")
        defaults = "[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}=ravelin-test-recorder.desktop\n" for s in self.SCHEMES)
        for folder in (apps, rig.config_home):
            with open(os.path.join(folder, "mimeapps.list"), "w") as f:
                f.write(defaults)
        rig.extra_env["XDG_DATA_DIRS"] = f"{base}:/usr/local/share:/usr/share"

    def handled(self):
        try:
            with open(self.record) as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except OSError:
            return []

    def wait_handled(self, count, timeout=20.0):
        deadline = time.monotonic() + timeout
        while len(self.handled()) < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"the desktop got {self.handled()!r}, expected {count} addresses")
            time.sleep(0.1)
        return self.handled()
