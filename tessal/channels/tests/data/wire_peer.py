#!/usr/bin/env python3
"""Loopback peers of the streaming channels' tests.

wire_peer.py <mode> <portfile> <outfile> [args...]

The listening modes write their port to portfile (written whole, then renamed), serve one
connection and write what they saw to outfile. Modes:
  socket-command   read a request block and its body (RawSize bytes); answer a header block,
                   200000 pattern bytes and "ACK\\n\\n"; wait for the close
  socket-silent    read a request block, then send nothing until the peer goes
  socket-big       answer any request with a 70000-byte header line
  socket-client    (connects to the port in args[0]) send a GET block, read the answer block,
                   the data up to "ACK\\n\\n", then close; record all of it
  stream           read a GET block, check it, answer "ErrorNo: 0\\n\\n", then send the samples
                   of scenario args[0]; record "closed" when the client goes
  http             an HTTP/1.1 server for /Tessal? (POST command, GET stream, GET that stalls)
"""
import http.server
import os
import socket
import socketserver
import struct
import sys
import threading
import time

MAGIC = 0x4A43


def write_port(portfile, port):
    tmp = portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, portfile)


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    return s


def read_block(conn):
    data = b""
    while b"\n\n" not in data:
        piece = conn.recv(1)
        if not piece:
            return data, False
        data += piece
    return data, True


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            break
        data += piece
    return data


def wait_close(conn, seconds=20):
    conn.settimeout(seconds)
    try:
        while True:
            piece = conn.recv(65536)
            if not piece:
                return "closed"
    except socket.timeout:
        return "open"
    except OSError:
        return "closed"


def header(first, second, flags, payload_len, offset=0, total=None, declared=None):
    total = payload_len if total is None else total
    declared = payload_len if declared is None else declared
    return struct.pack("<HHiiIQQQQQBB", MAGIC, 58, first, second, flags, declared, offset,
                       offset + payload_len, total, total, 0, 0)


def media_type(kind=6, width=4, height=2, bits=8, samples=1):
    return struct.pack("<IBiiIBBB3sQI", kind, 0, width, height, 17, bits, 0, samples, b"\0\0\0",
                       0, 0)


def scenario_bytes(name):
    mt = media_type()
    ident = header(1, 2, 0x01, 35) + mt
    data = bytes(range(8))
    good_data = header(1, 2, 0x120, 8) + data
    if name == "good":
        fail = header(1, 2, 0x302, 8) + struct.pack("<i", 5) + b"abc\0"
        orphan = header(9, 9, 0x120, 8) + data
        return orphan + ident + ident + good_data + good_data + fail
    if name == "size57":
        return ident + struct.pack("<HH", MAGIC, 57) + good_data[4:]
    if name == "size59":
        return ident + struct.pack("<HH", MAGIC, 59) + good_data[4:]
    if name == "magic":
        return ident + struct.pack("<HH", 0x1234, 58) + good_data[4:]
    if name == "highhalf":
        return ident + header(1, 2, 0x120, 8, declared=(1 << 32) + 8) + data
    if name == "overcap":
        return ident + header(1, 2, 0x120, 4096) + bytes(4096)
    if name == "truncated":
        return ident + header(1, 2, 0x120, 100) + data
    if name == "shortfail":
        return ident + header(1, 2, 0x302, 3) + b"ab\0"
    if name == "shortident":
        return header(1, 2, 0x01, 34) + mt[:34]
    raise SystemExit("unknown scenario " + name)


def serve_stream(server, outfile, scenario):
    conn, _ = server.accept()
    block, ok = read_block(conn)
    text = block.decode("utf-8", "replace")
    checks = ["Verb: GET\n", "Content-Type: application/raw\n", "TessalSession: sess:7\n",
              "Tessal_Cookie: cookie1\n"]
    missing = [c for c in checks if c not in text]
    if missing:
        with open(outfile, "w") as f:
            f.write("bad request " + repr(text))
        conn.close()
        return
    conn.sendall(b"ErrorNo: 0\n\n")
    conn.sendall(scenario_bytes(scenario))
    if scenario == "truncated":
        conn.shutdown(socket.SHUT_WR)
    state = wait_close(conn)
    with open(outfile, "w") as f:
        f.write(state)
    conn.close()


def socket_command(server, outfile):
    conn, _ = server.accept()
    block, ok = read_block(conn)
    size = 0
    for line in block.decode().split("\n"):
        if line.startswith("RawSize: "):
            size = int(line[9:])
    body = read_exact(conn, size)
    with open(outfile, "wb") as f:
        f.write(block + body)
    conn.sendall(b"ErrorNo: 0\nTessalSession: s:7\n\n")
    conn.sendall(bytes(i % 251 for i in range(200000)))
    conn.sendall(b"ACK\n\n")
    wait_close(conn)
    conn.close()


def socket_silent(server, outfile):
    conn, _ = server.accept()
    read_block(conn)
    state = wait_close(conn)
    with open(outfile, "w") as f:
        f.write(state)
    conn.close()


def socket_big(server, outfile):
    conn, _ = server.accept()
    read_block(conn)
    conn.sendall(b"X-Big: " + b"a" * 70000 + b"\n\n")
    state = wait_close(conn)
    with open(outfile, "w") as f:
        f.write(state)
    conn.close()


def socket_client(port, outfile):
    conn = socket.create_connection(("127.0.0.1", port))
    conn.sendall(b"Verb: GET\nContent-Type: application/raw\nTessalSession: x:3\n\n")
    answer, _ = read_block(conn)
    rest = b""
    while not rest.endswith(b"ACK\n\n"):
        piece = conn.recv(65536)
        if not piece:
            break
        rest += piece
    conn.close()
    with open(outfile, "wb") as f:
        f.write(answer + rest)


class TessalHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    outfile = None

    def log_message(self, *args):
        pass

    def record(self, text):
        with open(self.outfile, "a") as f:
            f.write(text + "\n")

    def do_POST(self):
        ok = self.path == "/Tessal?" and self.request_version == "HTTP/1.1"
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record("POST %s ua=%s ct=%s raw=%s size=%s cookie=%s body=%r" % (
            self.path, self.headers.get("User-Agent"), self.headers.get("Content-Type"),
            self.headers.get("RawType"), self.headers.get("RawSize"), self.headers.get("Cookie"),
            body))
        if not ok:
            self.send_response(400)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("ErrorNo", "0")
        self.send_header("TessalSession", "sess:7")
        self.send_header("Set-Cookie", "Tessal_Cookie=first; Path=/")
        self.send_header("Set-Cookie", "Tessal_Cookie=second; Path=/")
        self.send_header("Set-Cookie", "flag")
        self.send_header("X-Case", "one")
        self.send_header("x-case", "two")
        if body.startswith(b"fail"):
            self.send_header("error_code", "1234")
            self.send_header("error_message", "gateway refused")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.record("GET %s ct=%s session=%s cookie=%s" % (
            self.path, self.headers.get("Content-Type"), self.headers.get("TessalSession"),
            self.headers.get("Cookie")))
        self.send_response(200)
        self.send_header("ErrorNo", "0")
        if self.headers.get("TessalSession") == "sess:7":
            # The data request of a network source: a sample stream.
            stream = scenario_bytes("good")
            self.send_header("Content-Length", str(len(stream)))
            self.end_headers()
            self.wfile.write(stream)
            self.wfile.flush()
            return
        stall = self.headers.get("TessalSession") == "stall:1"
        self.send_header("Content-Length", str(300000))
        self.end_headers()
        self.wfile.flush()
        if stall:
            time.sleep(30)
            return
        data = bytes(i % 253 for i in range(300000))
        for i in range(0, len(data), 7000):
            self.wfile.write(data[i:i + 7000])
            self.wfile.flush()


class ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    mode, portfile, outfile = sys.argv[1], sys.argv[2], sys.argv[3]
    args = sys.argv[4:]
    if mode == "socket-client":
        socket_client(int(args[0]), outfile)
        return
    if mode == "http":
        TessalHandler.outfile = outfile
        httpd = ThreadingServer(("127.0.0.1", 0), TessalHandler)
        write_port(portfile, httpd.server_address[1])
        threading.Timer(120, httpd.shutdown).start()
        httpd.serve_forever()
        return
    server = listen()
    write_port(portfile, server.getsockname()[1])
    server.settimeout(60)
    if mode == "socket-command":
        socket_command(server, outfile)
    elif mode == "socket-silent":
        socket_silent(server, outfile)
    elif mode == "socket-big":
        socket_big(server, outfile)
    elif mode == "stream":
        serve_stream(server, outfile, args[0])
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
