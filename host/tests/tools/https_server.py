#!/usr/bin/env python3
"""Loopback HTTPS server for the updater's tests and benchmark.

Usage: https_server.py --cert server.pem --key server.key [--root DIR]
Listens on 127.0.0.1 on a free port for HTTPS and on another for plain HTTP, prints
"PORT <n> PLAIN <m>" and serves the same paths on both until terminated.

Paths:
  /status/<code>      answers <code>, body "status <code>" (none for 1xx, 204, 304)
  /redirect/<n>       302 to /redirect/<n-1>; /redirect/0 answers 200 "arrived"
  /redirect-to?<url>  302 to <url>
  /headers            200, JSON list of [name, value] pairs exactly as received
  /gzip/<text>        <text> gzip-compressed, "content-encoding: gzip" (whatever was accepted)
  /deflate/<text>     <text> zlib-compressed, "content-encoding: deflate"
  /bytes/<n>          <n> bytes of the pattern (i * 7) % 251, with content-length
  /slow               a byte per second for a minute, no content-length
  /stall              content-length 100, then nothing for a minute
  /silent             nothing at all for a minute, not even the status line
  /drop               closes the connection without answering
  /file/<name>        the file <name> under --root, with content-length
  /endless            200 without content-length, then bytes for as long as the client reads
  /endless-length     content-length of 16 GiB, then bytes for as long as the client reads
  /gzip-bomb          "content-encoding: gzip" of zeros for as long as the client reads
                      (a thousandth of the decoded size goes over the wire)
  /trickle            200 without content-length, then a byte every 0.2 s for as long as the client reads
  /paced?first=<n>&piece=<n>&every=<ms>&count=<n>
                      200 with content-length, <first> bytes of the /bytes pattern at once, then <count>
                      pieces of <piece> bytes, one every <ms> ms, the pattern running on
  /challenge          401 with "WWW-Authenticate: Negotiate", "NTLM" and "Basic"; 200 "credentials
                      arrived" if the request carried any "Authorization"
  /challenge-log      200, JSON list of the "Authorization" value (or null) of every /challenge request
  /proxy-log          200, JSON list of the proxy requests seen so far: [method, target, value of
                      "Proxy-Authorization" or null]
  /request-log        200, JSON list of the paths of the requests this server answered so far (this one
                      not included): whether a request reached it at all

As a proxy (either port): CONNECT and requests for an absolute http URL are logged and answered with
407 and "Proxy-Authenticate: Basic realm=...": a proxy that wants a name and password.

A third port (printed as NEGOTIATE <n>) is only a proxy, one that wants the user's own logon: a request
without "Proxy-Authorization" gets 407 with "Proxy-Authenticate: Negotiate" and "NTLM"; one with it is
let through (CONNECT as a tunnel, an absolute http URL fetched and relayed). Both kinds are logged in
/proxy-log as above.
"""
import argparse
import gzip
import http.client
import http.server
import itertools
import select
import json
import os
import shutil
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import zlib


# A byte-aligned piece of deflate data for 1 MiB of zeros that refers to nothing before it, so any
# number of copies in a row is valid deflate data.
_compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
ZEROS_PIECE = _compressor.compress(bytes(1 << 20)) + _compressor.flush(zlib.Z_FULL_FLUSH)
GZIP_HEADER = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"


def pattern_bytes(start, n):
    """n bytes of the pattern (i * 7) % 251 from offset start."""
    period = bytes((i * 7) % 251 for i in range(251))
    offset = start % 251
    return (period * ((offset + n) // 251 + 1))[offset:offset + n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = None
    proxy_log = []
    proxy_log_lock = threading.Lock()
    challenge_log = []
    request_log = []

    def refuse_as_proxy(self):
        with Handler.proxy_log_lock:
            Handler.proxy_log.append([self.command, self.path, self.headers.get("Proxy-Authorization")])
        self.answer(407, b"proxy login required", [("Proxy-Authenticate", 'Basic realm="ravelin test proxy"')])

    def do_CONNECT(self):
        self.refuse_as_proxy()

    def log_message(self, format, *args):  # quiet: tests read our stdout
        pass

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if not (100 <= code < 200 or code in (204, 304)):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if body and not (100 <= code < 200 or code in (204, 304)):
            self.wfile.write(body)
        self.close_connection = True

    def stream(self, pieces, headers=(), interval=0.0):
        """200 with the given headers, then the pieces until the client goes away."""
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            for piece in pieces:
                self.wfile.write(piece)
                self.wfile.flush()
                if interval:
                    time.sleep(interval)
        except OSError:
            pass

    def do_GET(self):
        if self.path.lower().startswith("http:"):
            self.refuse_as_proxy()
            return
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/", 1)
        head, rest = parts[0], (parts[1] if len(parts) > 1 else "")
        if head != "request-log":
            with Handler.proxy_log_lock:
                Handler.request_log.append(self.path)
        if head == "status":
            code = int(rest)
            self.answer(code, f"status {code}".encode())
        elif head == "redirect":
            n = int(rest)
            if n == 0:
                self.answer(200, b"arrived")
            else:
                self.answer(302, b"moved", [("Location", f"/redirect/{n - 1}")])
        elif head == "redirect-to":
            self.answer(302, b"moved", [("Location", urllib.parse.unquote(url.query))])
        elif head == "headers":
            pairs = [[name, value] for name, value in self.headers.items()]
            self.answer(200, json.dumps(pairs).encode(), [("Content-Type", "application/json")])
        elif head == "gzip":
            self.answer(200, gzip.compress(urllib.parse.unquote(rest).encode()), [("Content-Encoding", "gzip")])
        elif head == "deflate":
            self.answer(200, zlib.compress(urllib.parse.unquote(rest).encode()), [("Content-Encoding", "deflate")])
        elif head == "bytes":
            n = int(rest)
            pattern = bytes((i * 7) % 251 for i in range(251 * 7))
            body = (pattern * (n // len(pattern) + 1))[:n]
            self.answer(200, body)
        elif head == "slow":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            for _ in range(60):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(1)
        elif head == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
            time.sleep(60)
        elif head == "silent":
            self.close_connection = True
            time.sleep(60)
        elif head == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif head == "endless":
            self.stream(itertools.repeat(bytes(range(256)) * 256))
        elif head == "endless-length":
            self.stream(itertools.repeat(bytes(range(256)) * 256), [("Content-Length", str(16 << 30))])
        elif head == "gzip-bomb":
            self.stream(itertools.chain([GZIP_HEADER], itertools.repeat(ZEROS_PIECE)), [("Content-Encoding", "gzip")])
        elif head == "trickle":
            self.stream(itertools.repeat(b"x"), interval=0.2)
        elif head == "paced":
            q = {k: int(v) for k, v in urllib.parse.parse_qsl(url.query)}
            first, piece, every, count = q.get("first", 0), q["piece"], q["every"], q["count"]
            self.send_response(200)
            self.send_header("Content-Length", str(first + piece * count))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(pattern_bytes(0, first))
                self.wfile.flush()
                for i in range(count):
                    time.sleep(every / 1000)
                    self.wfile.write(pattern_bytes(first + i * piece, piece))
                    self.wfile.flush()
            except OSError:
                pass
        elif head == "challenge":
            with Handler.proxy_log_lock:
                Handler.challenge_log.append(self.headers.get("Authorization"))
            if self.headers.get("Authorization") is not None:
                self.answer(200, b"credentials arrived")
            else:
                self.answer(401, b"no credentials", [("WWW-Authenticate", "Negotiate"), ("WWW-Authenticate", "NTLM"),
                                                     ("WWW-Authenticate", 'Basic realm="ravelin test"')])
        elif head == "challenge-log":
            with Handler.proxy_log_lock:
                body = json.dumps(Handler.challenge_log).encode()
            self.answer(200, body, [("Content-Type", "application/json")])
        elif head == "request-log":
            with Handler.proxy_log_lock:
                body = json.dumps(Handler.request_log).encode()
            self.answer(200, body, [("Content-Type", "application/json")])
        elif head == "proxy-log":
            with Handler.proxy_log_lock:
                body = json.dumps(Handler.proxy_log).encode()
            self.answer(200, body, [("Content-Type", "application/json")])
        elif head == "file" and self.root:
            path = os.path.join(self.root, os.path.basename(rest))
            try:
                size = os.path.getsize(path)
            except OSError:
                self.answer(404, b"no such file")
                return
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            with open(path, "rb") as f:
                shutil.copyfileobj(f, self.wfile, 1 << 20)
            self.close_connection = True
        else:
            self.answer(404, b"not found")


class NegotiateProxyHandler(Handler):
    """A proxy that asks for the user's own logon (Negotiate or NTLM) and lets any answer through."""

    def logged(self):
        credentials = self.headers.get("Proxy-Authorization")
        with Handler.proxy_log_lock:
            Handler.proxy_log.append([self.command, self.path, credentials])
        if credentials is None:
            # Closed like every answer here: the client asks for that ("connection: close").
            self.answer(407, b"", [("Proxy-Authenticate", "Negotiate"), ("Proxy-Authenticate", "NTLM")])
        return credentials is not None

    def do_CONNECT(self):
        if not self.logged():
            return
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=30)
        except OSError:
            self.answer(502, b"no way through")
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    break
                for sock in readable:
                    data = sock.recv(65536)
                    if not data:
                        return
                    (upstream if sock is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    def do_GET(self):
        if not self.path.lower().startswith("http:"):
            self.answer(400, b"a proxy only")
            return
        if not self.logged():
            return
        target = urllib.parse.urlsplit(self.path)
        headers = {k: v for k, v in self.headers.items() if not k.lower().startswith("proxy-")}
        upstream = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=30)
        try:
            upstream.request("GET", target.path + (f"?{target.query}" if target.query else ""), headers=headers)
            answer = upstream.getresponse()
            body = answer.read()
        except OSError:
            self.answer(502, b"no way through")
            return
        finally:
            upstream.close()
        relayed = [(k, v) for k, v in answer.getheaders()
                   if k.lower() not in ("content-length", "connection", "transfer-encoding")]
        self.answer(answer.status, body, relayed)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):  # clients that give up are expected here
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root")
    args = parser.parse_args()

    Handler.root = args.root
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake happens in the handler thread, so a client that never completes one cannot
    # hold up the accepting loop.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    plain = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    proxy = Server(("127.0.0.1", 0), NegotiateProxyHandler)
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]} PLAIN {plain.server_address[1]} NEGOTIATE {proxy.server_address[1]}",
          flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
