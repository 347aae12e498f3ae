#!/usr/bin/env python3
"""Loopback HTTPS server for the updater's tests and benchmark.

Usage: https_server.py --cert server.pem --key server.key [--root DIR]
       https_server.py --plain [--root DIR]      (plain http, for scheme-downgrade cases)
Listens on 127.0.0.1 on a free port, prints "PORT <n>" and serves until terminated.

Paths:
  /status/<code>      answers <code>, body "status <code>" (none for 1xx, 204, 304)
  /redirect/<n>       302 to /redirect/<n-1>; /redirect/0 answers 200 "arrived"
  /redirect-to?<url>  302 to <url>
  /headers            200, JSON list of [name, value] pairs exactly as received
  /gzip/<text>        <text> gzip-compressed, "content-encoding: gzip" (whatever was accepted)
  /deflate/<text>     <text> zlib-compressed, "content-encoding: deflate"
  /bytes/<n>          <n> bytes of the pattern (i * 7) % 251, with content-length
  /gzip-zeros/<n>     <n> zero bytes gzip-compressed (a small answer that decodes large)
  /endless            16 KiB pieces without end and without content-length
  /slow               a byte per second for a minute, no content-length
  /stall              content-length 100, then nothing for a minute
  /drop               closes the connection without answering
  /file/<name>        the file <name> under --root, with content-length
"""
import argparse
import gzip
import http.server
import json
import os
import shutil
import socket
import ssl
import sys
import time
import urllib.parse
import zlib


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = None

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

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/", 1)
        head, rest = parts[0], (parts[1] if len(parts) > 1 else "")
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
        elif head == "gzip-zeros":
            self.answer(200, gzip.compress(bytes(int(rest)), 9), [("Content-Encoding", "gzip")])
        elif head == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            piece = b"e" * 16384
            while True:
                self.wfile.write(piece)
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
        elif head == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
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


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):  # clients that give up are expected here
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--root")
    args = parser.parse_args()
    if not args.plain and not (args.cert and args.key):
        parser.error("--cert and --key are needed unless --plain is given")

    Handler.root = args.root
    server = Server(("127.0.0.1", 0), Handler)
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake happens in the handler thread, so a client that never completes one cannot
        # hold up the accepting loop.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
