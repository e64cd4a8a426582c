#!/usr/bin/env python3
"""Loopback peer of the start-up request tests.

    python3 startup_peer.py PORTFILE

Serves plain HTTP on 127.0.0.1; once ready it writes the port to PORTFILE. Ends by itself
after ten minutes.

GET paths:
  /viewerstartup...        the request line's target, then the request's header lines
  /pieces?n=N&size=S&ms=D  N pieces of S pattern bytes, flushed D ms apart (Content-Length)
  /status?code=C           status C with a short body
  /err-body                200 with error_code 7 and error_message "Study not found" and a body
  /startup-reply?kib=K     a start-up-like reply of about K KiB: tagged sections of key=value
                           lines, the first of 2 KiB, written in pieces of 16 KiB
"""
import http.server
import os
import sys
import threading
import time
import urllib.parse


def pattern(n, start=0):
    return bytes(((i + start) * 7 + 3) & 255 for i in range(n))


def section(tag, size):
    lines = []
    n = 0
    while sum(len(x) for x in lines) < size:
        lines.append("Key%d=value %d of the %s section\n" % (n, n, tag))
        n += 1
    return ("<%s>\n%s</%s>\n" % (tag, "".join(lines), tag)).encode()


REPLIES = {}


def startup_reply(kib):
    if kib in REPLIES:
        return REPLIES[kib]
    body = section("sessionInfo", 2048)
    i = 0
    while len(body) < kib * 1024:
        body += section("lay%d" % i, 32768)
        i += 1
    REPLIES[kib] = body
    return body


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        args = dict(urllib.parse.parse_qsl(query))
        if path == "/viewerstartup":
            self.reply(200, (self.path + "\n" + str(self.headers)).encode())
        elif path == "/pieces":
            n, size, ms = int(args["n"]), int(args["size"]), int(args["ms"])
            self.send_response(200)
            self.send_header("Content-Length", str(n * size))
            self.end_headers()
            for i in range(n):
                self.wfile.write(pattern(size, i * size))
                self.wfile.flush()
                time.sleep(ms / 1000.0)
        elif path == "/startup-reply":
            body = startup_reply(int(args["kib"]))
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for at in range(0, len(body), 16384):
                self.wfile.write(body[at:at + 16384])
                self.wfile.flush()
        elif path == "/status":
            self.reply(int(args["code"]), b"<html>error page</html>")
        elif path == "/err-body":
            self.reply(200, pattern(100), [("error_code", "7"), ("error_message", "Study not found")])
        else:
            self.reply(404, b"not here")


def main():
    threading.Timer(600, lambda: os._exit(0)).start()
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % httpd.server_address[1])
    os.rename(tmp, sys.argv[1])
    httpd.serve_forever()


if __name__ == "__main__":
    main()
