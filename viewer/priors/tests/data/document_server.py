#!/usr/bin/env python3
"""A document server for the document manager tests, with Basic authentication.

document_server.py WORKDIR

Serves the report list page /cisreport/ciscgi.exe?VIEW=REPORTS&STUDYYIUID=<key> and the ECG page
/TestPage.asp for the user "doc" (password "s3cret:@ x"), logs each request to
WORKDIR/requests.log (path and whether credentials came) and writes its port to WORKDIR/port.
Stops when the parent process goes.
"""
import base64
import http.server
import os
import sys
import threading
import time
import urllib.parse

work = sys.argv[1]
parent = os.getppid()
EXPECTED = "Basic " + base64.b64encode(b"doc:s3cret:@ x").decode()
SECRET = os.path.join(work, "secret.txt")
with open(SECRET, "w") as out:
    out.write("TOPSECRET\n")

LIST = ("<?xml version='1.0'?><CIS_LIST><OTHER>x</OTHER>"
        "<CIS_REPORT><CIS_ID>1</CIS_ID><CIS_TYPE>CT</CIS_TYPE><CIS_TITLE>Chest</CIS_TITLE>"
        "<CIS_LINK>http://docs/1</CIS_LINK><EXTRA>y</EXTRA></CIS_REPORT>"
        "<CIS_REPORT><CIS_ID>2</CIS_ID><CIS_TITLE>No link</CIS_TITLE></CIS_REPORT></CIS_LIST>")
XXE = ("<?xml version='1.0'?><!DOCTYPE CIS_LIST [<!ENTITY s SYSTEM 'file://" + SECRET + "'>]>"
       "<CIS_LIST><CIS_REPORT><CIS_ID>3</CIS_ID><CIS_TITLE>&s;</CIS_TITLE>"
       "<CIS_LINK>http://docs/3</CIS_LINK></CIS_REPORT></CIS_LIST>")


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        auth = self.headers.get("Authorization", "")
        with open(os.path.join(work, "requests.log"), "a") as log:
            log.write("%s auth=%s\n" % (self.path, "ok" if auth == EXPECTED else "no"))
        if auth != EXPECTED:
            return self.reply(401, "<denied/>")
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/TestPage.asp":
            return self.reply(200, "<html>ECG</html>")
        key = query.get("STUDYYIUID", [""])[0]
        replies = {"ok": (200, LIST), "gone": (404, LIST), "two": (200, "[]"), "xxe": (200, XXE),
                   "bad": (200, "<CIS_LIST><CIS_REPORT>"), "err": (500, "failure")}
        status, body = replies.get(key, (200, "<CIS_LIST/>"))
        self.reply(status, body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(work, "port.tmp"), "w") as out:
    out.write(str(server.server_address[1]))
os.replace(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
threading.Thread(target=server.serve_forever, daemon=True).start()
while os.getppid() == parent and not os.path.exists(os.path.join(work, "stop")):
    time.sleep(0.1)
server.shutdown()
