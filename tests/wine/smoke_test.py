"""Smoke test: the real quorvin.exe under Wine asks Wine's shell for the
expected request, and the started program gets the expected arguments.
With --native (and always on Windows), as on Windows itself: once, as the
system's own version, judged by what the started program got.

usage: smoke_test.py BUILD_DIR [--native]   (BUILD_DIR holds quorvin.exe, 64-bit or 32-bit)
"""

import sys

import harness
from e2e_test import USAGE, check_launch, check_refusal, versions_for
from harness import Case


def main(build_dir, native):
    harness.skip_unless_wine_runs(build_dir)
    line = b'quorvin.exe echo_args.exe C:\\notes.txt "two words"'
    # The quotes are consumed by quorvin's own splitting and not put back:
    # the started program sees two words.
    launch = (b"echo_args.exe", b" C:\\notes.txt two words", [b"C:\\notes.txt", b"two", b"words"])
    versions = ["native"] if native else ["win7", versions_for(build_dir)[0]]
    cases = [(Case(f"launch_{version}", version, line, records=True), check_launch, version,
              *launch) for version in versions]
    cases.append((Case("no_file", "win10", b"quorvin.exe"), check_refusal, USAGE))
    results = harness.run_cases(build_dir, [case for case, *_ in cases], native=native)
    failures = 0
    for case, check, *expected in cases:
        failures += harness.verdict(case.name, check(results[case.name], *expected))
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    arguments = [argument for argument in sys.argv[1:] if argument != "--native"]
    sys.exit(main(arguments[0], "--native" in sys.argv[1:] or harness.ON_WINDOWS))
