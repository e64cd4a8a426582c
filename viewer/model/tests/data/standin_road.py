#!/usr/bin/env python3
"""The stand-in PACS over HTTPS for the slice road test.

standin_road.py PROGRAM ARCHIVE WORKDIR STUDY...

Makes a certificate and a user, serves the archive, fetches the start-up reply of each study
into WORKDIR/<study>.txt, writes what dcmdump +P says of every image of those studies (and the
patient-space corners the DICOM formula gives) to WORKDIR/expected.ini, one section per SOP
Instance UID, with the pixel data of the first two images of each study as dcmdump +W writes
it, then WORKDIR/ready.ini with the port, the certificate and the session ids. Stops the server when WORKDIR/stop appears
or when the parent process goes.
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
password = secrets.token_hex(8)
subprocess.run([program, "make-cert", "--cert", cert, "--key", key], check=True,
               stdout=subprocess.DEVNULL)
subprocess.run([program, "add-user", "--config", config, "--user", "road", "--full-name", "Road"],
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
    sessions = {}
    for study in studies:
        url = (f"https://127.0.0.1:{port}/viewerstartup?institution=&login=road&password="
               f"{password}&CompareMode=0&study={study}")
        text = urllib.request.urlopen(url, context=context).read().decode("utf-8")
        open(os.path.join(work, study + ".txt"), "w", encoding="utf-8").write(text)
        session = re.search(r"^SessionID=(\S+)", text, re.M)
        sessions[study] = session.group(1) if session else ""

    def dump(path):
        out = subprocess.run(["dcmdump", "+P", "0028,0010", "+P", "0028,0011", "+P", "0028,0100",
                              "+P", "0028,0101", "+P", "0028,0004", "+P", "0028,1052", "+P",
                              "0028,1053", "+P", "0028,1050", "+P", "0028,1051", "+P", "0028,0030",
                              "+P", "0020,0037", "+P", "0020,0032", "+P", "0018,0050", "+P",
                              "0008,0018", "+P", "0028,0103", path],
                             capture_output=True, text=True, check=True).stdout
        values = {}
        for line in out.splitlines():
            m = re.match(r"\((\w{4}),(\w{4})\) \w\w (?:\[(.*?)\]|(\S+))", line)
            if m:
                values[(m.group(1) + m.group(2)).upper()] = m.group(3) if m.group(3) is not None else m.group(4)
        return values

    expected = {}
    for study in studies:
        count = 0
        for root, _, files in sorted(os.walk(os.path.join(archive, study))):
            for name in sorted(files):
                if not name.upper().endswith(".DCM"):
                    continue
                v = dump(os.path.join(root, name))
                numbers = lambda tag: [float(x) for x in v[tag].split("\\")] if tag in v else []
                e = {"rows": int(v["00280010"]), "columns": int(v["00280011"]),
                     "bitsAllocated": int(v["00280100"]), "bitsStored": int(v["00280101"]),
                     "unsigned": v.get("00280103", "0") == "0",
                     "photometric": v["00280004"], "intercept": numbers("00281052"),
                     "slope": numbers("00281053"), "centers": numbers("00281050"),
                     "widths": numbers("00281051"), "spacing": numbers("00280030"),
                     "thickness": numbers("00180050"),
                     "file": os.path.relpath(os.path.join(root, name), archive).replace(os.sep, "/")}
                iop, ipp, ps = numbers("00200037"), numbers("00200032"), numbers("00280030")
                if len(iop) == 6 and len(ipp) == 3 and len(ps) == 2:
                    # DICOM: P = S + X c Δi + Y r Δj, Δi the column spacing, Δj the row spacing.
                    def corner(c, r):
                        return [ipp[k] + iop[k] * ps[1] * c + iop[3 + k] * ps[0] * r for k in range(3)]
                    w, h = e["columns"], e["rows"]
                    e["corners"] = [corner(0, 0), corner(w, 0), corner(0, h), corner(w, h)]
                if count < 2:
                    folder = os.path.join(work, "pixels", v["00080018"])
                    os.makedirs(folder, exist_ok=True)
                    subprocess.run(["dcmdump", "-q", "+W", folder, os.path.join(root, name)],
                                   check=True, stdout=subprocess.DEVNULL)
                    raw = [f for f in os.listdir(folder) if f.endswith(".raw")]
                    if raw:
                        e["pixels"] = os.path.join(folder, raw[0])
                count += 1
                expected[v["00080018"]] = e

    def text(value):
        if isinstance(value, bool):
            return "1" if value else "0"
        if isinstance(value, list):
            return "\\".join(text(x) for x in value)
        if isinstance(value, float):
            return repr(value)
        return str(value)

    with open(os.path.join(work, "expected.ini"), "w") as out:
        for sop, e in expected.items():
            out.write(f"[{sop}]\n")
            for k, value in e.items():
                if k == "corners":
                    for i, c in enumerate(value):
                        out.write(f"corner{i}={text(c)}\n")
                else:
                    out.write(f"{k}={text(value)}\n")
    with open(os.path.join(work, "ready.tmp"), "w") as out:
        out.write(f"[ready]\nport={port}\ncert={cert}\n")
        for study, session in sessions.items():
            out.write(f"{study}={session}\n")
    os.replace(os.path.join(work, "ready.tmp"), os.path.join(work, "ready.ini"))
    while not os.path.exists(os.path.join(work, "stop")) and os.getppid() == parent:
        time.sleep(0.1)
finally:
    server.terminate()
    server.wait(10)
