#!/usr/bin/env python3
"""Fails when product code converts a number by a road that follows the process locale.

usage: check_number_locale.py <source tree>
       check_number_locale.py --expect <fixture>   (the check itself, shown a tree that breaks the
                                                  rule once per road: every break in
                                                  <fixture>/expected.txt must be reported, and
                                                  nothing else)

A program that embeds the framework owns its process locale (a German desktop gives "1,5"); the
framework's numbers in files, statements, keys and streams are the same in every locale, so its
conversions use the C++ character conversions (std::to_chars/from_chars), a "C" locale object
(strtod_l and the like) or the framework's own conversions. Every library folder of the tree
(not tests, bench, fuzz, cmake, scripts) is read past comments and strings for these roads:
  - a printf-family call whose format converts a floating value (%f, %g, %e, %a);
  - a scanf-family call whose format reads a floating value;
  - strtod, strtof, strtold, atof, std::stod, std::stof, std::stold;
  - std::to_string of a floating value (a literal, a cast, or a name the unit declares floating);
  - the process's or the global C++ locale changed or read (setlocale from the environment,
    std::locale::global, a stream given the environment's locale, localeconv);
  - a stream that formats a floating value (fixed, scientific, precision) unless the unit gives
    its streams the classic locale.
A conversion that follows the process locale on purpose carries the comment "process locale on
purpose" on its line or the line before.
"""
import os
import re
import sys

from checklib import TOKENS, fixture_verdict

NOT_PRODUCT = {"tests", "bench", "fuzz", "cmake", "scripts", "build", ".git"}
MARK = "process locale on purpose"

FLOAT_TYPE = r"(?:long\s+double|double|float|TDateTime|Extended|Single|Double|Currency)"
FLOAT_DECL = re.compile(r"\b" + FLOAT_TYPE + r"\b(?:\s*[&*]\s*|\s+)(?:const\s+)?(\w+)\s*(?=[=;,)\[{(]|$)")
FLOAT_LITERAL = re.compile(r"(?<![\w.])(?:\d+\.\d*|\.\d+|\d+[eE][-+]?\d+)[fFlL]?(?![\w.])")
FLOAT_CAST = re.compile(r"static_cast\s*<\s*" + FLOAT_TYPE + r"\s*>|\(\s*" + FLOAT_TYPE + r"\s*\)|\b" +
                        r"(?:double|float)\s*\(")
# A conversion of a floating value in a printf or scanf format ("%%" is a percent sign).
PRINTF_FLOAT = re.compile(r"%[-+ #0'*]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:L|l|ll)?[fFeEgGaA]")
SCANF_FLOAT = re.compile(r"%\*?\d*(?:L|l|ll)?[fFeEgGaA]")

PRINTF = re.compile(r"(?<![\w.>])(?:std::|::)?(?:v?s?n?printf|v?fprintf|v?dprintf|v?asprintf)\s*\(|"
                    r"\bQString::(?:v?asprintf)\s*\(")
SCANF = re.compile(r"(?<![\w.>])(?:std::|::)?v?[sf]?scanf\s*\(")
CALLS = [
    ("strtod/strtof/strtold (use std::from_chars or strtod_l with a \"C\" locale)",
     re.compile(r"(?<![\w.>])(?:std::|::)?strto(?:d|f|ld)\s*\(")),
    ("atof (use std::from_chars or the framework's parsers)", re.compile(r"(?<![\w.>])(?:std::|::)?atof\s*\(")),
    ("std::stod/stof/stold (use std::from_chars or the framework's parsers)",
     re.compile(r"(?<![\w.>])(?:std::)?sto(?:d|f|ld)\s*\(")),
    ("the process locale set from the environment", re.compile(r"\bsetlocale\s*\(\s*\w+\s*,\s*\"\"")),
    ("the global C++ locale changed", re.compile(r"\blocale::global\s*\(")),
    ("a stream given the global locale", re.compile(r"\bimbue\s*\(\s*(?:std::)?locale\s*\(\s*\)")),
    ("the environment's locale made (std::locale(\"\"))", re.compile(r"(?<![\w.>])(?:std::)?locale\s*\(\s*\"\"\s*\)")),
    ("the process locale's separators read (localeconv)", re.compile(r"(?<![\w.>])(?:std::)?localeconv\s*\(")),
    ("the process locale's separator read (nl_langinfo)", re.compile(r"(?<![\w.>])nl_langinfo\s*\(\s*(?:RADIXCHAR|THOUSEP)")),
]
STREAM_FLOAT = re.compile(r"\bstd::(?:fixed|scientific|defaultfloat|hexfloat)\b|\bsetprecision\s*\(|"
                          r"(?:\.|->)precision\s*\(\s*[^)\s]|\bios(?:_base)?::(?:fixed|scientific|floatfield)\b")
CLASSIC = re.compile(r"\bimbue\s*\(\s*(?:std::)?locale::classic\s*\(\s*\)\s*\)")


def strip(text):
    """Comments, preprocessor lines and characters blanked, the contents of strings blanked
    between their quotes; lengths and line breaks kept, so that offsets into the raw text stay."""
    def replace(m):
        s = m.group(0)
        if m.group("string"):
            return '"' + re.sub(r"[^\n]", " ", s[1:-1]) + '"'
        if m.group("raw"):
            return re.sub(r"[^\n]", " ", s[:-1]) + '"'
        return re.sub(r"[^\n]", " ", s)
    return TOKENS.sub(replace, text)


def args_at(code, open_paren):
    """(start, end) of each top-level argument of the call whose '(' is at open_paren."""
    depth, start, parts = 0, open_paren + 1, []
    for i in range(open_paren, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                parts.append((start, i))
                return parts
        elif c == "," and depth == 1:
            parts.append((start, i))
            start = i + 1
    return parts


def literals(raw, code, start, end):
    """The contents of the string literals between start and end (adjacent ones joined)."""
    out = []
    for m in re.finditer(r'"', code[start:end]):
        pass
    i = start
    while i < end:
        if code[i] == '"':
            j = code.index('"', i + 1)
            out.append(raw[i + 1:j])
            i = j + 1
        else:
            i += 1
    return "".join(out).replace("%%", "")


def float_names(code):
    return {m.group(1) for m in FLOAT_DECL.finditer(code)}


NOT_A_TYPE = {"return", "case", "else", "delete", "new", "throw", "co_return", "co_yield", "goto", "sizeof",
              "typedef", "using", "operator", "and", "or", "not"}


def declared_floating(code, name, before, names):
    """Whether the nearest declaration of name before the offset (a parameter or a local) is of a
    floating type; without one in the unit, whether the unit's header declares it so."""
    decl = re.compile(r"(\b[\w:]+(?:\s*<[^<>;]*>)?)\s*[&*]?\s*\b" + re.escape(name) + r"\b\s*(?=[=;,)\[{(]|$)")
    last = None
    for m in decl.finditer(code, 0, before):
        if m.group(1).split("::")[-1] not in NOT_A_TYPE:
            last = m
    if last is None:
        return name in names
    return bool(re.fullmatch(r"(?:\w+::)*" + FLOAT_TYPE, last.group(1).strip()) or
                re.search(r"\blong\s+double\s*$", code[max(0, last.start() - 5):last.end(1)]))


def to_string_floating(code, start, end, names):
    a = code[start:end].strip()
    if FLOAT_LITERAL.search(a) or FLOAT_CAST.search(a):
        return True
    m = re.fullmatch(r"[*&(\s]*(?:\w+\s*(?:\.|->|::)\s*)*(\w+)\s*\)*", a)
    if not m:
        return False
    if re.fullmatch(r"[*&(\s]*(\w+)\s*\)*", a):  # a plain name: its own declaration decides
        return declared_floating(code, m.group(1), start, names)
    return m.group(1) in names


def breaks(raw, code, names):
    out = []
    for m in PRINTF.finditer(code):
        for s, e in args_at(code, m.end() - 1)[:3]:
            if PRINTF_FLOAT.search(literals(raw, code, s, e)):
                out.append((m.start(), "a printf-family format that writes a floating value (use std::to_chars)"))
                break
    for m in SCANF.finditer(code):
        if any(SCANF_FLOAT.search(literals(raw, code, s, e)) for s, e in args_at(code, m.end() - 1)[:2]):
            out.append((m.start(), "a scanf-family format that reads a floating value (use std::from_chars)"))
    for what, pattern in CALLS:
        for m in pattern.finditer(code):
            out.append((m.start(), what))
    for m in re.finditer(r"(?<![\w.>])(?:std::)?to_string\s*\(", code):
        parts = args_at(code, m.end() - 1)
        if len(parts) == 1 and to_string_floating(code, parts[0][0], parts[0][1], names):
            out.append((m.start(), "std::to_string of a floating value (use std::to_chars)"))
    if not CLASSIC.search(code):
        for m in STREAM_FLOAT.finditer(code):
            out.append((m.start(), "a stream that formats a floating value in the global locale (imbue the classic one)"))
    return sorted(set(out))


def product_files(root):
    for top in sorted(os.listdir(root)):
        folder = os.path.join(root, top)
        if top in NOT_PRODUCT or top.startswith((".", "build")) or not os.path.isdir(folder):
            continue
        if os.path.exists(os.path.join(folder, "CMakeCache.txt")):  # a build folder by another name
            continue
        for folder, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".cpp", ".h", ".hpp", ".cc", ".cxx")):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def check(root):
    found = []
    for rel, path in product_files(root):
        raw = read(path)
        code = strip(raw)
        names = float_names(code)
        # The unit's own header declares its members.
        stem, ext = os.path.splitext(path)
        if ext != ".h" and os.path.exists(stem + ".h"):
            names |= float_names(strip(read(stem + ".h")))
        lines = raw.split("\n")
        for offset, what in breaks(raw, code, names):
            line = code.count("\n", 0, offset)
            if any(MARK in l for l in lines[max(line - 1, 0):line + 1]):
                continue
            found.append(f"{rel}:{line + 1}: {what}")
    return found


def main(argv):
    if len(argv) == 3 and argv[1] == "--expect":
        return fixture_verdict(check(os.path.join(argv[2], "tree")), argv[2],
                               key=lambda line: line.split(": ", 1)[0])
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = check(argv[1])
    if found:
        print(f"{len(found)} number conversions that follow the process locale:")
        print("\n".join(found))
        return 1
    print("no number conversion of the product follows the process locale")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
