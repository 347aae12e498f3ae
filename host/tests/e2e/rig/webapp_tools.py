"""A small web application of our own for the browser features of the window: attachment downloads
(one that breaks off midway), a PDF, pages for history, finding and printing, HTTP Basic
authentication, and permission requests. Served on the reporting service's loopback origin; plus a
recording stand-in for the desktop's default applications."""
import base64
import os
import threading
import time

from . import servers

USER, PASSWORD = "anna", "geheim"
EXPORT_SIZE = 64 * 1024
BROKEN_ANNOUNCED, BROKEN_SENT = 256 * 1024, 48 * 1024


def _page(title, body):
    return (f"<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>{title}</title></head>"
            f"<body>{body}</body></html>")


def tiny_pdf():
    """A valid one-page PDF with a line of text (offsets computed, so viewers need no repair)."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        None,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    stream = b"BT /F1 18 Tf 30 100 Td (Monatsbericht) Tj ET"
    objects[3] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream)
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


class ToolsApp:
    """The routes under /tools/ on a LoopbackServer. `exports` counts the attachment downloads, so
    that each carries its own content."""

    def __init__(self):
        self.exports = 0
        self.page_hits = {}
        self._lock = threading.Lock()

    def routes(self):
        return {
            "/tools/": self.index,
            "/tools/a": self.history_page("a"),
            "/tools/b": self.history_page("b"),
            "/tools/c": self.history_page("c"),
            "/tools/export.csv": self.export,
            "/tools/data": self.named_data,
            "/tools/broken.csv": self.broken,
            "/tools/report.pdf": self.pdf,
            "/tools/secret": self.secret,
            "/tools/find": self.find_page,
        }

    def index(self, handler, _query):
        body = ("<h1 id=\"heading\">Werkzeuge</h1>"
                "<p><a id=\"export\" href=\"/tools/export.csv\">Export</a></p>"
                "<p><a id=\"named\" href=\"/tools/data\" download=\"..bericht\u202Etxt.exe\">Bericht</a></p>"
                "<p><a id=\"broken\" href=\"/tools/broken.csv\">Abgebrochen</a></p>"
                "<p><a id=\"pdf\" href=\"/tools/report.pdf\">PDF</a></p>"
                "<p><a id=\"secret\" href=\"/tools/secret\">Geschützt</a></p>")
        servers.reply(handler, 200, _page("Werkzeuge", body), "text/html; charset=utf-8")

    def history_page(self, name):
        def route(handler, _query):
            with self._lock:
                self.page_hits[name] = self.page_hits.get(name, 0) + 1
                hits = self.page_hits[name]
            body = (f"<h1 id=\"heading\">Seite {name}</h1><p id=\"hits\">{hits}</p>"
                    "<p><button id=\"notify\" onclick=\"window.__answer = 'pending';"
                    " Notification.requestPermission().then(p => { window.__answer = p; })\">Benachrichtigen</button>"
                    " <button id=\"print\" onclick=\"window.print(); document.title = 'gedruckt'\">Drucken</button></p>"
                    "<p><a id=\"to-a\" href=\"/tools/a\">a</a> <a id=\"to-b\" href=\"/tools/b\">b</a> "
                    "<a id=\"to-c\" href=\"/tools/c\">c</a></p>")
            servers.reply(handler, 200, _page(f"Seite {name}", body), "text/html; charset=utf-8")
        return route

    def find_page(self, handler, _query):
        body = ("<h1 id=\"heading\">Suchen</h1>"
                "<p id=\"m1\">Erste Kennzahl</p><p id=\"x\">Nichts hier</p>"
                "<p id=\"m2\">Zweite Kennzahl</p><p id=\"m3\">Dritte Kennzahl</p>")
        servers.reply(handler, 200, _page("Suchen", body), "text/html; charset=utf-8")

    def export_body(self, number):
        line = f"nr;{number};" + "x" * 50 + "\n"
        return (line * (EXPORT_SIZE // len(line) + 1)).encode()[:EXPORT_SIZE]

    def export(self, handler, _query):
        with self._lock:
            self.exports += 1
            number = self.exports
        body = self.export_body(number)
        handler.send_response(200)
        handler.send_header("Content-Type", "text/csv")
        handler.send_header("Content-Disposition", "attachment; filename=\"export.csv\"")
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(body)
        handler.close_connection = True

    def named_data(self, handler, _query):
        body = b"Bericht\n"
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(body)
        handler.close_connection = True

    def broken(self, handler, _query):
        handler.send_response(200)
        handler.send_header("Content-Type", "text/csv")
        handler.send_header("Content-Disposition", "attachment; filename=\"broken.csv\"")
        handler.send_header("Content-Length", str(BROKEN_ANNOUNCED))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(b"y" * BROKEN_SENT)
        handler.wfile.flush()
        time.sleep(0.5)
        handler.close_connection = True
        # Cut the connection without the rest: the download must fail, not pass as complete.
        handler.connection.close()

    def pdf(self, handler, _query):
        servers.reply(handler, 200, tiny_pdf(), "application/pdf")

    def secret(self, handler, _query):
        expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        if handler.headers.get("Authorization") == expected:
            servers.reply(handler, 200, _page("Geschützt", f"<h1 id=\"heading\">Willkommen, {USER}</h1>"),
                          "text/html; charset=utf-8")
            return
        body = _page("Anmeldung", "<h1 id=\"heading\">Anmeldung erforderlich</h1>").encode()
        handler.send_response(401)
        handler.send_header("WWW-Authenticate", "Basic realm=\"Werkzeuge\", charset=\"UTF-8\"")
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(body)
        handler.close_connection = True


class DesktopHandler:
    """A stand-in for the desktop's default applications: a .desktop entry in a test data folder,
    made the default for the types the cases open through mimeapps.list, that records each call."""

    TYPES = ("text/csv", "text/plain", "application/pdf", "inode/directory", "application/octet-stream")

    def __init__(self, rig):
        self.log = os.path.join(rig.tmp, "opened.log")
        data = rig._dir("xdg-data")
        apps = os.path.join(data, "applications")
        os.makedirs(apps)
        script = os.path.join(rig.tmp, "record-open.sh")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> {self.log}; done\n")
        os.chmod(script, 0o755)
        with open(os.path.join(apps, "ravelin-test-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={script} %u\nMimeType={';'.join(self.TYPES)};\nNoDisplay=true\n")
        with open(os.path.join(rig.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in self.TYPES:
                f.write(f"{t}=ravelin-test-recorder.desktop\n")
        # The system's folders stay behind ours: the MIME database that tells a CSV file by its name.
        rig.extra_env["XDG_DATA_DIRS"] = f"{data}:/usr/local/share:/usr/share"

    def opened(self):
        try:
            with open(self.log) as f:
                return [line.rstrip("\n") for line in f]
        except OSError:
            return []
