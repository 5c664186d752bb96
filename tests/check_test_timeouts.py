#!/usr/bin/env python3
"""check_test_timeouts.py <build dir> <bound seconds> <least seconds>: every registered test carries
a TIMEOUT of at least `least` (a wide margin for a loaded machine) and at most the bound for each
test case it runs (a chunk of cases of one suite: at most five bounds; never below `least`), so
that one hung test cannot eat CI's whole limit and no slow machine fails a test by its time."""
import json
import subprocess
import sys

build, bound, least = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
tests = json.loads(listing)["tests"]
bad = []
for test in tests:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    timeout = props.get("TIMEOUT")
    cases = 1
    for arg in test.get("command", []):
        if arg.startswith("--gtest_filter="):
            cases = len(arg[len("--gtest_filter="):].split(":"))
    limit = max(bound * min(cases, 5), least)
    if timeout is None or float(timeout) < least or float(timeout) > limit:
        bad.append(f"{test['name']}: TIMEOUT {timeout}")
if bad:
    print(f"{len(bad)} of {len(tests)} tests without a TIMEOUT between {least:g} s and {bound:g} s a case:")
    print("\n".join(bad[:50]))
    sys.exit(1)
print(f"{len(tests)} tests, each with a TIMEOUT between {least:g} s and {bound:g} s a case (at most five)")
