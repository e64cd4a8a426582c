#!/usr/bin/env python3
"""The stand-in PACS over HTTPS with a resource store, for the session and resource tests.

standin_resources.py PROGRAM WORKDIR [ARCHIVE]

Makes a certificate and the user "reader" (password random, institution "Sample Hospital"),
serves the archive (an empty one when none is given) with the resource store WORKDIR/store and the request log
WORKDIR/requests.log (lines of STANDIN_EXTRA_CONFIG are added to its [server] section), then writes WORKDIR/ready.ini with the port, the certificate and the
password. Stops the server when WORKDIR/stop appears or when the parent process goes.
"""
import os
import re
import secrets
import subprocess
import sys
import time

program, work = sys.argv[1:3]
parent = os.getppid()
cert, key, config = (os.path.join(work, n) for n in ("cert.pem", "key.pem", "standin.ini"))
archive = sys.argv[3] if len(sys.argv) > 3 else os.path.join(work, "archive")
os.makedirs(archive, exist_ok=True)
password = "p w&=" + secrets.token_hex(8)
subprocess.run([program, "make-cert", "--cert", cert, "--key", key], check=True,
               stdout=subprocess.DEVNULL)
with open(config, "w") as out:
    out.write("[server]\nlog = requests.log\nsession_timeout = 600\n")
    out.write(os.environ.get("STANDIN_EXTRA_CONFIG", ""))
subprocess.run([program, "add-user", "--config", config, "--user", "reader", "--full-name",
                "Rita Reader", "--institution", "Sample Hospital", "--iterations", "1000"],
               input=password + "\n", text=True, check=True, stdout=subprocess.DEVNULL)
ports = os.path.join(work, "ports")
server = subprocess.Popen([program, "serve", "--config", config, "--archive", archive,
                           "--https-port", "0", "--cert", cert, "--key", key, "--port-file", ports,
                           "--resources", os.path.join(work, "store")],
                          stderr=open(os.path.join(work, "server.log"), "w"))
try:
    for _ in range(600):
        if os.path.exists(ports) and os.path.getsize(ports) > 0:
            break
        time.sleep(0.05)
    port = int(re.findall(r"[0-9]+", open(ports).read())[-1])
    with open(os.path.join(work, "ready.tmp"), "w") as out:
        out.write(f"[ready]\nport={port}\ncert={cert}\npassword={password}\n")
    os.replace(os.path.join(work, "ready.tmp"), os.path.join(work, "ready.ini"))
    while not os.path.exists(os.path.join(work, "stop")) and os.getppid() == parent:
        time.sleep(0.1)
finally:
    server.terminate()
    server.wait(10)
