#!/usr/bin/env python3
"""The stand-in PACS over HTTPS for the start-up reply tests.

standin_reply.py PROGRAM ARCHIVE WORKDIR STUDY

Makes a certificate and a user, serves the archive, logs in with a first start-up request and
fetches the study's start-up reply again with the session into WORKDIR/reply.txt (the bytes as
they came). Writes WORKDIR/ready.ini with the port, the certificate and the session, then waits
until WORKDIR/stop appears or the parent process goes, and stops the server.
"""
import os
import re
import secrets
import ssl
import subprocess
import sys
import time
import urllib.request

program, archive, work, study = sys.argv[1:5]
parent = os.getppid()
cert, key, config = (os.path.join(work, n) for n in ("cert.pem", "key.pem", "standin.ini"))
password = secrets.token_hex(8)
subprocess.run([program, "make-cert", "--cert", cert, "--key", key], check=True,
               stdout=subprocess.DEVNULL)
subprocess.run([program, "add-user", "--config", config, "--user", "reply", "--full-name", "Reply"],
               input=password + "\n", text=True, check=True, stdout=subprocess.DEVNULL)
ports = os.path.join(work, "ports")
server = subprocess.Popen([program, "serve", "--config", config, "--archive", archive,
                           "--https-port", "0", "--cert", cert, "--key", key, "--port-file", ports],
                          stderr=open(os.path.join(work, "server.log"), "w"))
try:
    for _ in range(300):
        if os.path.exists(ports) and os.path.getsize(ports) > 0:
            break
        time.sleep(0.05)
    port = int(re.findall(r"[0-9]+", open(ports).read())[-1])
    context = ssl.create_default_context(cafile=cert)
    url = (f"https://127.0.0.1:{port}/viewerstartup?institution=&login=reply&password={password}"
           f"&CompareMode=0&study={study}")
    text = urllib.request.urlopen(url, context=context).read().decode("utf-8")
    session = re.search(r"^SessionID=(\S+)", text, re.M).group(1)
    url = f"https://127.0.0.1:{port}/viewerstartup?exid={session}&CompareMode=0&study={study}"
    reply = urllib.request.urlopen(url, context=context).read()
    with open(os.path.join(work, "reply.txt"), "wb") as out:
        out.write(reply)
    # What a plain reading of the grammar finds: the opening tags outside the study file, in
    # order, and the image and overlay sections of the study file.
    lines = [l for l in re.split(r"[\r\n]+", reply.decode("utf-8")) if l]
    tags, images, overlays, inside = [], 0, 0, False
    for line in lines:
        if line.startswith("<study"):
            inside = True
        elif line.startswith("</study>"):
            inside = False
        elif line.startswith("<") and not line.startswith("</") and not inside:
            tags.append(re.match(r"<([^ >]+)", line).group(1))
        elif inside and re.match(r"\[IMAGE#\d+#\d+\]", line, re.I):
            images += 1
        elif inside and re.match(r"\[OVERLAY#\d+#\d+#\d+\]", line, re.I):
            overlays += 1
    with open(os.path.join(work, "ready.tmp"), "w") as out:
        out.write(f"[ready]\nport={port}\ncert={cert}\nsession={session}\n")
        out.write(f"tags={','.join(tags)}\nimages={images}\noverlays={overlays}\n")
    os.replace(os.path.join(work, "ready.tmp"), os.path.join(work, "ready.ini"))
    while not os.path.exists(os.path.join(work, "stop")) and os.getppid() == parent:
        time.sleep(0.1)
finally:
    server.terminate()
    server.wait(10)
