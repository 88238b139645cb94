#!/usr/bin/env python3
"""Pages for the in-app browser's end-to-end test. Besides each request line it logs the cookies the
request carried ("cookies PATH: [a,b]", "cookies PATH: []" for none) and its user agent ("agent PATH: ...")."""
import html

from loopback_http import RecordingHandler, serve

PAGE = """<!doctype html><meta charset="utf-8"><title>{title}</title>
<style>body {{ margin: 0; background: #00ff00; }}</style>
<body><h1 id="t">{title}</h1>{extra}</body>"""


class Handler(RecordingHandler):
    def record(self):
        super().record()
        path = self.path
        cookies = sorted(c.split("=", 1)[0].strip() for c in (self.headers.get("Cookie") or "").split(";") if c.strip())
        print(f"cookies {path}: [{','.join(cookies)}]", flush=True)
        print(f"agent {path}: {self.headers.get('User-Agent')}", flush=True)

    def page(self, title, extra="", status=200, headers=()):
        self.reply(status, PAGE.format(title=html.escape(title), extra=extra), "text/html; charset=utf-8", headers)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/cookie":
            return self.page("cookies set", headers=[("Set-Cookie", "persist=1; Max-Age=86400; Path=/"),
                                                     ("Set-Cookie", "sess=1; Path=/")])
        if path == "/redirect":
            return self.reply(302, "", headers=[("Location", "/page?redirected")])
        if path == "/missing":
            return self.page("not here", status=404)
        if path == "/download":
            return self.reply(200, b"\x00\x01binary", "application/octet-stream",
                              [("Content-Disposition", 'attachment; filename="data.bin"')])
        if path == "/frames":
            return self.page("frames", '<iframe src="/page?frame"></iframe>')
        if path == "/links":
            return self.page("links", '<a id="blank" href="/page?target" target="_blank">new window</a>')
        if path == "/style.css":
            return self.reply(200, "h1 { color: rgb(0, 0, 255); }", "text/css")
        if path == "/script.js":
            return self.reply(200, "window.fromFile = 42;", "text/javascript")
        if path == "/page":
            return self.page(query or "page")
        return self.page("index")

    def do_POST(self):
        self.page("posted")


serve(Handler)
