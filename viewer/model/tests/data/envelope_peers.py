#!/usr/bin/env python3
"""The peers of the study envelope's loopback tests.

envelope_peers.py PROGRAM ARCHIVE WORKDIR STUDY

Serves the archive with the stand-in over HTTPS (user "reader", password random) and fetches
the start-up reply of STUDY into WORKDIR/STUDY.txt. Beside it, a plain HTTP layout server on
127.0.0.1 answers the resource requests the stand-in does not: "Action=GetRecommended" with
the list "recommended.lay" and "Action=LoadByName" with a layout named after the requested
resource; it appends every request body to WORKDIR/layout.log, each followed by a line
"----". Writes WORKDIR/ready.ini (ports, certificate, password) when both are up. Stops when
WORKDIR/stop appears or when the parent process goes.
"""
import http.server
import os
import re
import secrets
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

program, archive, work, study = sys.argv[1:5]
parent = os.getppid()
cert, key, config = (os.path.join(work, n) for n in ("cert.pem", "key.pem", "standin.ini"))
password = secrets.token_hex(8)
subprocess.run([program, "make-cert", "--cert", cert, "--key", key], check=True,
               stdout=subprocess.DEVNULL)
with open(config, "w") as out:
    out.write("[server]\nlog = requests.log\nsession_timeout = 600\n")
subprocess.run([program, "add-user", "--config", config, "--user", "reader", "--full-name",
                "Rita Reader", "--institution", "Sample Hospital", "--iterations", "1000"],
               input=password + "\n", text=True, check=True, stdout=subprocess.DEVNULL)
ports = os.path.join(work, "ports")
server = subprocess.Popen([program, "serve", "--config", config, "--archive", archive,
                           "--https-port", "0", "--cert", cert, "--key", key, "--port-file", ports],
                          stderr=open(os.path.join(work, "server.log"), "w"))
log_lock = threading.Lock()


class Layouts(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, body):
        text = body.decode("utf-8", "replace")
        with log_lock, open(os.path.join(work, "layout.log"), "a") as out:
            out.write(self.path + "\n" + text + "\n----\n")
        if "Action=GetRecommended" in text:
            reply = "ResultCode=0\nendHeaderMark\nrecommended.lay=Recommended\n"
        elif "Action=LoadByName" in text:
            name = re.search(r"ResourceName=([^\n]*)", text)
            reply = "ResultCode=0\n[GENERAL]\nName=Layout " + (name.group(1) if name else "") + "\n"
        else:
            reply = "ResultCode=1\n"
        data = reply.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(length))

    def do_GET(self):
        query = urllib.parse.urlsplit(self.path).query
        self.answer("\n".join(k + "=" + v for k, v in urllib.parse.parse_qsl(query)).encode())


layouts = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Layouts)
threading.Thread(target=layouts.serve_forever, daemon=True).start()
try:
    for _ in range(600):
        if os.path.exists(ports) and os.path.getsize(ports) > 0:
            break
        time.sleep(0.05)
    port = int(re.findall(r"[0-9]+", open(ports).read())[-1])
    context = ssl.create_default_context(cafile=cert)
    query = urllib.parse.urlencode({"institution": "Sample Hospital", "login": "reader",
                                    "password": password, "CompareMode": "0", "study": study})
    url = f"https://127.0.0.1:{port}/viewerstartup?{query}"
    with urllib.request.urlopen(url, context=context) as reply, \
            open(os.path.join(work, study + ".txt"), "wb") as out:
        out.write(reply.read())
    with open(os.path.join(work, "ready.tmp"), "w") as out:
        out.write(f"[ready]\nport={port}\ncert={cert}\npassword={password}\n"
                  f"layout_port={layouts.server_address[1]}\n")
    os.replace(os.path.join(work, "ready.tmp"), os.path.join(work, "ready.ini"))
    while not os.path.exists(os.path.join(work, "stop")) and os.getppid() == parent:
        time.sleep(0.1)
finally:
    layouts.shutdown()
    server.terminate()
    server.wait(10)
