#!/usr/bin/env python3
"""A loopback stand-in for the streaming server's /Tessal route.

A POST without TessalSession opens a graph: the reply carries "TessalSession: <random>:<n>"
and the cookies X-Orpheon-Backend and Tessal_Cookie. Each request's headers and body go, as
one JSON line, to the log file given (tokens and cookies are left out). POST /control sets
what the next reply carries: "error=<n>" (ErrorNo/ErrorMsg) or "graph=<n>" (another graph
number), "samples=<n>", "size=<bytes>", "rate=<KB/s>" (the SpeedTest throughput reply: n
samples of size bytes sent at that rate; no samples by default). SpeedTest requests are
counted in "<log>.speed", not logged. Arguments: mode (unused), port file, log file.
"""
import http.server
import json
import os
import secrets
import sys
import threading
import time

PORT_FILE = sys.argv[2]
LOG = sys.argv[3]
lock = threading.Lock()
state = {"graphs": 0, "next_error": None, "next_graph": None, "next_samples": 0,
         "next_size": 0, "next_rate": 0, "speed": 0}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, headers, body=b""):
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def speed_test(self, body):
        with lock:
            state["speed"] += 1
            with open(LOG + ".speed", "w") as f:
                f.write(str(state["speed"]))
            n, size, rate = state["next_samples"], state["next_size"], state["next_rate"]
        if b"Latency" in body:
            self.reply([("TessalhostHost", "peer-host")])
            return
        self.send_response(200)
        for name, value in [("ThroughputNumberOfSamples", str(n)),
                            ("ThroughputSizeOfSample", str(size)),
                            ("BandwidthThresholdLow", "8000"),
                            ("BandwidthThresholdHigh", "100000"),
                            ("Latency", "peer-host")]:
            self.send_header(name, value)
        self.send_header("Content-Length", str(n * size))
        self.end_headers()
        start = time.monotonic()
        for k in range(n):
            self.wfile.write(b"\0" * size)
            if rate:
                wait = start + (k + 1) * size / 1024.0 / rate - time.monotonic()
                if wait > 0:
                    time.sleep(wait)

    def do_GET(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.headers.get("SpeedTest"):
            self.speed_test(body)
        else:
            self.reply([])

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.headers.get("Control"):
            key, _, value = body.decode().partition("=")
            with lock:
                state["next_" + key] = int(value)
                if key in ("samples", "size", "rate"):
                    state[key] = int(value)
            self.reply([])
            return
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("cookie",)}
        cookie = self.headers.get("Cookie", "")
        entry = {"headers": headers, "cookie_names": sorted(
            p.split("=", 1)[0].strip() for p in cookie.split(";") if p.strip()),
            "cookie_lines": len(self.headers.get_all("Cookie") or []),
            "body": body.decode("latin-1")}
        with open(LOG, "a") as f:
            f.write(json.dumps(entry) + "\n")
        out = []
        with lock:
            error, state["next_error"] = state["next_error"], None
            graph_override, state["next_graph"] = state["next_graph"], None
            session = self.headers.get("TessalSession")
            if error is not None:
                out += [("ErrorNo", str(error)), ("ErrorMsg", "test error")]
            elif session is None:
                state["graphs"] += 1
                sid = secrets.token_hex(6)
                out += [("TessalSession", "%s:%d" % (sid, state["graphs"])),
                        ("Set-Cookie", "X-Orpheon-Backend=be%d; Path=/" % state["graphs"]),
                        ("Set-Cookie", "Tessal_Cookie=ck%d" % state["graphs"])]
            else:
                sid, _, number = session.partition(":")
                if graph_override is not None:
                    number = str(graph_override)
                out += [("TessalSession", "%s:%s" % (sid, number))]
        self.reply(out)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
