#!/usr/bin/env python3
"""Loopback peer for the HTTP tests.

    python3 loopback_server.py PORTFILE

Listens on 127.0.0.1 and, once ready, writes "HTTP STALL RESET LATE" (four port numbers) to
PORTFILE. HTTP serves the paths below; STALL accepts connections and never answers; RESET
resets each connection once the client has sent something (so a TLS handshake fails after it
began); LATE closes each one after 400 ms. GET /counts tells how many
connections STALL, RESET and LATE accepted. The process ends by itself after five minutes.
"""
import http.server
import os
import socket
import struct
import sys
import threading
import time

counts = {"stall": 0, "reset": 0, "late": 0}
lock = threading.Lock()
held = []


def pattern(n):
    block = bytes((i * 7 + 3) & 255 for i in range(256 * 7))
    return (block * (n // len(block) + 1))[:n]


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
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/ok":
            self.reply(200, b"hello", [("X-Test", "yes"), ("X-Twice", "a"), ("X-Twice", "b")])
        elif path == "/error-header":
            self.reply(200, b"", [("error_code", "7"), ("error_message", "Study not found")])
        elif path == "/slow":
            time.sleep(int(query or "0") / 1000.0)
            self.reply(200, b"late")
        elif path == "/big":
            self.reply(200, pattern(int(query)))
        elif path == "/counts":
            with lock:
                text = "stall=%d reset=%d late=%d" % (counts["stall"], counts["reset"], counts["late"])
            self.reply(200, text.encode())
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"abc")
            self.wfile.flush()
            time.sleep(120)
        else:
            self.reply(404, b"not here")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        self.reply(200, body, [("X-Method", self.command),
                               ("X-Received-Length", str(len(body))),
                               ("X-Content-Type", self.headers.get("Content-Type", ""))])

    do_PUT = do_POST


def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    return s


def reset_after_data(conn):
    conn.settimeout(5)
    try:
        conn.recv(4096)
    except OSError:
        pass
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def serve_raw(sock, kind):
    while True:
        conn, _ = sock.accept()
        with lock:
            counts[kind] += 1
        if kind == "stall":
            held.append(conn)
        elif kind == "reset":
            threading.Thread(target=reset_after_data, args=(conn,), daemon=True).start()
        else:
            threading.Timer(0.4, conn.close).start()


def main():
    threading.Timer(300, lambda: os._exit(0)).start()
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    raw = {kind: listener() for kind in ("stall", "reset", "late")}
    for kind, sock in raw.items():
        threading.Thread(target=serve_raw, args=(sock, kind), daemon=True).start()
    ports = [httpd.server_address[1]] + [raw[k].getsockname()[1] for k in ("stall", "reset", "late")]
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write(" ".join(str(p) for p in ports) + "\n")
    os.rename(tmp, sys.argv[1])
    httpd.serve_forever()


if __name__ == "__main__":
    main()
