#!/usr/bin/env python3
"""Fetches one stored resource from the stand-in with curl and reads it with configparser.

prefs_fetch.py URL COOKIE CAFILE BODYFILE OUT

POSTs BODYFILE (the request lines) to URL with the cookie, then writes OUT: one line
"[section]" per section in file order and "section|key=value" per key (keys without leading blanks).
"""
import configparser
import subprocess
import sys

url, cookie, cafile, body, out = sys.argv[1:6]
run = subprocess.run(["curl", "-sS", "--fail", "--cacert", cafile, "-b", cookie,
                        "--data-binary", "@" + body, "-H", "Content-Type: text/plain", url],
                       capture_output=True)
reply = run.stdout
if run.returncode != 0:
    open(out, "w").write(f"curl failed {run.returncode}: {run.stderr!r}\n")
    sys.exit(1)
if reply.startswith(b"\xff\xfe"):
    text = reply[2:].decode("utf-16-le")
else:
    text = reply.decode("utf-8-sig")
# The reply's result lines come before the file; the file's keys may start with a blank.
lines = text.splitlines()
while lines and not lines[0].startswith((";", "[")):
    lines.pop(0)
text = "\n".join(line.lstrip() for line in lines) + "\n"
try:
    parser = configparser.ConfigParser(interpolation=None, strict=False, comment_prefixes=(";",))
    parser.optionxform = str
    parser.read_string(text)
except configparser.Error as e:
    open(out, "w").write(f"not a control file: {e}\n{text[:3000]}\n")
    sys.exit(1)
with open(out, "w", encoding="utf-8") as f:
    for section in parser.sections():
        f.write(f"[{section}]\n")
    for section in parser.sections():
        for key, value in parser.items(section):
            f.write(f"{section}|{key}={value}\n")
