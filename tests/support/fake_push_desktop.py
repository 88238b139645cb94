#!/usr/bin/python3
"""A desktop's push pieces on the session bus, for tests and for trying push by hand.

One process plays three peers of the shell:
  - a notification server (org.freedesktop.Notifications): records Notify and CloseNotification, and
    clicks or closes a notification when told;
  - a push distributor (org.unifiedpush.Distributor.fake): takes registrations and hands each application
    the endpoint {origin}/push/<token>;
  - the push service: takes the shell's changes (POST /apps/<app>/changes), which bring the endpoint and
    the Web Push keys, and sends messages encrypted with them through the distributor.

It prints "listening http://127.0.0.1:PORT" and then one line per request and per D-Bus call (the e2e
runner's "server" directive reads them). Commands, as HTTP requests to that address:
  GET /send?json=TEXT           encrypt TEXT for the registered application and deliver it
  GET /send?json=TEXT&forged=1  the same, encrypted for another key (must be dropped)
  GET /send?json=TEXT&token=T   delivered under another token (must be dropped)
  GET /click?title=T[&action=A] click the newest notification titled T (A: a button's action id)
  GET /shown?title=T[&wait=S]   200 once a notification titled T is shown (waits up to S seconds), else 404
  GET /registered?count=N[&wait=S]  200 once N registrations were taken (waits up to S seconds), else 404
  GET /unregister               the distributor ends every registration (Unregistered to each application)
  GET /down, GET /up            the push service answers 503 while down
With --desktop it leaves notifications to the desktop's own server (clicks then come from the user).
Needs python3-gi and python3-cryptography.
"""
import json
import os
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_http  # noqa: E402

from cryptography.hazmat.primitives import hashes, hmac, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from cryptography.hazmat.primitives.ciphers.aead import AESGCM  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

NOTIFICATIONS = """<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

DISTRIBUTOR = """<node><interface name="org.unifiedpush.Distributor1">
<method name="Register"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="Unregister"><arg type="s" direction="in"/></method>
</interface></node>"""

DISTRIBUTOR_NAME = "org.unifiedpush.Distributor.fake"

state = {
    "origin": "",
    "next_id": 1,
    "notifications": {},  # id -> summary
    "registrations": {},  # token -> application's bus name
    "subscription": None,  # {"endpoint", "keys": {"p256dh", "auth"}}
    "down": False,
    "registers": 0,  # Register calls taken
}
lock = threading.Lock()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def say(line):
    print(line, flush=True)


def on_notifications(conn, sender, path, iface, method, params, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup", "persistence"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "tessarin", "1", "1.2")))
    elif method == "Notify":
        app, replaces, _icon, summary, body, actions, hints, _timeout = params.unpack()
        with lock:
            nid = replaces or state["next_id"]
            if not replaces:
                state["next_id"] += 1
            state["notifications"][nid] = summary
        pairs = ",".join(actions[i] + "=" + actions[i + 1] for i in range(0, len(actions) - 1, 2))
        say(f"dbus Notify id={nid} app={app} summary={summary} body={body} actions={pairs} "
            f"urgency={hints.get('urgency', 1)} resident={int(bool(hints.get('resident')))}")
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        say(f"dbus CloseNotification id={nid}")
        invocation.return_value(None)
        with lock:
            known = state["notifications"].pop(nid, None) is not None
        if known:
            emit("NotificationClosed", GLib.Variant("(uu)", (nid, 3)))


def on_distributor(conn, sender, path, iface, method, params, invocation):
    if method == "Register":
        service, token, description = params.unpack()
        with lock:
            state["registrations"][token] = service
            state["registers"] += 1
        say(f"dbus Register service={service} token={token} description={description}")
        invocation.return_value(GLib.Variant("(ss)", ("REGISTRATION_SUCCEEDED", "")))
        endpoint = f"{state['origin']}/push/{token}"
        GLib.idle_add(lambda: call_connector(service, "NewEndpoint", GLib.Variant("(ss)", (token, endpoint))) and False)
    elif method == "Unregister":
        (token,) = params.unpack()
        say(f"dbus Unregister token={token}")
        invocation.return_value(None)


def emit(signal, params):
    bus.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", signal, params)


def call_connector(service, method, params):
    try:
        bus.call_sync(service, "/org/unifiedpush/Connector", "org.unifiedpush.Connector1", method, params, None,
                      Gio.DBusCallFlags.NONE, 20000, None)
        say(f"dbus {method} delivered to {service}")
    except GLib.Error as error:
        say(f"dbus {method} to {service} failed: {error.message}")
    return False


def own(name, path, xml, handler):
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
    bus.register_object(path, info, handler, None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit(f"cannot own {name} on the session bus")


def b64url_decode(text):
    return __import__("base64").urlsafe_b64decode(text + "=" * (-len(text) % 4))


def hkdf_expand(prk, info, length):
    h = hmac.HMAC(prk, hashes.SHA256())
    h.update(info + b"\x01")
    return h.finalize()[:length]


def hmac_sha256(key, data):
    h = hmac.HMAC(key, hashes.SHA256())
    h.update(data)
    return h.finalize()


def encrypt(plaintext, receiver_public, auth):
    """RFC 8291 aes128gcm, one record."""
    sender = ec.generate_private_key(ec.SECP256R1())
    sender_public = sender.public_key().public_bytes(serialization.Encoding.X962,
                                                     serialization.PublicFormat.UncompressedPoint)
    receiver = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), receiver_public)
    secret = sender.exchange(ec.ECDH(), receiver)
    ikm = hkdf_expand(hmac_sha256(auth, secret), b"WebPush: info\x00" + receiver_public + sender_public, 32)
    salt = os.urandom(16)
    prk = hmac_sha256(salt, ikm)
    key = hkdf_expand(prk, b"Content-Encoding: aes128gcm\x00", 16)
    nonce = hkdf_expand(prk, b"Content-Encoding: nonce\x00", 12)
    sealed = AESGCM(key).encrypt(nonce, plaintext + b"\x02", None)
    return salt + len(sealed).to_bytes(4, "big") + bytes([65]) + sender_public + sealed


def wait_for(query, test):
    """test() (under the lock) until it is true or the query's wait (seconds) has passed; its last value."""
    deadline = time.monotonic() + float(query.get("wait", "0"))
    while True:
        with lock:
            value = test()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.1)


class Handler(loopback_http.RecordingHandler):
    def do_POST(self):
        path = urllib.parse.urlparse(self.path).path
        if path.startswith("/apps/") and path.endswith("/changes"):
            if state["down"]:
                return self.reply(503, "down")
            try:
                for change in json.loads(self.body).get("changes", []):
                    if isinstance(change.get("subscription"), dict):
                        state["subscription"] = change["subscription"]
                    if isinstance(change.get("tags"), dict):
                        say("accepted tags " + json.dumps(change["tags"], separators=(",", ":"), sort_keys=True))
            except ValueError:
                return self.reply(400, "bad json")
            return self.reply(200, "{}", "application/json")
        if path.startswith("/push/"):
            return self.reply(201 if self.deliver(path[len("/push/"):], self.body) else 404, "")
        self.reply(404, "not found")

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/down" or url.path == "/up":
            state["down"] = url.path == "/down"
            return self.reply(200, "ok")
        if url.path == "/send":
            return self.send_message(query)
        if url.path == "/unregister":
            with lock:
                registrations = list(state["registrations"].items())
                state["registrations"].clear()
                state["subscription"] = None
            for token, service in registrations:
                call_connector(service, "Unregistered", GLib.Variant("(s)", (token,)))
            return self.reply(200, f"unregistered {len(registrations)}")
        if url.path == "/shown":
            title = query.get("title")
            ids = wait_for(query, lambda: [nid for nid, summary in state["notifications"].items() if summary == title])
            return self.reply(200, f"shown {max(ids)}") if ids else self.reply(404, "no such notification")
        if url.path == "/registered":
            count = int(query.get("count", "1"))
            if wait_for(query, lambda: state["registers"] >= count):
                return self.reply(200, f"registered {state['registers']}")
            return self.reply(404, f"registered {state['registers']}")
        if url.path == "/click":
            with lock:
                ids = [nid for nid, summary in state["notifications"].items() if summary == query.get("title")]
            if not ids:
                return self.reply(404, "no such notification")
            nid = max(ids)
            emit("ActionInvoked", GLib.Variant("(us)", (nid, query.get("action", "default"))))
            with lock:
                state["notifications"].pop(nid, None)
            emit("NotificationClosed", GLib.Variant("(uu)", (nid, 2)))
            return self.reply(200, f"clicked {nid}")
        self.reply(404, "not found")

    def send_message(self, query):
        subscription = state["subscription"]
        if not subscription or not subscription.get("endpoint"):
            return self.reply(409, "no subscription yet")
        keys = subscription["keys"]
        receiver = b64url_decode(keys["p256dh"])
        if query.get("forged"):
            receiver = ec.generate_private_key(ec.SECP256R1()).public_key().public_bytes(
                serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        sealed = encrypt(query.get("json", "").encode(), receiver, b64url_decode(keys["auth"]))
        token = query.get("token") or subscription["endpoint"].rsplit("/", 1)[-1]
        ok = self.deliver(token, sealed, force=bool(query.get("token")))
        self.reply(200 if ok else 404, "sent" if ok else "no registration")

    def deliver(self, token, message, force=False):
        with lock:
            service = state["registrations"].get(token)
            if service is None and force and state["registrations"]:
                service = next(iter(state["registrations"].values()))
        if service is None:
            return False
        call_connector(service, "Message", GLib.Variant("(says)", (token, message, os.urandom(8).hex())))
        return True


def main():
    # --desktop: the desktop's own notification server shows the notifications (a demo on a real session).
    if "--desktop" not in sys.argv:
        own("org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFICATIONS, on_notifications)
    own(DISTRIBUTOR_NAME, "/org/unifiedpush/Distributor", DISTRIBUTOR, on_distributor)
    threading.Thread(target=GLib.MainLoop().run, daemon=True).start()
    import http.server
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ.get("FAKE_PUSH_PORT", "0"))), Handler)
    server.daemon_threads = True
    state["origin"] = f"http://127.0.0.1:{server.server_address[1]}"
    print(f"listening {state['origin']}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
