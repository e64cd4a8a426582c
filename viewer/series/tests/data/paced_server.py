#!/usr/bin/env python3
"""A plain HTTP server on loopback that sends one start-up reply slowly.

paced_server.py REPLY_FILE WORKDIR

Every GET is answered with the bytes of REPLY_FILE, zlib-compressed when the query has zip=1,
written piece=N bytes at a time (default 512), with a stall of stall=MS milliseconds (default 0)
after every every=K pieces (default 1), and cut (the connection closed) after cut=N bytes when
given; Content-Length always announces the whole body. Writes WORKDIR/ready.ini with the port
and the compressed size, and after each request WORKDIR/sent.txt with the bytes sent. Stops
when WORKDIR/stop appears or the parent process goes.
"""
import http.server
import os
import sys
import threading
import time
import urllib.parse
import zlib

reply_file, work = sys.argv[1], sys.argv[2]
plain = open(reply_file, "rb").read()
packed = zlib.compress(plain, 6)
parent = os.getppid()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        body = packed if query.get("zip") == "1" else plain
        piece = max(1, int(query.get("piece", "512")))
        stall = int(query.get("stall", "0")) / 1000
        every = max(1, int(query.get("every", "1")))
        cut = int(query.get("cut", str(len(body))))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            count = 0
            while sent < min(cut, len(body)):
                n = min(piece, min(cut, len(body)) - sent)
                self.wfile.write(body[sent:sent + n])
                self.wfile.flush()
                sent += n
                count += 1
                if stall and count % every == 0:
                    time.sleep(stall)
        except (BrokenPipeError, ConnectionResetError):
            pass
        with open(os.path.join(work, "sent.tmp"), "w") as out:
            out.write(str(sent))
        os.replace(os.path.join(work, "sent.tmp"), os.path.join(work, "sent.txt"))
        self.close_connection = True

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
with open(os.path.join(work, "ready.tmp"), "w") as out:
    out.write(f"[ready]\nport={server.server_address[1]}\nsize={len(packed)}\n")
os.replace(os.path.join(work, "ready.tmp"), os.path.join(work, "ready.ini"))
while not os.path.exists(os.path.join(work, "stop")) and os.getppid() == parent:
    time.sleep(0.1)
server.shutdown()
