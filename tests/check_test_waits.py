#!/usr/bin/env python3
"""Fails when a test's verdict waits a fixed time that a busy machine can use up.

usage: check_test_waits.py <tests folder>
       check_test_waits.py --expect <fixture>   (the check itself, shown files that break the rule
                                              once per road: every break in <fixture>/expected.txt
                                              must be reported, and nothing else)

A test waits for the event it is about (or for progress), with a bound only a hang reaches (a
minute and more): a thread or program that a busy machine starves may take many seconds. Each
statement (comments and strings left out) of the C++ sources is read for these roads:
  - an event wait of the UI tests (test::WaitFor) given a bound of its own: the default is a hang's;
  - an assertion on a time measured with a clock (a timed assertion);
  - a deadline shorter than a minute set from a clock;
  - a forked program's bound shorter than a minute;
  - a wait_for shorter than a minute;
  - a timer of a second or more, shorter than a minute (a guard that ends what hangs);
  - a loop of fewer than a minute's sleeps that waits for a flag.
A short time that decides no verdict (a pause, a bound the test is about) carries the comment
"not a verdict" on the line before its statement or on a line of it.
"""
import os
import re
import sys

from checklib import fixture_verdict

MARK = "not a verdict"
HANG_MS = 60000
UNIT_MS = {"microseconds": 0.001, "milliseconds": 1, "seconds": 1000, "minutes": 60000, "hours": 3600000}
DURATION = re.compile(r"(?:std::)?(?:chrono::)?(microseconds|milliseconds|seconds|minutes|hours)\s*[({]\s*(\d+)\s*[)}]")


def blank(text):
    """The text with comments and the contents of strings and characters replaced by spaces."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('"' + "".join(ch if ch == "\n" else " " for ch in text[i + 1:j - 1]) + '"')
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + (c if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def args_at(code, open_paren):
    """The top-level arguments of the call whose '(' is at open_paren, and the index after ')'."""
    depth, start, parts = 0, open_paren + 1, []
    for i in range(open_paren, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                parts.append(code[start:i])
                return parts, i + 1
        elif c == "," and depth == 1:
            parts.append(code[start:i])
            start = i + 1
    return parts, len(code)


def ms(text):
    """The shortest duration written as a literal in text, in milliseconds; None: none."""
    found = [int(v) * UNIT_MS[u] for u, v in DURATION.findall(text)]
    return min(found) if found else None


def breaks(code):
    """(offset, what[, end]) for every break of the rule in the blanked code (end: where the call
    it is in ends)."""
    out = []
    for m in re.finditer(r"\bWaitFor\s*\(", code):
        parts, _ = args_at(code, m.end() - 1)
        if len(parts) == 2 and re.fullmatch(r"\s*\d+\s*", parts[1]) and "{" in parts[0] and \
                not re.search(r"\{\s*return\s+false\s*;\s*\}", parts[0]):
            out.append((m.start(), "an event wait with a bound of its own (" + parts[1].strip() + " ms)"))
    for m in re.finditer(r"\b(?:EXPECT|ASSERT)_[A-Z_]+\s*\(", code):
        parts, _ = args_at(code, m.end() - 1)
        text = ",".join(parts)
        if re.search(r"now\s*\(\s*\)|\.elapsed\s*\(|_clock\b|\bClock\b", text) and "minutes" not in text and \
                "hours" not in text:
            out.append((m.start(), "a timed assertion"))
    for m in re.finditer(r"now\s*\(\s*\)\s*\+\s*", code):
        tail = code[m.end():m.end() + 120]
        d = DURATION.match(tail)
        if d and 0 < int(d.group(2)) * UNIT_MS[d.group(1)] < HANG_MS:
            out.append((m.start(), "a deadline shorter than a minute"))
    for m in re.finditer(r"\.elapsed\s*\(\s*\)\s*(<=?|>=?)\s*(\d+)\b", code):
        if int(m.group(2)) < HANG_MS:
            out.append((m.start(), "a deadline shorter than a minute"))
    for m in re.finditer(r"\b(RunPrograms|AsNobody|AsUser|OnExfatStick)\s*\(", code):
        parts, end = args_at(code, m.end() - 1)
        if len(parts) > 1:
            last = ms(parts[-1])
            if last is not None and DURATION.fullmatch(parts[-1].strip()) and last < HANG_MS:
                out.append((m.start(), "a forked program's bound shorter than a minute", end))
    for m in re.finditer(r"(?:\.start|->start|\bsingleShot)\s*\(\s*(\d+)\s*[,)]", code):
        if 1000 <= int(m.group(1)) < HANG_MS:
            out.append((m.start(), "a guard timer shorter than a minute"))
    for m in re.finditer(r"\balarm\s*\(\s*(\d+)\s*\)", code):
        if 0 < int(m.group(1)) * 1000 < HANG_MS:
            out.append((m.start(), "a forked program's bound shorter than a minute"))
    for m in re.finditer(r"\b(wait_for|try_lock_for)\s*\(", code):
        parts, _ = args_at(code, m.end() - 1)
        for p in parts:
            d = ms(p)
            if d is not None and DURATION.fullmatch(p.strip()) and 0 < d < HANG_MS:
                out.append((m.start(), "a " + m.group(1) + " shorter than a minute"))
    for m in re.finditer(r"\bfor\s*\(", code):
        parts, end = args_at(code, m.end() - 1)
        parts = ",".join(parts).split(";")
        # A counted loop (for (int i = 0; i < N && ...; ++i)) whose count bounds the wait.
        counter = re.match(r"\s*int\s+(\w+)\s*=\s*\d+\s*$", parts[0]) if len(parts) == 3 else None
        count = counter and re.search(r"\b" + counter.group(1) + r"\s*<\s*(\d+)\s*&&|&&[^;]*\b" +
                                      counter.group(1) + r"\s*<\s*(\d+)\s*$", parts[1])
        rest = code[end:]
        if rest.lstrip().startswith("{"):
            _, close = args_at(rest, rest.index("{"))
            body = rest[:close]
        else:
            body = rest[:160].split(";")[0]
        sleep = re.search(r"(?:sleep_for|msleep|usleep)\s*\(", body)
        if count and sleep:
            n = int(count.group(1) or count.group(2))
            step = ms(body[sleep.start():])
            if step is None:
                n_ = re.search(r"\b(m|u)sleep\s*\(\s*(\d+)", body)
                step = n_ and int(n_.group(2)) / (1 if n_.group(1) == "m" else 1000)
            if step is not None and n * step < HANG_MS:
                out.append((m.start(), "a loop of sleeps shorter than a minute that waits for a flag"))
    return sorted(set(o if len(o) == 3 else (o[0], o[1], o[0]) for o in out))


def scan(root):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in {"timedwaits", "build"})
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            code = blank(text)
            lines = text.split("\n")
            for offset, what, until in breaks(code):
                line = code.count("\n", 0, offset)
                end = re.search(r"[;{]", code[until:])
                last = code.count("\n", 0, until + (end.start() if end else 0))
                if any(MARK in l for l in lines[max(line - 1, 0):last + 1]):
                    continue
                found.append(f"{os.path.relpath(path, root)}:{line + 1}: {what}")
    return found


def main(argv):
    if len(argv) == 3 and argv[1] == "--expect":
        return fixture_verdict(scan(argv[2]), argv[2])
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = scan(argv[1])
    if found:
        print(f"{len(found)} waits that a busy machine can run out (wait for the event, bound only a hang):")
        print("\n".join(found))
        return 1
    print("no verdict waits a fixed time")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
