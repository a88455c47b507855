#!/usr/bin/env python3
"""Prints the files that a registry export of the Session Manager key asks
the system to delete at the next restart (PendingFileRenameOperations), as
paths relative to drive C: in the form "./folder/file".

  pending_deletes.py EXPORT.reg
"""
import re
import sys

text = open(sys.argv[1], encoding="utf-16").read().replace("\\\n  ", "")
match = re.search(r'"PendingFileRenameOperations"=hex\(7\):([0-9a-f,]*)', text)
if match:
    names = bytes.fromhex(match.group(1).replace(",", "")).decode("utf-16-le").split("\0")
    # Pairs of source and target; an empty target means "delete".
    for source, target in zip(names[0::2], names[1::2]):
        prefix = "\\??\\C:\\"
        if not target and source.upper().startswith(prefix):
            print("./" + source[len(prefix):].replace("\\", "/"))
