# The attribution, analytics and store services for the engagement test: records requests, prints one
# "event NAME" line per event it receives, answers the install with conversion data.
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
import loopback_http  # noqa: E402


class Handler(loopback_http.RecordingHandler):
    def do_POST(self):
        try:
            body = json.loads(self.body or b"{}")
        except ValueError:
            body = {}
        events = body.get("events", [body] if "kind" in body else [])
        for event in events:
            print("event " + str(event.get("name", event.get("kind"))), flush=True)
        if self.path.startswith("/v1/install"):
            return self.reply(200, json.dumps({"af_status": "Organic", "is_first_launch": True}), "application/json")
        if self.path.startswith("/mp/collect"):
            return self.reply(204)
        return self.reply(200, "{}", "application/json")

    def do_GET(self):
        if self.path.startswith("/lookup"):
            return self.reply(200, json.dumps({"results": [{"bundleId": "org.tessarin.e2e.engagement",
                                                            "trackId": 4242}]}), "application/json")
        return self.reply(404, "not found")


loopback_http.serve(Handler)
