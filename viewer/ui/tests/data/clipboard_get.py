# Reads the desktop clipboard as a tkinter client and writes its text (UTF-8) to the file named
# by the first argument; exits 1 when the clipboard holds no text.
import sys
import tkinter

root = tkinter.Tk()
root.withdraw()
try:
    text = root.clipboard_get()
except tkinter.TclError:
    sys.exit(1)
with open(sys.argv[1], "w", encoding="utf-8", newline="") as out:
    out.write(text)
