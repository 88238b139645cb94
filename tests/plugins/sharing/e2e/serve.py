# Downloads for the sharing test: a named picture, an endless body, a redirect to a file URL.
import base64
import loopback_http

PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


class Handler(loopback_http.RecordingHandler):
    def do_GET(self):
        if self.path == "/photo":
            return self.reply(200, PNG, "image/png", [("Content-Disposition", "attachment; filename=\"../../evil.png\"")])
        if self.path == "/to-file":
            return self.reply(302, "", headers=[("Location", "file:///etc/hostname")])
        if self.path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            except (BrokenPipeError, ConnectionResetError):
                return
        self.reply(404, "not found")


loopback_http.serve(Handler)
