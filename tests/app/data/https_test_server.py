#!/usr/bin/env python3
"""HTTPS server of the update tests, on 127.0.0.1 only.

Usage: https_test_server.py ROOT CERT KEY LOG

Serves the files of ROOT, plus routes that misbehave on purpose:
  /stall                 completes the TLS handshake, reads the request, never answers
  /slow/MS/NAME          waits MS milliseconds, then serves NAME
  /hold/NAME             waits until ROOT holds NAME.release (at most a minute), then serves NAME
  /status/CODE           answers with that HTTP status and a short body
  /redirect?to=ADDRESS   answers 302 with Location ADDRESS
  /endless               a body that never ends, announced with no length
  /cut                   announces 8 MiB, sends 2 MiB, then closes the connection (a Range too)
  /cut_once/NAME         announces NAME whole, sends its first half, then closes the
                         connection; with a Range, serves its rest
A request for a file of ROOT with "Range: bytes=FIRST-" gets 206 and the rest.
Each request is appended to LOG as "path<TAB>User-Agent". Prints the port on
the first line of its output, then serves until killed.
"""
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

root, cert, key, log_path = sys.argv[1:5]
log_lock = threading.Lock()


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def setup(self):
        # The handshake runs in the request's own thread: a silent client never
        # holds up the others.
        self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(log_path, "a", encoding="utf-8") as log:
            log.write(f"{self.path}\t{self.headers.get('User-Agent', '')}\n")
        parts = urllib.parse.urlsplit(self.path)
        route = parts.path.split("/")
        if parts.path == "/stall":
            threading.Event().wait()
            return
        if len(route) == 3 and route[1] == "hold":
            release = os.path.join(root, route[2] + ".release")
            deadline = time.monotonic() + 60
            while not os.path.exists(release) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.path = "/" + route[2]
            return super().do_GET()
        if len(route) > 3 and route[1] == "slow":
            time.sleep(int(route[2]) / 1000)
            self.path = "/" + "/".join(route[3:])
            return super().do_GET()
        if len(route) > 2 and route[1] == "status":
            body = b"refused\n"
            self.send_response(int(route[2]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if len(route) == 3 and route[1] == "cut_once":
            self.path = "/" + route[2]
            if self.headers.get("Range"):
                return self.send_range()
            with open(self.translate_path(self.path), "rb") as source:
                body = source.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if parts.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", str(8 * 1048576))
            self.end_headers()
            self.wfile.write(b"\x01" * (2 * 1048576))
            self.wfile.flush()
            self.close_connection = True
            return
        if parts.path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            block = b"\x00" * 65536
            try:
                while True:
                    self.wfile.write(block)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                return
        if parts.path == "/redirect":
            target = urllib.parse.parse_qs(parts.query)["to"][0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.headers.get("Range"):
            return self.send_range()
        return super().do_GET()

    def send_range(self):
        """Answers "Range: bytes=FIRST-" on a file of ROOT with 206 and the rest."""
        path = self.translate_path(self.path)
        asked = self.headers["Range"].strip()
        if not os.path.isfile(path) or not asked.startswith("bytes=") or not asked.endswith("-"):
            self.send_error(416)
            return
        with open(path, "rb") as source:
            body = source.read()
        first = int(asked[len("bytes="):-1])
        if first >= len(body):
            self.send_error(416)
            return
        self.send_response(206)
        self.send_header("Content-Range", f"bytes {first}-{len(body) - 1}/{len(body)}")
        self.send_header("Content-Length", str(len(body) - first))
        self.end_headers()
        self.wfile.write(body[first:])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        connection, address = super().get_request()
        return context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        # Clients that stop reading on purpose (the manifest's size limit)
        # break the connection; that is expected.
        pass


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
