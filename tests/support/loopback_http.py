#!/usr/bin/env python3
"""A recording HTTP server on 127.0.0.1 for end-to-end tests and demos.

A script subclasses RecordingHandler, adds do_GET/do_POST/... that call self.reply(...), and calls
serve(Handler). The server binds a free port (or --port), prints "listening http://127.0.0.1:PORT" as its
first line, then one line per request: "METHOD PATH" and, when there is one, "body: TEXT". The e2e runner
reads those lines (its "server", "served" and "unserved" directives).

Run on its own it serves a folder: loopback_http.py [--port N] [--root DIR]
"""
import argparse
import http.server
import os
import sys


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "loopback"
    sys_version = ""
    root = None  # a folder served by serve_file (set by serve)

    def log_message(self, format, *args):  # the request log is ours
        pass

    def parse_request(self):
        ok = super().parse_request()
        if ok:
            length = int(self.headers.get("Content-Length") or 0)
            self.body = self.rfile.read(length) if length else b""
            self.record()
        return ok

    def record(self):
        print(f"{self.command} {self.path}", flush=True)
        if self.body:
            print("body: " + self.body[:4000].decode("utf-8", "replace").replace("\n", "\\n"), flush=True)

    def reply(self, status=200, body=b"", content_type="text/plain; charset=utf-8", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve_file(self):
        """Answers from the root folder; 404 for anything missing or outside it."""
        path = os.path.realpath(os.path.join(self.root or ".", self.path.split("?")[0].lstrip("/")))
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        root = os.path.realpath(self.root or ".")
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return self.reply(404, "not found")
        with open(path, "rb") as f:
            kind = {"html": "text/html", "js": "text/javascript", "css": "text/css", "png": "image/png",
                    "json": "application/json"}.get(path.rsplit(".", 1)[-1], "application/octet-stream")
            self.reply(200, f.read(), kind)

    def do_GET(self):
        self.serve_file()

    def do_HEAD(self):
        self.serve_file()


def serve(handler=RecordingHandler, port=None, root=None):
    if port is None:
        parser = argparse.ArgumentParser()
        parser.add_argument("--port", type=int, default=0)
        parser.add_argument("--root")
        known, _ = parser.parse_known_args()
        port, root = known.port, root or known.root
    handler.root = root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    print(f"listening http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    serve()
