#!/usr/bin/env python3
"""Checks that the backup wizard carries the stripped release restore program byte for byte, and
that this program needs no sanitizer runtime and carries no symbols or debug sections.

usage: check_embedded_restore.py <QuorvaneBackup> <embedded TransferSetup>"""
import subprocess
import sys

backup, restore = sys.argv[1], sys.argv[2]
symbols = {}
for line in subprocess.run(["nm", "--defined-only", backup], capture_output=True, text=True, check=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[2].startswith("quor_res_RegisterQuorvaneRestoreResource_"):
        symbols[parts[2].rsplit("_", 1)[1]] = int(parts[0], 16)
sections = subprocess.run(["readelf", "-SW", backup], capture_output=True, text=True, check=True).stdout
for line in sections.splitlines():
    fields = line.replace("[ ", "[").split()
    if len(fields) > 5 and fields[1] == ".rodata":
        address, offset = int(fields[3], 16), int(fields[4], 16)
        break
else:
    sys.exit("no .rodata section")
begin = symbols["begin"] - address + offset
end = symbols["end"] - address + offset
with open(backup, "rb") as f:
    f.seek(begin)
    embedded = f.read(end - begin)
with open(restore, "rb") as f:
    expected = f.read()
if embedded != expected:
    sys.exit(f"embedded restore program differs: {len(embedded)} bytes embedded, {len(expected)} built")
libraries = subprocess.run(["ldd", restore], capture_output=True, text=True, check=True).stdout
for runtime in ("libasan", "libubsan", "libtsan", "liblsan"):
    if runtime in libraries:
        sys.exit(f"the embedded restore program needs {runtime}:\n{libraries}")
sections = subprocess.run(["readelf", "-SW", restore], capture_output=True, text=True, check=True).stdout
for section in (".symtab", ".debug_info"):
    if section in sections:
        sys.exit(f"the embedded restore program is not stripped: it has {section}")
print(f"embedded restore program matches ({len(expected)} bytes), stripped, no sanitizer runtime")
