"""What the source checks share: how C++ text is read past comments and strings, and the verdict
of a check run over its own fixture."""
import collections
import os
import re

# C++ text a check must not read as code: preprocessor lines, comments, strings and characters.
TOKENS = re.compile(
    r"(?P<pre>^[ \t]*#(?:\\\n|[^\n])*)"
    r"|(?P<comment>//[^\n]*|/\*.*?\*/)"
    r"|(?P<raw>\bR\"(?P<delim>[^(\s\"]*)\(.*?\)(?P=delim)\")"
    r"|(?P<string>\"(?:\\.|[^\"\\\n])*\")"
    r"|(?P<char>(?<!\w)'(?:\\.|[^'\\\n])*')",
    re.S | re.M)


def fixture_verdict(found, fixture, key=lambda line: line):
    """Compares what a check found in its fixture with the fixture's expected.txt (one break a
    line; blank lines and '#' comments left out); `key` gives the part of a finding that the
    expected lines name. Prints what was missed or reported beyond them; returns the exit code."""
    with open(os.path.join(fixture, "expected.txt"), encoding="utf-8") as f:
        expected = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    keys = collections.Counter(key(line) for line in found)
    missed = list((collections.Counter(expected) - keys).elements())
    extra = [line for line in found if key(line) in (keys - collections.Counter(expected))]
    if missed or extra:
        if missed:
            print("the check missed:\n  " + "\n  ".join(missed))
        if extra:
            print("the check reported what is no break:\n  " + "\n  ".join(extra))
        return 1
    print(f"the check reported all {len(expected)} breaks and nothing else")
    return 0


def run_check(argv, doc, check, summary, clean, key=lambda line: line):
    """The command line of a check: `<tree>` prints each finding and `summary` (with the count)
    or `clean`; `--expect <fixture>` runs it over <fixture>/tree (fixture_verdict). Returns the
    exit code."""
    if len(argv) == 3 and argv[1] == "--expect":
        return fixture_verdict(check(os.path.join(argv[2], "tree")), argv[2], key=key)
    if len(argv) != 2:
        print(doc)
        return 2
    faults = check(argv[1])
    for f in faults:
        print(f)
    print(summary.format(len(faults)) if faults else clean)
    return 1 if faults else 0
