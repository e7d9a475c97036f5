"""The statistics service of the local test publisher: the remote statistics
configuration, the whitelist and the upload endpoint.

A file under the served folder at the configuration or whitelist path is
served as it is (tests write their own documents there); without one the
service answers with defaults that point back at this server:
  /storage/telvex/config/AR/borrin-v3-assistant.xml
      <service url=".../statistics/upload" percent-traffic="100"
               white-list-service=".../statistics/whitelist/"/>
  /statistics/whitelist/AR.json   {"groups": []} (nothing is allowed)
  /statistics/upload              POST only; every body is kept in the
                                  request log ("body") for the test to read
The generic faults (status, stall_ms, body, oversize) apply to these paths.
"""

import json

CONFIG_PATH = "/storage/telvex/config/AR/borrin-v3-assistant.xml"
WHITELIST_PREFIX = "/statistics/whitelist/"
UPLOAD_PATH = "/statistics/upload"
PATHS = (CONFIG_PATH, WHITELIST_PREFIX + "AR.json", UPLOAD_PATH)


class StatisticsService:
    @staticmethod
    def handles(path):
        return path in PATHS

    def handle(self, method, path, query, headers, body, fault, base_url):
        """(status, headers, body bytes, note for the request log)"""
        if path == UPLOAD_PATH:
            if method != "POST":
                return 405, {}, b"method not allowed\n", "method not allowed"
            if not headers.get("Content-Type", "").startswith("application/json"):
                return 415, {}, b"not json\n", "not json"
            return 200, {"Content-Type": "application/json"}, b'{"status":"ok"}', "received"
        if method not in ("GET", "HEAD"):
            return 405, {}, b"method not allowed\n", "method not allowed"
        if path == CONFIG_PATH:
            document = ('<?xml version="1.0" encoding="UTF-8"?>\n<config>\n'
                        '  <service url="%s%s" percent-traffic="100" white-list-service="%s%s"/>\n'
                        '</config>\n' % (base_url, UPLOAD_PATH, base_url, WHITELIST_PREFIX))
            return 200, {"Content-Type": "application/xml"}, document.encode("utf-8"), "config"
        return 200, {"Content-Type": "application/json"}, json.dumps({"groups": []}).encode("utf-8"), "whitelist"
