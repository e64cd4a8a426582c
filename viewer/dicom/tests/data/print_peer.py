#!/usr/bin/env python3
# Test equipment: a stand-in for the "dicomprint" servlet. Writes its port to <dir>/port, logs
# each request as "<method> <path> <body length> <body sha256>" to <dir>/requests.log, answers
# the list with <dir>/list.txt, and fails the next request when <dir>/fault holds "500" or
# "reset" (the connection closed without a reply). Stops when <dir>/stop appears.
import hashlib, http.server, os, socket, sys, threading, time

work = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def fault(self):
        path = os.path.join(work, "fault")
        if not os.path.exists(path):
            return None
        kind = open(path).read().strip()
        os.remove(path)
        return kind

    def answer(self, body):
        length = int(self.headers.get("Content-Length", "0") or 0)
        data = self.rfile.read(length) if length else b""
        with open(os.path.join(work, "requests.log"), "a") as log:
            log.write("%s %s %d %s\n" % (self.command, self.path, len(data), hashlib.sha256(data).hexdigest()))
        kind = self.fault()
        if kind == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.connection.close()
            return
        if kind == "500":
            self.send_response(500)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        listing = os.path.join(work, "list.txt")
        self.answer(open(listing, "rb").read() if os.path.exists(listing) else b"")

    def do_POST(self):
        self.answer(b"printed")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
while not os.path.exists(os.path.join(work, "stop")):
    time.sleep(0.05)
server.shutdown()
