#!/usr/bin/env python3
"""A server's "downloads" tree for the deployer tests.

deploy_server.py ROOT PORTFILE LOGFILE [CERT KEY]

Serves the files under ROOT; a request path's backslashes are folder separators. Every raw
request head is appended to LOGFILE, then a line "--". Special names:
  nolength.bin  the body without Content-Length (the connection closes at its end)
  cut.bin       Content-Length 100000, 5000 bytes sent, then the connection closes
  slow.bin      64 blocks of 4095 bytes, 50 ms apart
Missing files answer 404. With CERT and KEY the server speaks TLS.
"""
import http.server
import os
import socket
import ssl
import sys
import threading
import time

root, port_file, log_file = sys.argv[1], sys.argv[2], sys.argv[3]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(log_file, "a", encoding="latin-1") as log:
            log.write(self.requestline + "\n")
            for name, value in self.headers.items():
                log.write(f"{name}: {value}\n")
            log.write("--\n")
        rel = self.path.lstrip("/").replace("\\", "/")
        name = os.path.basename(rel)
        path = os.path.join(root, *rel.split("/"))
        if name == "nolength.bin":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"n" * 10000)
            self.close_connection = True
            return
        if name == "cut.bin":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"c" * 5000)
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return
        if name == "slow.bin":
            self.send_response(200)
            self.send_header("Content-Length", str(64 * 4095))
            self.end_headers()
            try:
                for _ in range(64):
                    self.wfile.write(b"s" * 4095)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        if not os.path.isfile(path):
            body = b"not here"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 5:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".new", port_file)
server.serve_forever()
