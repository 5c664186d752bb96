#!/usr/bin/env python3
"""Fails when product code makes a file or folder outside the one maker (platform/os/NewFiles).

usage: check_new_files.py <source tree>
       check_new_files.py --expect <fixture>   (the check itself, shown a tree that breaks the rule
                                              once per road: every break in <fixture>/expected.txt
                                              must be reported, and nothing else)

Every library folder of the tree (not tests, bench, fuzz, cmake, scripts) is read; each statement
(comments left out) that makes a file or folder by another road is reported with its place. A file
made new in a team's folder must take the team's group and rights, which only the maker gives.
"""
import bisect
import os
import re
import sys

# Folders that are no product code.
NOT_PRODUCT = {"tests", "bench", "fuzz", "cmake", "scripts", "build", ".git"}

# The maker itself.
MAKER = {"platform/os/NewFiles.cpp"}

# Files still to be routed through the maker on other branches (emptied when they are merged).
PENDING = set()

# (what, pattern) over one statement with comments and the text of strings kept apart.
ROADS = [
    ("open with O_CREAT", re.compile(r"\bO_CREAT\b")),
    ("creat()", re.compile(r"(?<![\w.>])creat\s*\(")),
    ("mkdir()", re.compile(r"(?<![\w.>])(?:::)?mkdir(?:at)?\s*\(")),
    ("mknod/mkfifo", re.compile(r"\bmk(?:nod|fifo)(?:at)?\s*\(")),
    ("a temporary made by the C library", re.compile(r"\b(?:mk[sd]temp|mkostemps?|mkstemps|tmpfile|tmpnam)\s*\(")),
    ("fopen() for writing", re.compile(r"\bf(?:re)?open(?:64)?\s*\([^;]*\"[^\"]*[wa+][^\"]*\"")),
    ("a writing file stream", re.compile(r"\b(?:basic_)?o?fstream\b|\bwofstream\b")),
    ("std::filesystem makes it", re.compile(r"\b(?:create_director(?:y|ies)|copy_file|create_symlink|create_hard_link|create_directory_symlink)\b|\b(?:fs|filesystem)::copy\s*\(")),
    ("a Qt file made", re.compile(r"\bQFile::copy\b|\bQ(?:Save|Temporary)File\b|\bQSettings\b")),
    ("a Qt folder made", re.compile(r"\bmkpath\s*\(|\bQDir\b[^;]*\bmkdir\s*\(")),
    ("Qt writes a file by name", re.compile(r"\.save\s*\(\s*[^)\s&]|\bsetOutputFileName\s*\(|\bQ(?:Pdf|Image)Writer\b[^;]*\(\s*(?:QString|ToQ|QStringLiteral|\")")),
    # Only through the team's file system layer (database/quordsadminSQLite.cpp), which makes a new
    # database through the maker before SQLite opens it.
    ("SQLite makes the database", re.compile(r"^(?![\s\S]*\bteamvfs::)[\s\S]*\bsqlite3_open(?:16|_v2)?\s*\(")),
    ("libxml2 writes a file by name", re.compile(r"\bxmlSave(?:Format)?File(?:Enc|To)?\w*\s*\(|\bxmlSaveToFilename\s*\(")),
]


# A QFile opened for writing: the write mode is reported where the unit uses QFile at all (a
# QBuffer opened so is no file).
QFILE = re.compile(r"\bQFile\b")
QWRITE = re.compile(r"\bQIODevice::(?:WriteOnly|ReadWrite|Append|NewOnly)\b")


TOKENS = re.compile(
    r"(?P<pre>^[ \t]*#(?:\\\n|[^\n])*)"
    r"|(?P<comment>//[^\n]*|/\*.*?\*/)"
    r"|(?P<raw>\bR\"(?P<delim>[^(\s\"]*)\(.*?\)(?P=delim)\")"
    r"|(?P<string>\"(?:\\.|[^\"\\\n])*\")"
    r"|(?P<char>(?<!\w)'(?:\\.|[^'\\\n])*')",
    re.S | re.M)


def blank(text):
    return re.sub(r"[^\n]", " ", text)


def strip(text):
    """The text with comments and preprocessor lines blanked and string literals emptied of all
    but their quotes (a short mode such as "wb" stays readable), line breaks kept so that places
    stay right."""
    def replace(m):
        if m.group("string"):
            body = m.group("string")[1:-1]
            return '"' + (body if re.fullmatch(r"[rwabxt+]{1,4}", body) else blank(body)) + '"'
        return blank(m.group(0))
    return TOKENS.sub(replace, text)


# Words one of the roads above needs: only statements holding one are looked at closely.
KEYWORDS = re.compile(r"O_CREAT|creat|mkdir|mknod|mkfifo|mk[sdo]s?temp|tmpfile|tmpnam|fopen|fstream|create_|copy|"
                      r"QFile|QSave|QTemporary|QSettings|mkpath|save|setOutputFileName|Writer|sqlite3_open|"
                      r"xmlSave|QIODevice")


def statements(text):
    """(line, statement) for each stretch of code between ';', '{' and '}' that holds a keyword."""
    starts = [0] + [m.end() for m in re.finditer(r"[;{}]", text)]
    wanted = sorted({bisect.bisect_right(starts, m.start()) - 1 for m in KEYWORDS.finditer(text)})
    for i in wanted:
        start = starts[i]
        end = starts[i + 1] if i + 1 < len(starts) else len(text)
        chunk = text[start:end]
        lead = len(chunk) - len(chunk.lstrip())
        yield text.count("\n", 0, start + lead) + 1, chunk


def product_files(root):
    for top in sorted(os.listdir(root)):
        folder = os.path.join(root, top)
        if top in NOT_PRODUCT or top.startswith((".", "build")) or not os.path.isdir(folder):
            continue
        if os.path.exists(os.path.join(folder, "CMakeCache.txt")):  # a build folder by another name
            continue
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".cpp", ".h", ".hpp", ".cc", ".cxx")):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def check(root):
    found = []
    seen = set()
    for rel, path in product_files(root):
        seen.add(rel)
        if rel in MAKER or rel in PENDING:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip(f.read())
        roads = ROADS + ([("a Qt file opened for writing", QWRITE)] if QFILE.search(text) else [])
        for line, statement in statements(text):
            for what, pattern in roads:
                if pattern.search(statement):
                    found.append(f"{rel}:{line}: {what} (make it through platform/os/NewFiles.h)")
    stale = sorted(p for p in PENDING if p not in seen and os.path.isdir(os.path.join(root, p.split("/")[0])))
    for p in stale:
        found.append(f"{p}: listed as pending but not in the tree (take it off the list)")
    return found


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--expect":
        fixture = sys.argv[2]
        found = check(os.path.join(fixture, "tree"))
        with open(os.path.join(fixture, "expected.txt"), encoding="utf-8") as f:
            expected = [line.strip() for line in f if line.strip()]
        places = [line.split(": ", 1)[0] for line in found]
        missed = [e for e in expected if e not in places]
        extra = [line for line in found if line.split(": ", 1)[0] not in expected]
        if missed or extra:
            print("the check missed:\n  " + "\n  ".join(missed) if missed else "")
            print("the check reported what is no break:\n  " + "\n  ".join(extra) if extra else "")
            return 1
        print(f"the check reported all {len(expected)} breaks and nothing else")
        return 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = check(sys.argv[1])
    if found:
        print("Files or folders made outside the one maker:")
        print("\n".join(found))
        return 1
    print("every file and folder of the product is made through the one maker")
    return 0


if __name__ == "__main__":
    sys.exit(main())
