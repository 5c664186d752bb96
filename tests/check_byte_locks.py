#!/usr/bin/env python3
"""Fails when product code judges a file by a byte-range lock (fcntl, flock, LockFileEx) outside
the places known to hold where a share keeps such locks to each workstation's mount.

usage: check_byte_locks.py <source tree>
       check_byte_locks.py --expect <fixture>   (the check itself, shown files that break the rule
                                               once per road: every break in <fixture>/expected.txt
                                               must be reported, and nothing else)

A change several workstations write, or a side file whose maker may be alive on another machine,
takes the team's writer lock (files/WriterLock.h); a byte-range lock alone lets another
workstation take a live change for a left one. Each unit below uses byte-range locks knowingly,
and says why that holds; a new use elsewhere is reported until it goes through the writer lock or
is listed here with its reason.
"""
import os
import re
import sys

from checklib import TOKENS, fixture_verdict

NOT_PRODUCT = {"tests", "bench", "fuzz", "cmake", "scripts", "build", ".git"}

KNOWN = {
    "platform/os/Files.cpp": "the platform's own lock calls",
    "platform/os/Files.h": "the platform's own lock calls",
    "platform/os/AtomicFile.cpp": "temporaries judged by their age as well; placing records under the writer lock",
    "platform/zip/ZipArchive.cpp": "save temporaries removed only once ten minutes old",
    "files/WriterLock.cpp": "the writer lock itself: a flock beside a lock file made exclusively",
    "files/SharedFileChange.cpp": "under the writer lock: tells a file replaced meanwhile",
    "files/FBasics.cpp": "the record files' own locks",
    "files/PerformanceTracker.cpp": "this machine's log of timings",
    "masterdata/MemoryMappedFile.cpp": "the record files' own locks",
    "masterdata/st_base.fcb.cpp": "the record files' own locks",
    "masterdata/st_base.sortcopy.cpp": "the record files' own locks",
    "masterdata/st_base.cpp": "a conversion's source held beside its writer lock",
    "masterdata/QuorCadZip.Storage.cpp": "this machine's private working folders",
    "articles/SummedRecord.cpp": "beside the writer lock, for programs that take only the byte lock",
    "database/st_vcs.mdb.cpp": "beside the creator's writer lock, for programs that take only the byte lock",
    "cadarchive/CadDos.cpp": "beside the writer lock, for programs that take only the byte lock",
    "suppliers/Variants.cpp": "a look beside the writer lock",
    "migration/PavilexInstallation.cpp": "the run's folder on this machine; the pack's mark judged by its age too",
    "restore/RestoreTools.cpp": "the unpacking folder of a run on this machine",
}

ROADS = [
    ("an fcntl byte-range lock", re.compile(r"\bF_(?:OFD_)?(?:SETLKW?|GETLK)\b")),
    ("flock()", re.compile(r"(?<![\w.>])(?:::)?flock\s*\(")),
    ("lockf()", re.compile(r"(?<![\w.>])(?:::)?lockf\s*\(")),
    ("a platform byte-range lock", re.compile(r"\b(?:Try)?Lock(?:FileEx|FileMark)\s*\(")),
]


def code_of(text):
    """The text with comments, strings and preprocessor lines blanked, lines kept."""
    return TOKENS.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def scan_file(path, shown):
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        code = code_of(f.read())
    for number, line in enumerate(code.split("\n"), 1):
        for what, pattern in ROADS:
            if pattern.search(line):
                found.append(f"{shown}:{number}: {what}")
                break
    return found


def scan_tree(root, known):
    found = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in NOT_PRODUCT and not d.startswith(".")]
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".cpp", ".h", ".hpp", ".cc")):
                continue
            shown = os.path.normpath(os.path.join(rel, name))
            if shown in known:
                continue
            found += scan_file(os.path.join(folder, name), shown)
    return found


def main(argv):
    if len(argv) == 3 and argv[1] == "--expect":
        found = scan_tree(argv[2], {})
        for line in found:
            print(line)
        return fixture_verdict(found, argv[2], key=lambda l: l)
    if len(argv) != 2:
        print(__doc__)
        return 2
    root = argv[1]
    missing = [k for k in KNOWN if not os.path.exists(os.path.join(root, k))]
    found = scan_tree(root, KNOWN)
    for line in found:
        print(line + ": judge it by the writer lock (files/WriterLock.h), or list the unit with why a byte lock holds")
    for k in missing:
        print(f"{k}: listed, but no longer in the tree: take it off the list")
    if found or missing:
        return 1
    print(f"no byte-range lock outside the {len(KNOWN)} units that say why theirs holds")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
