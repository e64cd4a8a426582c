#!/usr/bin/env python3
"""Loopback peer of the transport tests.

    python3 http_peer.py PORTFILE [CERT KEY]

Serves plain HTTP on 127.0.0.1 and, with a certificate and key, HTTPS on a second port; once
ready it writes "HTTP HTTPS" (0 without TLS) to PORTFILE. Ends by itself after ten minutes.

GET paths:
  /data?n=N           N pattern bytes (i * 7 + 3) & 255
  /err-body           200 with error_code 7 and error_message "Study not found" and a body
  /err-zero           200 with only error_code 0 and a body
  /err-nobody         200 with error_message "Session expired" and no body
  /missing            404
  /stall              reads the request and never answers
  /midbody            announces 1000 bytes, sends 100 and closes
  /nolength           5000 bytes without Content-Length, closing the connection
  /lower              30 bytes with the length header in lower case
  /redirect-same      302 to /data?n=10 on this server
  /redirect-other     302 to the same path on "localhost" (another origin)
  /echo-headers       the request head as the body
POST: echoes the body; X-Content-Type and X-Cookie tell what came.
"""
import http.server
import os
import ssl
import sys
import threading
import time


def pattern(n):
    block = bytes((i * 7 + 3) & 255 for i in range(256))
    return (block * (n // 256 + 1))[:n]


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
        if path == "/data":
            n = int(query.partition("=")[2] or "0")
            self.reply(200, pattern(n), [("Content-Type", "application/octet-stream")])
        elif path == "/err-body":
            self.reply(200, pattern(100), [("error_code", "7"), ("error_message", "Study not found")])
        elif path == "/err-zero":
            self.reply(200, pattern(50), [("error_code", "0")])
        elif path == "/err-nobody":
            self.reply(200, b"", [("error_message", "Session expired")])
        elif path == "/stall":
            time.sleep(600)
        elif path == "/midbody":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(pattern(100))
            self.wfile.flush()
            self.close_connection = True
        elif path == "/nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(5000))
            self.close_connection = True
        elif path == "/lower":
            body = pattern(30)
            self.wfile.write(b"HTTP/1.1 200 OK\r\ncontent-length: 30\r\n\r\n" + body)
        elif path == "/redirect-same":
            self.reply(302, b"", [("Location", "/data?n=10")])
        elif path == "/redirect-other":
            port = self.server.server_address[1]
            self.reply(302, b"", [("Location", "http://localhost:%d/data?n=10" % port)])
        elif path == "/echo-headers":
            self.reply(200, str(self.headers).encode())
        else:
            self.reply(404, b"not here")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        if self.path.startswith("/missing"):
            self.reply(404, b"not here")
            return
        self.reply(200, body, [("X-Content-Type", self.headers.get("Content-Type", "")),
                               ("X-Cookie", self.headers.get("Cookie", ""))])


def serve(httpd):
    httpd.serve_forever()


def main():
    threading.Timer(600, lambda: os._exit(0)).start()
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.daemon_threads = True
    threading.Thread(target=serve, args=(plain,), daemon=True).start()
    tls_port = 0
    if len(sys.argv) >= 4:
        secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        secure.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        tls_port = secure.server_address[1]
        threading.Thread(target=serve, args=(secure,), daemon=True).start()
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d %d\n" % (plain.server_address[1], tls_port))
    os.rename(tmp, sys.argv[1])
    while True:
        time.sleep(60)


if __name__ == "__main__":
    main()
