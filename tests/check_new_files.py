#!/usr/bin/env python3
"""Fails when product code makes a file or folder outside the one maker (platform/os/NewFiles).

usage: check_new_files.py <source tree> [<build tree>]
       QUOR_CHECK_JOBS=n check_new_files.py ...   (units preprocessed at once; default: the cores, at most 4)
       check_new_files.py --expect <fixture>   (the check itself, shown a tree that breaks the rule
                                              once per road: every break in <fixture>/expected.txt
                                              must be reported, and nothing else)

Every library folder of the tree (not tests, bench, fuzz, cmake, scripts) is read; each statement
(comments left out) that makes a file or folder by another road is reported with its place: the
calls, open flags and modes in whatever spelling the unit gives them (a macro, a namespace alias,
a variable of a Qt type, a mode in a variable). With a build tree, each unit of its compile_commands.json is also read as the
compiler reads it (preprocessed by its own command, macros kept: the headers and parts it includes,
the branches its conditions keep, the macros its headers define), cached beside the build by what
each unit read. With a build tree, the symbols the product's
libraries take from the C library, the C++ library, Qt and libxml2 are read as well (nm): a library
that takes a making function while no unit of it is the maker is reported, however it was spelt.
A file made new in a team's folder must take the team's group and rights, which only the maker gives.
"""
import bisect
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

from checklib import TOKENS, fixture_verdict

# Folders that are no product code.
NOT_PRODUCT = {"tests", "bench", "fuzz", "cmake", "scripts", "build", ".git"}

# The maker itself.
MAKER = {"platform/os/NewFiles.cpp"}

# The one placer beside it: gives a file the maker made a second name (placing without replacing).
PLACER = {"platform/os/AtomicFile.cpp": {"a link made (link/symlink)"}}

# Files still to be routed through the maker on other branches (emptied when they are merged).
PENDING = set()

# (what, pattern) over one statement with comments and the text of strings kept apart.
ROADS = [
    ("open with O_CREAT", re.compile(r"\bO_CREAT\b")),
    ("an unnamed file given a name (O_TMPFILE)", re.compile(r"\bO_TMPFILE\b")),
    ("creat()", re.compile(r"(?<![\w.>])creat(?:64)?\s*\(")),
    ("mkdir()", re.compile(r"(?<![\w.>])(?:::)?mkdir(?:at)?\s*\(")),
    ("mknod/mkfifo", re.compile(r"\bmk(?:nod|fifo)(?:at)?\s*\(")),
    ("a link made (link/symlink)", re.compile(r"(?<![\w.>])(?:::)?(?:sym)?link(?:at)?\s*\(")),
    ("a temporary made by the C library", re.compile(r"\b(?:mk[sd]temp|mkostemps?|mkstemps|tmpfile|tmpnam)\s*\(")),
    ("fopen() for writing", re.compile(r"\bf(?:re)?open(?:64)?\s*\([^;]*\"[^\"]*[wa+][^\"]*\"")),
    ("a writing file stream", re.compile(r"\b(?:basic_)?o?fstream\b|\bwofstream\b")),
    ("a stream buffer opened for writing", re.compile(r"\b(?:std::)?ios(?:_base)?::(?:out|app|trunc)\b")),
    ("std::filesystem makes it", re.compile(r"\b(?:create_director(?:y|ies)|copy_file|copy_symlink|create_symlink|create_hard_link|create_directory_symlink)\b|\b(?:fs|filesystem)::copy\s*\(")),
    ("a Qt file made", re.compile(r"\bQFile::(?:copy|link)\b|\bQ(?:Save|Temporary)File\b|\bQSettings\b|\bQLockFile\b")),
    ("a Qt folder made", re.compile(r"\bmkpath\s*\(|\bQDir\b[^;]*\bmkdir\s*\(|\bQTemporaryDir\b")),
    ("Qt writes a file by name", re.compile(r"\bQTextDocumentWriter\s*(?:\w+\s*)?[({]\s*(?![&)}]|new\b)")),
    ("Qt's SQL module makes the database", re.compile(r"\bQSqlDatabase\s*::\s*(?:addDatabase|cloneDatabase)\b")),
    ("Qt writes a file by name", re.compile(r"\.save\s*\(\s*[^)\s&]|\bsetOutputFileName\s*\(|\bQ(?:Pdf|Image)Writer\b[^;]*\(\s*(?:QString|ToQ|QStringLiteral|\")")),
    # Only through the team's file system layer (database/quordsadminSQLite.cpp), which makes a new
    # database through the maker before SQLite opens it.
    ("SQLite makes the database", re.compile(r"^(?![\s\S]*\bteamvfs::)[\s\S]*\bsqlite3_open(?:16|_v2)?\s*\(")),
    ("libxml2 writes a file by name", re.compile(r"\bxmlSave(?:Format)?File(?:Enc|To)?\w*\s*\(|\bxmlSaveToFilename\s*\(|"
                                                r"\bxmlNewTextWriterFilename\s*\(|\bxmlOutputBufferCreateFilename\s*\(|"
                                                r"\bhtmlSaveFile\w*\s*\(|\bxmlDocDump\w*\s*\(")),
]


# A QFile opened for writing: the write mode is reported where the unit uses QFile at all (a
# QBuffer opened so is no file), in any class's spelling of the flags.
QFILE = re.compile(r"\bQ(?:File|SaveFile|FileDevice)\b")
QWRITE = re.compile(r"\b(?:QIODevice(?:Base)?|QFile(?:Device)?|QSaveFile|OpenModeFlag)::(?:WriteOnly|ReadWrite|Append|NewOnly|Truncate)\b")
# A QDir in the unit: its mkdir and mkpath, on whatever object.
QDIR = re.compile(r"\bQDir\b")
QDIR_MAKE = re.compile(r"(?:\.|->)\s*(?:mkdir|mkpath)\s*\(")


def names_of(pattern, text):
    return sorted({m.group(1) for m in re.finditer(pattern, text)})


def unit_roads(raw, text, defines_seen=""):
    """Roads the unit spells in a way of its own: a macro that holds a making flag or call (also
    through another such macro), a namespace alias of std::filesystem, a variable or pointer of
    QFile, an fopen whose mode is no literal reading mode."""
    roads = []
    defines = {}
    for m in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)((?:\\\n|[^\n])*)", defines_seen + "\n" + raw, re.M):
        defines[m.group(1)] = m.group(2)
    making = re.compile(r"\bO_(?:CREAT|TMPFILE)\b|\b(?:creat|mkdir|mkdirat|mkfifo|mknod|symlink|link|linkat|mkstemp)\b")
    macros = set()
    while True:
        more = {n for n, body in defines.items() if n not in macros and
                (making.search(body) or any(re.search(r"\b%s\b" % re.escape(k), body) for k in macros))}
        if not more:
            break
        macros |= more
    if macros:
        roads.append(("a macro that makes a file (" + ", ".join(sorted(macros)) + ")",
                      re.compile(r"\b(?:%s)\b" % "|".join(map(re.escape, sorted(macros))))))
    aliases = names_of(r"\bnamespace\s+(\w+)\s*=\s*(?:::)?std::(?:__fs::)?filesystem\s*;", text)
    if aliases:
        roads.append(("std::filesystem makes it", re.compile(
            r"\b(?:%s)::(?:copy|copy_file|copy_symlink|create_\w+)\s*\(" % "|".join(aliases))))
    if QFILE.search(text):
        roads.append(("a Qt file opened for writing", QWRITE))
        files = names_of(r"\bQ(?:File|SaveFile)\s*(?:\*\s*)?(\w+)\s*[;({=]", text)
        if files:
            roads.append(("a Qt file made", re.compile(
                r"\b(?:%s)\s*(?:\.|->)\s*(?:copy|link)\s*\(" % "|".join(map(re.escape, files)))))
    if QDIR.search(text):
        roads.append(("a Qt folder made", QDIR_MAKE))
    writers = names_of(r"\bQTextDocumentWriter\s*(?:\*\s*)?(\w+)\s*[;({=]", text)
    if writers:
        roads.append(("Qt writes a file by name", re.compile(
            r"\b(?:%s)\s*(?:\.|->)\s*setFileName\s*\(" % "|".join(map(re.escape, writers)))))
    return roads


def fopen_mode_not_literal(statement):
    """Whether an fopen/freopen in the statement takes its mode from anything but a literal of
    reading letters (a variable, a call, a condition)."""
    for m in re.finditer(r"\bf(?:re)?open(?:64)?\s*\(", statement):
        depth, args, start = 1, [], m.end()
        i = start
        while i < len(statement) and depth:
            c = statement[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
            elif c == "," and depth == 1:
                args.append(statement[start:i])
                start = i + 1
            i += 1
        args.append(statement[start:i - 1])
        if len(args) >= 2 and not re.fullmatch(r'\s*"[rbet]{1,4}"\s*', args[1]):
            return True
    return False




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
KEYWORDS = re.compile(r"QSqlDatabase|O_CREAT|O_TMPFILE|creat|mkdir|mknod|mkfifo|link|mk[sdo]s?temp|tmpfile|tmpnam|fopen|fstream|"
                      r"filebuf|ios|create_|copy|QFile|QSave|QTemporary|QSettings|QLockFile|mkpath|save|"
                      r"setOutputFileName|Writer|sqlite3_open|xmlSave|xmlNewTextWriter|xmlOutputBuffer|xmlDocDump|"
                      r"QIODevice|WriteOnly|ReadWrite|Append|NewOnly|Truncate")


def statements(text, keywords=KEYWORDS):
    """(line, statement) for each stretch of code between ';', '{' and '}' that holds a keyword."""
    starts = [0] + [m.end() for m in re.finditer(r"[;{}]", text)]
    wanted = sorted({bisect.bisect_right(starts, m.start()) - 1 for m in keywords.finditer(text)})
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
                if name.endswith((".cpp", ".h", ".hpp", ".cc", ".cxx", ".inc")):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def file_finds(rel, raw, text, defines_seen=""):
    """Reports of one file's text ('rel:line: what'); defines_seen: the #define lines of the files
    the unit read before it (a shared header's macros)."""
    found = []
    own = unit_roads(raw, text, defines_seen)
    roads = ROADS + own
    keywords = re.compile(KEYWORDS.pattern + "".join("|" + p.pattern for _, p in own)) if own else KEYWORDS
    for line, statement in statements(text, keywords):
        what = [w for w, pattern in roads if pattern.search(statement) and w not in PLACER.get(rel, ())]
        if not what and fopen_mode_not_literal(statement):
            what = ["fopen() with a mode that may write"]
        for w in what[:1]:
            found.append(f"{rel}:{line}: {w} (make it through platform/os/NewFiles.h)")
    return found


def check(root):
    found = []
    seen = set()
    for rel, path in product_files(root):
        seen.add(rel)
        if rel in MAKER or rel in PENDING:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        found += file_finds(rel, raw, strip(raw))
    stale = sorted(p for p in PENDING if p not in seen and os.path.isdir(os.path.join(root, p.split("/")[0])))
    for p in stale:
        found.append(f"{p}: listed as pending but not in the tree (take it off the list)")
    return found


# ---- each unit as the compiler reads it ---------------------------------------------------------

MARKER = re.compile(r'^# (\d+) "((?:\\.|[^"\\])*)"')


def preprocess_command(args):
    """The unit's compile command turned into one that only preprocesses, macros kept: the
    includes done and the conditions decided, as the compile does."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a in ("-c", "-MD", "-MMD") or (a.startswith("-o") and len(a) > 2):
            continue
        else:
            out.append(a)
    return out + ["-E", "-fdirectives-only"]


def read_unit(text, directory, root, product):
    """From a preprocessed unit: {rel: {line: text}} of the product's files it read, the #define
    lines of those files in the order read, and every file it read."""
    files, defines, read, names = {}, [], set(), {}
    root = os.path.realpath(root)
    line, rel, continued = 0, None, False
    for raw in text.splitlines():
        m = MARKER.match(raw)
        if m:
            name = m.group(2).encode().decode("unicode_escape") if "\\" in m.group(2) else m.group(2)
            if name not in names:
                if name.startswith("<") or name.endswith("//"):  # built-in, or the working folder
                    names[name] = None
                else:
                    path = os.path.normpath(os.path.join(directory, name))
                    read.add(path)
                    r = os.path.relpath(os.path.realpath(path), root).replace(os.sep, "/")
                    names[name] = r if not r.startswith("../") and r.split("/")[0] in product else None
            rel = names[name]
            line = int(m.group(1))
            continue
        if rel is not None:
            files.setdefault(rel, {})[line] = raw
            if continued or re.match(r"^[ \t]*#[ \t]*define\b", raw):
                defines.append(raw)
                continued = raw.endswith("\\")
        line += 1
    return files, defines, read


def unit_finds(entry, root, product):
    """(reports, files read) of one unit of a compile database."""
    directory, args = entry
    run = subprocess.run(preprocess_command(args), cwd=directory, capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        return [f"{args[-1]}: cannot be preprocessed as it is compiled: {run.stderr.strip()[:400]}"], []
    files, defines, read = read_unit(run.stdout, directory, root, product)
    seen_defines = "\n".join(defines)
    found = []
    for rel, lines in sorted(files.items()):
        if rel in MAKER or rel in PENDING:
            continue
        raw = "\n".join(lines.get(i, "") for i in range(1, max(lines) + 1))
        found += file_finds(rel, raw, strip(raw), seen_defines)
    return found, sorted(read)


def compile_entries(database, base, root, product):
    """(folder, arguments) of each unit of the product in a compile database: a source of a
    product folder, or a batch (unity) source the build made for one."""
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)
    out = []
    for e in entries:
        directory = e["directory"] if os.path.isabs(e["directory"]) else os.path.join(base, e["directory"])
        source = os.path.realpath(os.path.join(directory, e["file"]))
        tops = {os.path.relpath(source, os.path.realpath(t)).replace(os.sep, "/").split("/")[0] for t in (root, base)}
        if not tops & product:
            continue
        args = e.get("arguments") or shlex.split(e["command"])
        out.append((directory, args))
    return out


def stamp(paths):
    out = []
    for p in paths:
        try:
            st = os.stat(p)
            out.append([p, st.st_mtime_ns, st.st_size])
        except OSError:
            out.append([p, 0, -1])
    return out


def check_compiled(root, database, base, cache=None):
    """The roads of every unit of a compile database as the compiler reads it; units whose files
    are unchanged since the last run are taken from the cache."""
    product = product_folders(root)
    entries = compile_entries(database, base, root, product)
    old = {}
    if cache and os.path.exists(cache):
        try:
            with open(cache, encoding="utf-8") as f:
                old = json.load(f)
        except (OSError, ValueError):
            old = {}
    new, todo, found = {}, [], []
    for entry in entries:
        key = hashlib.sha1(json.dumps([entry, os.path.realpath(root)]).encode()).hexdigest()
        hit = old.get(key)
        if hit and stamp([d[0] for d in hit["deps"]]) == hit["deps"]:
            new[key] = hit
        else:
            todo.append((key, entry))
    jobs = int(os.environ.get("QUOR_CHECK_JOBS", "0")) or max(1, min(4, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for (key, entry), (finds, read) in zip(todo, pool.map(lambda t: unit_finds(t[1], root, product), todo)):
            new[key] = {"deps": stamp(read), "finds": finds}
    for entry in entries:
        key = hashlib.sha1(json.dumps([entry, os.path.realpath(root)]).encode()).hexdigest()
        found += new[key]["finds"]
    if cache:
        try:
            with open(cache + ".tmp", "w", encoding="utf-8") as f:
                json.dump({k: v for k, v in new.items() if v["deps"]}, f)
            os.replace(cache + ".tmp", cache)
        except OSError:
            pass
    return found


def merged(found):
    """One report a place (the same statement reached by the spelling and by a unit), in order."""
    out, places = [], set()
    for line in found:
        place = line.split(": ", 1)[0]
        if place not in places:
            places.add(place)
            out.append(line)
    return out


# (what, pattern) over the demangled names of the symbols an object takes from elsewhere: the
# making functions of the C library, the C++ library, Qt and libxml2, however the source spelt them.
SYMBOL_ROADS = [
    ("a folder made", re.compile(r"^(?:mkdir|mkdirat)$")),
    ("a file made by the C library", re.compile(r"^(?:creat|creat64|mknod|mknodat|__xmknod|__xmknodat|mkfifo|mkfifoat)$")),
    ("a temporary made by the C library", re.compile(r"^(?:mk[sd]temp|mkostemps?|mkstemps|mkstemp64|mkostemp64|tmpfile|tmpfile64|tmpnam)$")),
    ("a link made", re.compile(r"^(?:link|linkat|symlink|symlinkat)$")),
    ("std::filesystem makes it", re.compile(r"^std::(?:__fs::)?filesystem::(?:__cxx11::)?(?:copy|copy_file|copy_symlink|create_\w+)\(")),
    ("a Qt file or folder made", re.compile(r"^(?:QDir::(?:mkdir|mkpath)|QFile::(?:copy|link)|QFileDevice::link|QTemporaryDir::QTemporaryDir|"
                                            r"QTemporaryFile::\w+|QSaveFile::\w+|QLockFile::QLockFile|QSettings::QSettings)\(")),
    ("libxml2 writes a file by name", re.compile(r"^(?:xmlNewTextWriterFilename|xmlSave\w*File\w*|xmlSaveToFilename|"
                                                 r"xmlOutputBufferCreateFilename|htmlSaveFile\w*|xmlDocDump\w*)$")),
    ("SQLite makes the database", re.compile(r"^sqlite3_open(?:16|_v2)?$")),
    ("Qt writes a file by name", re.compile(r"^QTextDocumentWriter::(?:QTextDocumentWriter\(QString const&|setFileName\()")),
    ("Qt's SQL module makes the database", re.compile(r"^QSqlDatabase::(?:open|addDatabase|cloneDatabase)\(")),
]

# What a library folder may take: the maker's own folder its making calls; the database layer
# SQLite's open, which it gives only the team's file system layer (that one makes a new database
# through the maker first; the source check holds it to that).
SYMBOLS_ALLOWED = {
    "platform/os": {"a folder made", "a file made by the C library", "a temporary made by the C library", "a link made"},
    "database": {"SQLite makes the database"},
}


def symbol_finds(listing, product):
    """Reports of an `nm -A -u -C` listing of object files (paths relative to the build tree): a
    product folder whose objects take a making symbol it may not take; one line per folder and name."""
    found = {}
    for line in listing.splitlines():
        m = re.match(r"^(?P<obj>[^:]+?)(?::[^:]+\.o)?:\s+(?:U|w)\s+(?P<sym>.+?)\s*$", line)
        if not m:
            continue
        obj, sym = m.group("obj").replace(os.sep, "/"), re.sub(r"@.*$", "", m.group("sym"))
        parts = obj.split("/CMakeFiles/")[0].split("/") if "/CMakeFiles/" in obj else obj.split("/")[:-1]
        folder = "/".join(parts)
        if not parts or parts[0] not in product:
            continue
        for what, pattern in SYMBOL_ROADS:
            if pattern.search(sym) and what not in SYMBOLS_ALLOWED.get(folder, ()):
                name = sym.split("(")[0]
                found.setdefault(f"{folder}[{name}]", what)
    return [f"{place}: its objects take {place.split('[')[1][:-1]} ({what}; make it through platform/os/NewFiles.h)"
            for place, what in sorted(found.items())]


def product_folders(root):
    return {top for top in os.listdir(root)
            if top not in NOT_PRODUCT and not top.startswith((".", "build")) and os.path.isdir(os.path.join(root, top))}


def check_built(root, build):
    """The symbol check over the product's objects in a build tree (nm)."""
    product = product_folders(root)
    objects = []
    for top in sorted(product):
        for folder, dirs, files in os.walk(os.path.join(build, top)):
            dirs.sort()
            objects += [os.path.join(folder, n) for n in sorted(files) if n.endswith(".o")]
    if not objects:
        return [f"{build}: no object files of the product (build it first)"]
    import subprocess
    listing = []
    for i in range(0, len(objects), 200):
        run = subprocess.run(["nm", "-A", "-u", "-C"] + objects[i:i + 200], capture_output=True, text=True)
        if run.returncode != 0:
            return [f"nm failed: {run.stderr.strip()}"]
        listing.append(run.stdout)
    rel = "\n".join(listing).replace(os.path.join(build, ""), "")
    return symbol_finds(rel, product)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--expect":
        fixture = sys.argv[2]
        found = check(os.path.join(fixture, "tree"))
        # The fixture's units as its compile database compiles them (folders relative to it).
        found += check_compiled(os.path.join(fixture, "tree"), os.path.join(fixture, "compile_commands.json"), fixture)
        found = merged(found)
        # The symbol check over a listing of what a product-like build's objects take.
        with open(os.path.join(fixture, "nm.txt"), encoding="utf-8") as f:
            found += symbol_finds(f.read(), product_folders(os.path.join(fixture, "tree")))
        return fixture_verdict(found, fixture, key=lambda line: line.split(": ", 1)[0])
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    found = check(sys.argv[1])
    if len(sys.argv) == 3:
        database = os.path.join(sys.argv[2], "compile_commands.json")
        if not os.path.exists(database):
            found.append(f"{database}: missing (configure the build with CMAKE_EXPORT_COMPILE_COMMANDS)")
        else:
            found = merged(found + check_compiled(sys.argv[1], database, sys.argv[2],
                                                  os.path.join(sys.argv[2], ".check_new_files.cache.json")))
        found += check_built(sys.argv[1], sys.argv[2])
    if found:
        print("Files or folders made outside the one maker:")
        print("\n".join(found))
        return 1
    print("every file and folder of the product is made through the one maker")
    return 0


if __name__ == "__main__":
    sys.exit(main())
