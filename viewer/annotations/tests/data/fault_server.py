#!/usr/bin/env python3
"""A resource servlet that misbehaves, for the template manager's fault tests.

fault_server.py MODE PORTFILE: listens on 127.0.0.1 (a free port, written to PORTFILE) and
either holds every connection without answering ("stall") or answers every request with an
HTML page ("garbage"). Ends after 120 s or when its parent goes.
"""
import os
import socket
import sys
import threading
import time

mode, portfile = sys.argv[1:3]
parent = os.getppid()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(16)
with open(portfile + ".tmp", "w") as out:
    out.write(str(server.getsockname()[1]))
os.replace(portfile + ".tmp", portfile)
held = []


def serve(conn):
    if mode == "stall":
        held.append(conn)
        return
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return
        data += chunk
    body = b"<html><body>500 Internal Error</body></html>\n,,,\n"
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                 str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
    conn.close()


def watch():
    start = time.time()
    while os.getppid() == parent and time.time() - start < 120:
        time.sleep(0.2)
    os._exit(0)


threading.Thread(target=watch, daemon=True).start()
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
