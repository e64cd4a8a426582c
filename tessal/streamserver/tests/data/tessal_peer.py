#!/usr/bin/env python3
"""Raw TCP peers of the streaming server's tests.

tessal_peer.py <mode> <portfile> <outfile> [args...]

  client <port> <requestfile>
      connect, send the request file (a "\\0SPLIT\\0" marker in it: send what comes before,
      pause 200 ms, go on), then read until the server closes or sends "ACK\\n\\n" after a
      reply (then close); write everything received to outfile.
  far <behaviour...>
      a far server: write the port, then serve connections one after another, each one
      request: read the header block and the body (Content-Length, else RawSize), record
      {"headers":..., "body":...} as one JSON line, answer, write "ACK\\n\\n" and close.
      Behaviours (key=value): host=<TessalhostHost>, session=<TessalSession>,
      error=<code>:<text>, size=<n> count=<n> low=<n> high=<n> (throughput answer).
"""
import json
import os
import socket
import sys
import time


def write_port(portfile, port):
    tmp = portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, portfile)


def read_block(conn):
    data = b""
    while b"\n\n" not in data:
        piece = conn.recv(1)
        if not piece:
            return None, data
        data += piece
    return data, b""


def parse(block):
    headers = {}
    for line in block.decode("utf-8", "replace").split("\n"):
        if ":" in line:
            name, value = line.split(":", 1)
            headers.setdefault(name.strip(), value.strip())
    return headers


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            break
        data += piece
    return data


def client(args, outfile):
    port, requestfile = int(args[0]), args[1]
    with open(requestfile, "rb") as f:
        request = f.read()
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    parts = request.split(b"\0SPLIT\0")
    for i, part in enumerate(parts):
        conn.sendall(part)
        if i + 1 < len(parts):
            time.sleep(0.2)
    received = b""
    try:
        while True:
            piece = conn.recv(65536)
            if not piece:
                break
            received += piece
            if received.endswith(b"ACK\n\n"):
                break
    except socket.timeout:
        received += b"<timeout>"
    conn.close()
    with open(outfile, "wb") as f:
        f.write(received)


def far(portfile, outfile, args):
    opts = dict(a.split("=", 1) for a in args)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    write_port(portfile, server.getsockname()[1])
    server.settimeout(60)
    while True:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            return
        conn.settimeout(30)
        block, _ = read_block(conn)
        if block is None:
            conn.close()
            continue
        headers = parse(block)
        length = int(headers.get("Content-Length", headers.get("RawSize", "0")) or 0)
        body = recv_exact(conn, length)
        with open(outfile, "a") as f:
            f.write(json.dumps({"headers": headers, "body": body.decode("utf-8", "replace")}) + "\n")
        reply = {"TessalhostHost": opts.get("host", "far")}
        if "error" in opts:
            code, text = opts["error"].split(":", 1)
            reply["ErrorNo"] = code
            reply["ErrorMsg"] = text
        elif "session" in opts:
            reply["TessalSession"] = opts["session"]
        samples = b""
        if b"Throughput" in body and "size" in opts:
            reply["ThroughputSizeOfSample"] = opts["size"]
            reply["ThroughputNumberOfSamples"] = opts["count"]
            reply["BandwidthThresholdLow"] = opts.get("low", "1")
            reply["BandwidthThresholdHigh"] = opts.get("high", "2")
            size, count = int(opts["size"]), int(opts["count"])
            if size * count <= 1 << 20:
                samples = bytes((i % 251) for i in range(size)) * count
        text = "".join("%s: %s\n" % kv for kv in reply.items()) + "\n"
        try:
            conn.sendall(text.encode() + samples + b"ACK\n\n")
            conn.recv(1)
        except OSError:
            pass
        conn.close()


def main():
    mode, portfile, outfile, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    if mode == "client":
        client(args, outfile)
    elif mode == "far":
        far(portfile, outfile, args)


if __name__ == "__main__":
    main()
