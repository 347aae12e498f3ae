"""Loopback servers for the end-to-end cases: the reporting service (HTTPS), a foreign web page
(HTTP) and the update server (HTTPS), plus the test certificate authority made with openssl."""
import http.server
import os
import ssl
import subprocess
import threading
import time
import urllib.parse


def make_certificates(folder):
    """A throw-away CA and a server certificate for 127.0.0.1/localhost signed by it.
    Returns (ca_pem, server_pem, server_key)."""
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=Ravelin e2e test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
        "-days", "2", "-extfile", ext)
    return ca_pem, pem, key


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class LoopbackServer:
    """One HTTP(S) server on 127.0.0.1 in a background thread. `routes` maps a path to a callable
    (handler, query) -> None that writes the whole answer; everything received is recorded."""

    def __init__(self, port=0, certificate=None, routes=None, default=None):
        self.requests = []  # (method, path, query dict, headers dict)
        self.routes = dict(routes or {})
        self.default = default
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
                with owner._lock:
                    owner.requests.append(("GET", parsed.path, query, {k.lower(): v for k, v in self.headers.items()}))
                route = owner.routes.get(parsed.path, owner.default)
                if route is None:
                    self.send_error(404)
                    return
                try:
                    route(self, query)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass

        try:
            self.httpd = _Server(("127.0.0.1", port), Handler)
        except OSError as e:
            raise OSError(f"cannot listen on 127.0.0.1:{port} ({e}); is another e2e run using it?") from e
        if certificate:
            pem, key = certificate
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(pem, key)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.scheme = "https" if certificate else "http"
        self._thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()

    @property
    def origin(self):
        return f"{self.scheme}://127.0.0.1:{self.port}"

    def paths(self):
        with self._lock:
            return [r[1] for r in self.requests]

    def requests_for(self, path):
        with self._lock:
            return [r for r in self.requests if r[1] == path]

    def stop(self):
        self.stopping.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        self._thread.join(timeout=5)


def reply(handler, status, body, content_type):
    if isinstance(body, str):
        body = body.encode("utf-8")
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.wfile.write(body)
    handler.close_connection = True


def html_page(title, text):
    return (f"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{title}</title></head>"
            f"<body><h1 id=\"heading\">{text}</h1></body></html>")


def slow_body(server, payload, chunk=64, interval=0.5):
    """A route that announces the whole payload but sends it a few bytes at a time, until the
    server stops or the client goes away. `server.download_started` is set once it begins."""
    server.download_started = threading.Event()
    server.download_sent = 0

    def route(handler, _query):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(payload)))
        handler.end_headers()
        server.download_started.set()
        sent = 0
        while sent < len(payload) - chunk and not server.stopping.is_set():
            handler.wfile.write(payload[sent:sent + chunk])
            handler.wfile.flush()
            sent += chunk
            server.download_sent = sent
            time.sleep(interval)
        handler.close_connection = True

    return route
