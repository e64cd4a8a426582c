#!/usr/bin/env python3
"""The stand-in PACS over HTTPS for the study road test.

standin_study_road.py PROGRAM ARCHIVE WORKDIR STUDY...

Makes a certificate and two users, serves the archive and fetches the start-up reply of each
study into WORKDIR/<study>.txt. Then marks the first study dictated and the second reviewed
(modifystudy) and has the other user check out the third (process_command), and fetches the
replies again into WORKDIR/<study>-after.txt. Writes what dcmdump says of the first DICOM file
of each study into WORKDIR/expected.ini and then WORKDIR/ready.ini. Stops the server when
WORKDIR/stop appears or when the parent process goes.
"""
import os
import re
import secrets
import ssl
import subprocess
import sys
import time
import urllib.request

program, archive, work = sys.argv[1:4]
studies = sys.argv[4:]
parent = os.getppid()
cert, key, config = (os.path.join(work, n) for n in ("cert.pem", "key.pem", "standin.ini"))
passwords = {}
subprocess.run([program, "make-cert", "--cert", cert, "--key", key], check=True,
               stdout=subprocess.DEVNULL)
for user in ("road", "other"):
    passwords[user] = secrets.token_hex(8)
    subprocess.run([program, "add-user", "--config", config, "--user", user, "--full-name",
                    user.title()], input=passwords[user] + "\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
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

    def get(user, query):
        url = (f"https://127.0.0.1:{port}/{query}&institution=&login={user}"
               f"&password={passwords[user]}")
        return urllib.request.urlopen(url, context=context).read().decode("utf-8")

    def fetch(suffix):
        for study in studies:
            text = get("road", f"viewerstartup?CompareMode=0&study={study}")
            open(os.path.join(work, study + suffix + ".txt"), "w", encoding="utf-8").write(text)

    fetch("")
    get("road", f"modifystudy?action=markDictated&id={studies[0]}")
    get("road", f"modifystudy?action=markReviewed&id={studies[1]}")
    get("other", f"process_command?action=CheckOut&list={studies[2]}")
    fetch("-after")

    with open(os.path.join(work, "expected.ini"), "w", encoding="utf-8") as out:
        for study in studies:
            first = None
            for root, _, files in sorted(os.walk(os.path.join(archive, study))):
                for name in sorted(files):
                    if name.upper().endswith(".DCM") and first is None:
                        first = os.path.join(root, name)
            dump = subprocess.run(["dcmdump", "+P", "0010,0010", "+P", "0010,0020", "+P",
                                   "0008,0020", "+P", "0008,0060", "+P", "0008,1030", first],
                                  capture_output=True, text=True, check=True).stdout
            out.write(f"[{study}]\n")
            for line in dump.splitlines():
                m = re.match(r"\((\w{4}),(\w{4})\) \w\w \[(.*?)\]", line)
                if m:
                    out.write(f"{m.group(1)}{m.group(2)}={m.group(3)}\n".upper())
    with open(os.path.join(work, "ready.tmp"), "w") as out:
        out.write(f"[ready]\nport={port}\n")
    os.replace(os.path.join(work, "ready.tmp"), os.path.join(work, "ready.ini"))
    while not os.path.exists(os.path.join(work, "stop")) and os.getppid() == parent:
        time.sleep(0.1)
finally:
    server.terminate()
    server.wait()
