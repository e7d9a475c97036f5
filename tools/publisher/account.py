"""The account service of the local test publisher: the account configuration
document, an OAuth2 authorization server (authorization code with PKCE S256,
refresh tokens), the user details and the account user id.

Nobody signs in interactively: "/oauth2/auth" approves at once and redirects
to the program's own address with a code. The user is "demo" unless the
address carries login_hint=NAME or the fault table names one ("user").

Switches, in the fault table under the endpoint's path:
  /oauth2/auth                 error: TEXT [, error_description, error_hint]
                               (redirect with an error instead of a code)
                               user: NAME
  /oauth2/token                omit_refresh_token: true, expires_in: N
  /services/account/uid        uid_status: TEXT (a status other than "OK")
  /config/HalvornAccount.xml   oversize: N (N more bytes in the document)
The generic faults (status, stall_ms, redirect, ...) apply to these paths too.
"""

import base64
import hashlib
import hmac
import json
import secrets
import threading
from urllib.parse import parse_qsl, quote, urlencode

CLIENT_ID = "ambrel"
REDIRECT_URI = "halvorn://ambrel/hva/auth"
CONFIG_PATH = "/config/HalvornAccount.xml"
PATHS = ("/oauth2/auth", "/oauth2/token", "/userinfo", "/services/account/uid", CONFIG_PATH)


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode("utf-8")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


class AccountService:
    def __init__(self):
        self.lock = threading.Lock()
        self.codes = {}
        self.access_tokens = {}
        self.refresh_tokens = {}

    @staticmethod
    def handles(path):
        return path in PATHS

    def handle(self, method, path, query, headers, body, fault, base_url):
        """(status, headers, body bytes, note for the request log)"""
        if path == CONFIG_PATH and method in ("GET", "HEAD"):
            return self.config(fault, base_url)
        if path == "/oauth2/auth" and method in ("GET", "HEAD"):
            return self.authorize(query, fault)
        if path == "/oauth2/token" and method == "POST":
            return self.token(body, headers, fault)
        if path == "/userinfo" and method in ("GET", "HEAD"):
            user = self.user_of(headers)
            if user is None:
                return json_answer(401, {"error": "invalid_token"}, "no valid bearer token")
            return json_answer(200, {"sub": user, "full_name": "User " + user, "email": user + "@halvorn.example"}, "ok")
        if path == "/services/account/uid" and method in ("GET", "HEAD"):
            user = self.user_of(headers)
            if user is None:
                return json_answer(401, {"status": "DENIED"}, "no valid bearer token")
            return json_answer(200, {"status": fault.get("uid_status", "OK"), "uid": "uid-" + user}, "ok")
        return 405, {}, b"method not allowed\n", "method not allowed"

    @staticmethod
    def config(fault, base_url):
        document = ('<?xml version="1.0" encoding="UTF-8"?>\n<config>\n'
                    '  <url type="website" enabled="true" value="%s"/>\n'
                    '  <url type="oauth2" enabled="true" value="%s"/>\n' % (base_url, base_url))
        if "oversize" in fault:
            document += "  <!--" + "x" * int(fault["oversize"]) + "-->\n"
        document += "</config>\n"
        return 200, {"Content-Type": "application/xml"}, document.encode("utf-8"), "config"

    def authorize(self, query, fault):
        params = dict(parse_qsl(query, keep_blank_values=True))
        problems = []
        if params.get("client_id") != CLIENT_ID:
            problems.append("client_id")
        if params.get("redirect_uri") != REDIRECT_URI:
            problems.append("redirect_uri")
        if params.get("response_type") != "code":
            problems.append("response_type")
        if not params.get("state"):
            problems.append("state")
        if params.get("code_challenge_method") != "S256" or len(params.get("code_challenge", "")) != 43:
            problems.append("code_challenge")
        if problems:
            return 400, {"Content-Type": "text/plain"}, ("bad authorization request: %s\n" % ", ".join(problems)).encode(), \
                "refused: " + ", ".join(problems)
        redirect = {"state": params["state"]}
        if "error" in fault:
            redirect["error"] = fault["error"]
            for name in ("error_description", "error_hint"):
                if name in fault:
                    redirect[name] = fault[name]
            note = "error redirect"
        else:
            code = secrets.token_urlsafe(24)
            with self.lock:
                self.codes[code] = {"challenge": params["code_challenge"], "user": fault.get("user") or params.get("login_hint") or "demo"}
            redirect["code"] = code
            note = "code issued"
        # Spaces as "+", the way servers commonly write form-encoded queries.
        location = REDIRECT_URI + "?" + urlencode(redirect, quote_via=quote).replace("%20", "+")
        return 302, {"Location": location}, b"", note

    def token(self, body, headers, fault):
        text = body.decode("utf-8", "replace")
        fields = parse_qsl(text, keep_blank_values=True)
        names = [name for name, _ in fields]
        form = dict(fields)
        if names != sorted(names):
            return json_answer(400, {"error": "invalid_request"}, "form fields not sorted")
        if not headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
            return json_answer(400, {"error": "invalid_request"}, "not a form")
        if form.get("client_id") != CLIENT_ID:
            return json_answer(401, {"error": "invalid_client"}, "wrong client")
        grant = form.get("grant_type")
        if grant == "authorization_code":
            if names != ["client_id", "code", "code_verifier", "grant_type", "redirect_uri", "state"]:
                return json_answer(400, {"error": "invalid_request"}, "wrong fields")
            if form.get("redirect_uri") != REDIRECT_URI:
                return json_answer(400, {"error": "invalid_grant"}, "wrong redirect_uri")
            with self.lock:
                issued = self.codes.pop(form.get("code"), None)
            if issued is None:
                return json_answer(400, {"error": "invalid_grant"}, "unknown or used code")
            verifier = form.get("code_verifier", "")
            if not (43 <= len(verifier) <= 128) or not hmac.compare_digest(challenge_of(verifier), issued["challenge"]):
                return json_answer(400, {"error": "invalid_grant"}, "verifier does not match the challenge")
            return self.issue(issued["user"], fault, True, "verifier valid")
        if grant == "refresh_token":
            if names != ["client_id", "grant_type", "refresh_token"]:
                return json_answer(400, {"error": "invalid_request"}, "wrong fields")
            rotate = not fault.get("omit_refresh_token")
            with self.lock:
                # Without rotation the old refresh token stays usable, as
                # with servers that leave it out of their answer.
                take = self.refresh_tokens.pop if rotate else self.refresh_tokens.get
                user = take(form.get("refresh_token"), None)
            if user is None:
                return json_answer(400, {"error": "invalid_grant"}, "unknown refresh token")
            return self.issue(user, fault, rotate, "refreshed")
        return json_answer(400, {"error": "unsupported_grant_type"}, "unsupported grant")

    def issue(self, user, fault, with_refresh, note):
        access = secrets.token_urlsafe(24)
        answer = {"access_token": access, "token_type": "Bearer", "expires_in": int(fault.get("expires_in", 3600)),
                  "scope": "offline_access openid r_ide_auth"}
        with self.lock:
            self.access_tokens[access] = user
            if with_refresh:
                refresh = secrets.token_urlsafe(24)
                self.refresh_tokens[refresh] = user
                answer["refresh_token"] = refresh
        return json_answer(200, answer, note)

    def user_of(self, headers):
        value = headers.get("Authorization", "")
        if not value.startswith("Bearer "):
            return None
        with self.lock:
            return self.access_tokens.get(value[len("Bearer "):])


def json_answer(status, document, note):
    return status, {"Content-Type": "application/json"}, json.dumps(document).encode("utf-8"), note
