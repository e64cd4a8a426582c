#!/usr/bin/env python3
"""A plain HTTP server on loopback that sends one zlib-compressed start-up reply slowly.

paced_zlib_server.py REPLY_FILE WORKDIR PIECE STALL_MS

Serves the zlib.compress of REPLY_FILE to every GET, PIECE bytes at a time with STALL_MS
between pieces, writes WORKDIR/ready.ini with the port and, per request, WORKDIR/sent.txt with
the bytes sent when the client went away. Stops when WORKDIR/stop appears or the parent goes.
"""
import http.server
import os
import sys
import threading
import time
import zlib

reply_file, work, piece, stall = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) / 1000
body = zlib.compress(open(reply_file, "rb").read(), 6)
parent = os.getppid()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        sent = 0
        try:
            for at in range(0, len(body), piece):
                self.wfile.write(body[at:at + piece])
                self.wfile.flush()
                sent = at + piece
                time.sleep(stall)
        except (BrokenPipeError, ConnectionResetError):
            pass
        with open(os.path.join(work, "sent.txt"), "w") as out:
            out.write(str(min(sent, len(body))))

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
with open(os.path.join(work, "ready.tmp"), "w") as out:
    out.write(f"[ready]\nport={server.server_address[1]}\nsize={len(body)}\n")
os.replace(os.path.join(work, "ready.tmp"), os.path.join(work, "ready.ini"))
while not os.path.exists(os.path.join(work, "stop")) and os.getppid() == parent:
    time.sleep(0.1)
server.shutdown()
