#!/usr/bin/env python3
"""A fake identity provider on 127.0.0.1 for the sign-in kits' end-to-end tests and the demo.

It is as strict as the real providers where it matters: registered client ids and exact redirect URIs,
PKCE (S256) on code flows, one-time codes, nonces and states carried into the answers, ID tokens signed
with a key made at start (RS256, JWKS served), expiring access tokens. Paths:

  /apple/authorize, /apple/consent, /apple/keys              web authorization (fragment or form_post)
  /google/authorize, /google/token, /google/userinfo,
  /google/revoke, /google/keys, /google/photo                 code flow with PKCE for loopback redirects
  /facebook/dialog/oauth, /facebook/oauth/access_token,
  /facebook/keys, /facebook/me, /facebook/me/permissions,
  /facebook/dialog/{feed,share,send,apprequests},
  /facebook/APPID/activities                                  login (token and limited code flows),
                                                              Graph, web dialogs, app events

Options: --auto (consent pages submit themselves), --cancel (every consent is a cancellation),
--forge (ID tokens signed with a key the key set lacks), --expired (ID tokens already expired).
"""
import argparse
import base64
import hashlib
import html
import json
import secrets
import sys
import time
import urllib.parse

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import loopback_http

parser = argparse.ArgumentParser()
parser.add_argument("--auto", action="store_true")
parser.add_argument("--cancel", action="store_true")
parser.add_argument("--forge", action="store_true")
parser.add_argument("--expired", action="store_true")
parser.add_argument("--apple-client", default="org.tessarin.signin")
parser.add_argument("--apple-redirect", default="https://signin.tessarin.test/apple")
parser.add_argument("--google-client", default="1234-fake.apps.googleusercontent.com")
parser.add_argument("--google-secret", default="")
parser.add_argument("--facebook-app", default="1234567890")
parser.add_argument("--facebook-client-token", default="fake-client-token")
parser.add_argument("--facebook-redirect", default="https://www.facebook.com/connect/login_success.html")
options, _ = parser.parse_known_args()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)
FORGER = rsa.generate_private_key(public_exponent=65537, key_size=2048)
KID = "fake-" + secrets.token_hex(4)


def jwks():
    numbers = KEY.public_key().public_numbers()
    n = numbers.n.to_bytes((numbers.n.bit_length() + 7) // 8, "big")
    e = numbers.e.to_bytes((numbers.e.bit_length() + 7) // 8, "big")
    return json.dumps({"keys": [{"kty": "RSA", "kid": KID, "use": "sig", "alg": "RS256", "n": b64url(n),
                                 "e": b64url(e)}]})


def id_token(claims):
    now = int(time.time())
    claims = dict({"iat": now, "exp": now + (-3600 if options.expired else 600)}, **claims)
    header = b64url(json.dumps({"alg": "RS256", "kid": KID, "typ": "JWT"}).encode())
    payload = b64url(json.dumps(claims).encode())
    signer = FORGER if options.forge else KEY
    signature = signer.sign(f"{header}.{payload}".encode(), padding.PKCS1v15(), hashes.SHA256())
    return f"{header}.{payload}.{b64url(signature)}"


def challenge_of(verifier):
    return b64url(hashlib.sha256(verifier.encode()).digest())


def page(title, body, auto_form=None):
    script = ""
    if auto_form and options.auto:
        script = f"<script>addEventListener('load',()=>document.getElementById('{auto_form}').submit())</script>"
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{html.escape(title)}</title>"
            "<style>body{font:16px sans-serif;margin:2em;text-align:center}button{font-size:16px;margin:.5em;"
            f"padding:.5em 1em}}</style>{script}</head><body><h2>{html.escape(title)}</h2>{body}</body></html>")


def hidden(fields):
    return "".join(f"<input type='hidden' name='{html.escape(k)}' value='{html.escape(v)}'>" for k, v in fields.items())


def consent_page(title, action, fields, who="Ada Lovelace"):
    cancel = dict(fields, cancel="1")
    return page(title, f"<p>Fake provider: sign in as {html.escape(who)}?</p>"
                       f"<form id='allow' method='post' action='{action}'>{hidden(fields)}"
                       "<button>Continue</button></form>"
                       f"<form id='deny' method='post' action='{action}'>{hidden(cancel)}"
                       "<button>Cancel</button></form>", "deny" if options.cancel else "allow")


codes = {}            # one-time codes -> what they were issued for
refresh_tokens = {}   # token -> (client, sub)
access_tokens = {}    # token -> (provider, sub, expires)
apple_seen = set()    # (client, sub) that already got the "user" field
USERS = {"google": {"sub": "110248495921238986420", "email": "ada@example.test", "name": "Ada Lovelace",
                    "given_name": "Ada", "family_name": "Lovelace"},
         "facebook": {"id": "10158", "first_name": "Ada", "last_name": "Lovelace", "name": "Ada Lovelace",
                      "email": "ada@example.test"}}
GRANTED = ["public_profile", "email"]


class Handler(loopback_http.RecordingHandler):
    def base(self):
        return f"http://{self.headers.get('Host')}"

    def query(self):
        return {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).items()}

    def form(self):
        return {k: v[0] for k, v in urllib.parse.parse_qs(self.body.decode("utf-8", "replace")).items()}

    def fail(self, text, status=400):
        self.reply(status, page("Error", f"<p>{html.escape(text)}</p>"), "text/html; charset=utf-8")

    def json(self, value, status=200):
        self.reply(status, json.dumps(value), "application/json")

    def redirect(self, location):
        self.reply(302, "", headers=[("Location", location)])

    def bearer(self):
        header = self.headers.get("Authorization", "")
        for prefix in ("Bearer ", "OAuth "):
            if header.startswith(prefix):
                token = header[len(prefix):]
                entry = access_tokens.get(token)
                if entry and entry[2] > time.time():
                    return entry
        return None

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        routes = {"/apple/authorize": self.apple_authorize, "/apple/keys": self.keys,
                  "/google/authorize": self.google_authorize, "/google/keys": self.keys,
                  "/google/userinfo": self.google_userinfo,
                  "/facebook/dialog/oauth": self.facebook_oauth, "/facebook/keys": self.keys,
                  "/facebook/me": self.facebook_me, "/facebook/me/permissions": self.facebook_permissions,
                  "/google/consent": self.google_consent}
        if path in routes:
            return routes[path]()
        if path.startswith("/google/photo"):
            return self.photo()
        if path.startswith("/facebook/dialog/"):
            return self.facebook_dialog(path.rsplit("/", 1)[1])
        self.fail("not found", 404)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        routes = {"/apple/consent": self.apple_consent, "/google/token": self.google_token,
                  "/google/revoke": self.google_revoke, "/facebook/consent": self.facebook_consent,
                  "/facebook/oauth/access_token": self.facebook_token,
                  "/facebook/dialog/done": self.facebook_dialog_done}
        if path in routes:
            return routes[path]()
        if path == f"/facebook/{options.facebook_app}/activities":
            return self.facebook_activities()
        self.fail("not found", 404)

    def keys(self):
        self.reply(200, jwks(), "application/json")

    def photo(self):
        self.reply(200, base64.b64decode("R0lGODlhAQABAAAAACw="), "image/gif")

    # ---- Apple: web authorization, answers by fragment or form post ----
    def apple_authorize(self):
        q = self.query()
        if q.get("client_id") != options.apple_client:
            return self.fail("invalid_client")
        if q.get("redirect_uri") != options.apple_redirect:
            return self.fail("invalid redirect_uri")
        if q.get("response_type") != "code id_token" or not q.get("state") or not q.get("nonce"):
            return self.fail("invalid_request")
        mode = q.get("response_mode", "fragment")
        if q.get("scope") and mode != "form_post":
            return self.fail("response_mode must be form_post when scopes are requested")
        fields = {k: q.get(k, "") for k in ("state", "nonce", "scope")}
        fields["mode"] = mode
        self.reply(200, consent_page("Sign in with your ID", "/apple/consent", fields), "text/html; charset=utf-8")

    def apple_consent(self):
        f = self.form()
        if f.get("cancel"):
            answer = {"error": "user_cancelled_authorize", "state": f.get("state", "")}
        else:
            sub = "001234.fakeappleuser"
            code = "ac." + secrets.token_urlsafe(24)
            codes[code] = ("apple", sub)
            answer = {"state": f.get("state", ""), "code": code,
                      "id_token": id_token({"iss": self.base() + "/apple", "aud": options.apple_client, "sub": sub,
                                            "nonce": f.get("nonce", ""), "email": "ada@privaterelay.example.test"})}
            scopes = f.get("scope", "").split()
            if scopes and (options.apple_client, sub) not in apple_seen:
                apple_seen.add((options.apple_client, sub))
                user = {}
                if "name" in scopes:
                    user["name"] = {"firstName": "Ada", "lastName": "Lovelace"}
                if "email" in scopes:
                    user["email"] = "ada@privaterelay.example.test"
                answer["user"] = json.dumps(user)
        if f.get("mode") == "form_post":
            body = (f"<form method='post' action='{html.escape(options.apple_redirect)}'>{hidden(answer)}</form>"
                    "<script>document.forms[0].submit()</script>")
            return self.reply(200, page("Signing in", body), "text/html; charset=utf-8")
        self.redirect(options.apple_redirect + "#" + urllib.parse.urlencode(answer, quote_via=urllib.parse.quote))

    # ---- Google: code flow with PKCE to a loopback redirect ----
    def google_authorize(self):
        q = self.query()
        redirect = q.get("redirect_uri", "")
        parts = urllib.parse.urlsplit(redirect)
        if q.get("client_id") != options.google_client:
            return self.fail("invalid_client")
        if parts.scheme != "http" or parts.hostname != "127.0.0.1" or not parts.port:
            return self.fail("redirect_uri must be a loopback address")
        if q.get("response_type") != "code" or q.get("code_challenge_method") != "S256" \
                or not q.get("code_challenge") or "openid" not in q.get("scope", "").split():
            return self.fail("invalid_request")
        ticket = secrets.token_urlsafe(12)
        codes["consent:" + ticket] = q
        if options.auto or options.cancel:
            return self.google_answer(q, not options.cancel)
        self.reply(200, page("Choose an account", f"<p>Fake provider: continue as Ada Lovelace?</p>"
                                                  f"<a href='/google/consent?t={ticket}'>Continue</a> · "
                                                  f"<a href='/google/consent?t={ticket}&deny=1'>Cancel</a>"),
                   "text/html; charset=utf-8")

    def google_consent(self):
        q = self.query()
        asked = codes.pop("consent:" + q.get("t", ""), None)
        if not asked:
            return self.fail("expired")
        self.google_answer(asked, not q.get("deny"))

    def google_answer(self, q, allowed):
        if not allowed:
            return self.redirect(q["redirect_uri"] + "?" + urllib.parse.urlencode(
                {"error": "access_denied", "state": q.get("state", "")}))
        code = "4/" + secrets.token_urlsafe(24)
        codes[code] = ("google", q)
        self.redirect(q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q.get("state", "")}))

    def google_tokens(self, client, nonce=None, hd=None):
        user = USERS["google"]
        access = "ya29." + secrets.token_urlsafe(24)
        access_tokens[access] = ("google", user["sub"], time.time() + 3600)
        claims = {"iss": self.base() + "/google", "aud": client, "sub": user["sub"], "email": user["email"],
                  "email_verified": True, "azp": client}
        if nonce:
            claims["nonce"] = nonce
        if hd:
            claims["hd"] = hd
        return {"access_token": access, "expires_in": 3599, "token_type": "Bearer",
                "scope": "openid email profile", "id_token": id_token(claims)}

    def google_token(self):
        f = self.form()
        if f.get("client_id") != options.google_client or \
                (options.google_secret and f.get("client_secret") != options.google_secret):
            return self.json({"error": "invalid_client"}, 401)
        if f.get("grant_type") == "authorization_code":
            entry = codes.pop(f.get("code", ""), None)  # one-time, even when the rest is wrong
            if not entry or entry[0] != "google":
                return self.json({"error": "invalid_grant"}, 400)
            q = entry[1]
            if f.get("redirect_uri") != q["redirect_uri"] or \
                    challenge_of(f.get("code_verifier", "")) != q["code_challenge"]:
                return self.json({"error": "invalid_grant"}, 400)
            answer = self.google_tokens(f["client_id"], q.get("nonce"), q.get("hd"))
            refresh = "1//" + secrets.token_urlsafe(24)
            refresh_tokens[refresh] = (f["client_id"], q.get("hd"))
            answer["refresh_token"] = refresh
            return self.json(answer)
        if f.get("grant_type") == "refresh_token":
            entry = refresh_tokens.get(f.get("refresh_token", ""))
            if not entry or entry[0] != f["client_id"]:
                return self.json({"error": "invalid_grant"}, 400)
            return self.json(self.google_tokens(f["client_id"], hd=entry[1]))
        self.json({"error": "unsupported_grant_type"}, 400)

    def google_userinfo(self):
        entry = self.bearer()
        if not entry or entry[0] != "google":
            return self.json({"error": "invalid_token"}, 401)
        self.json(dict(USERS["google"], picture=self.base() + "/google/photo"))

    def google_revoke(self):
        token = self.form().get("token", "")
        if refresh_tokens.pop(token, None) is None and access_tokens.pop(token, None) is None:
            return self.json({"error": "invalid_token"}, 400)
        self.json({})

    # ---- Facebook: login (token, or limited: code with PKCE), Graph, dialogs, app events ----
    def facebook_oauth(self):
        q = self.query()
        if q.get("client_id") != options.facebook_app:
            return self.fail("Invalid App ID")
        if q.get("redirect_uri") != options.facebook_redirect:
            return self.fail("URL blocked: the redirect URI is not whitelisted")
        kind = q.get("response_type")
        if kind == "code" and (q.get("code_challenge_method") != "S256" or not q.get("code_challenge")
                               or not q.get("nonce")):
            return self.fail("invalid_request")
        if kind not in ("token", "code"):
            return self.fail("invalid response_type")
        fields = {k: q.get(k, "") for k in ("state", "scope", "nonce", "code_challenge", "response_type")}
        self.reply(200, consent_page("Log in", "/facebook/consent", fields), "text/html; charset=utf-8")

    def facebook_consent(self):
        f = self.form()
        redirect = options.facebook_redirect
        if f.get("cancel"):
            return self.redirect(redirect + "?" + urllib.parse.urlencode(
                {"error": "access_denied", "error_code": "200", "error_reason": "user_denied",
                 "state": f.get("state", "")}))
        user = USERS["facebook"]
        scopes = [s for s in f.get("scope", "").replace(",", " ").split() if s != "openid"]
        granted = sorted(set(GRANTED) | set(scopes) - {"user_denied_permission"})
        if f.get("response_type") == "code":
            code = "fbc." + secrets.token_urlsafe(24)
            codes[code] = ("facebook", f)
            return self.redirect(redirect + "?" + urllib.parse.urlencode({"code": code, "state": f["state"]}))
        access = "EAAB" + secrets.token_urlsafe(24)
        access_tokens[access] = ("facebook", user["id"], time.time() + 5183944)
        codes["granted:" + access] = granted
        answer = {"access_token": access, "expires_in": "5183944", "data_access_expiration_time":
                  str(int(time.time()) + 7776000), "state": f.get("state", ""), "granted_scopes": ",".join(granted)}
        self.redirect(redirect + "#" + urllib.parse.urlencode(answer))

    def facebook_token(self):
        f = self.form() or self.query()
        entry = codes.pop(f.get("code", ""), None)
        if not entry or entry[0] != "facebook" or f.get("client_id") != options.facebook_app or \
                f.get("redirect_uri") != options.facebook_redirect or \
                challenge_of(f.get("code_verifier", "")) != entry[1]["code_challenge"]:
            return self.json({"error": {"message": "Invalid verification code format.", "code": 100}}, 400)
        user = USERS["facebook"]
        token = id_token({"iss": self.base() + "/facebook", "aud": options.facebook_app, "sub": user["id"],
                          "nonce": entry[1]["nonce"], "name": user["name"], "email": user["email"]})
        self.json({"id_token": token})

    def facebook_me(self):
        entry = self.bearer()
        if not entry or entry[0] != "facebook":
            return self.json({"error": {"message": "Invalid OAuth access token.", "type": "OAuthException",
                                        "code": 190}}, 400)
        fields = self.query().get("fields", "id,name").split(",")
        user = USERS["facebook"]
        self.json({k: user[k] for k in fields if k in user})

    def facebook_permissions(self):
        entry = self.bearer()
        if not entry:
            return self.json({"error": {"message": "Invalid OAuth access token.", "code": 190}}, 400)
        token = self.headers.get("Authorization", "").split(" ", 1)[1]
        granted = codes.get("granted:" + token, GRANTED)
        self.json({"data": [{"permission": p, "status": "granted"} for p in granted]})

    def facebook_dialog(self, name):
        q = self.query()
        if q.get("app_id") != options.facebook_app or q.get("redirect_uri") != options.facebook_redirect:
            return self.fail("invalid app_id or redirect_uri")
        if name not in ("feed", "share", "send", "apprequests"):
            return self.fail("unknown dialog")
        fields = {"dialog": name, "to": q.get("to", "1001,1002")}
        self.reply(200, consent_page(f"Facebook {name}", "/facebook/dialog/done", fields),
                   "text/html; charset=utf-8")

    def facebook_dialog_done(self):
        f = self.form()
        redirect = options.facebook_redirect
        if f.get("cancel"):
            return self.redirect(redirect + "?" + urllib.parse.urlencode(
                {"error_code": "4201", "error_message": "User canceled the Dialog flow"}))
        if f["dialog"] == "apprequests":
            answer = [("request", "55501")] + [(f"to[{i}]", to) for i, to in enumerate(f["to"].split(","))]
        elif f["dialog"] == "send":
            answer = [("success", "1")]
        else:
            answer = [("post_id", "10158_777")]
        self.redirect(redirect + "?" + urllib.parse.urlencode(answer) + "#_=_")

    def facebook_activities(self):
        f = self.form()
        if f.get("access_token") != f"{options.facebook_app}|{options.facebook_client_token}":
            return self.json({"error": {"message": "Invalid client token", "code": 190}}, 400)
        if f.get("event") == "DEFERRED_APP_LINK":
            return self.json({"data": [{"applink_url": "tessarin-demo://promo/42"}]})
        self.json({"success": True})


if __name__ == "__main__":
    loopback_http.serve(Handler)
