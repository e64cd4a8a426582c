#!/usr/bin/env python3
"""zorprefs on a local preferences file: a field set through its record, the file read back
by configparser, the unknown sections kept, the records printed.

zorprefs_test.py PROGRAM WORKDIR
"""
import configparser
import os
import subprocess
import sys

program, work = sys.argv[1:3]
os.makedirs(work, exist_ok=True)
path = os.path.join(work, "preferences.cfg")
with open(path, "w") as f:
    f.write("[Cine]\nUse progressive streaming=0\n\n[LabelSpineOptions]\nType=1\n\n[Later]\nX=y\n")
subprocess.run([program, "set", "--file", path, "VUZ", "Disable VUZ Popup", "yes"], check=True,
               stdout=subprocess.DEVNULL)
parser = configparser.ConfigParser(interpolation=None, strict=False, delimiters=("=",))
parser.optionxform = str
with open(path, encoding="utf-8-sig") as f:
    parser.read_string("\n".join(line.lstrip() for line in f.read().splitlines()))
assert parser["VUZ"]["Disable VUZ Popup"] == "1", dict(parser["VUZ"])
assert parser["Cine"]["Use progressive streaming"] == "0"
assert parser["Cine"]["Auto Cine Play"] == "1", "a Cine section without the key turns it on"
assert parser["LabelSpineOptions"]["Type"] == "1"
assert parser["Later"]["X"] == "y"
shown = subprocess.run([program, "show", "--file", path], check=True, capture_output=True,
                       text=True).stdout
assert "[VUZ]\nDisable Mismatch VUZ Popup=0\nDisable VUZ Popup=1\n" in shown, shown
missing = subprocess.run([program, "show", "--file", os.path.join(work, "none.cfg")],
                         capture_output=True, text=True)
assert missing.returncode == 1 and "could not be loaded" in missing.stderr, missing.stderr
print("ok")
