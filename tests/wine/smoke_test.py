"""Smoke test: the real quorvin.exe under Wine asks Wine's shell for the
expected request, and the started program gets the expected arguments.

usage: smoke_test.py BUILD_DIR   (the folder holding the 64-bit quorvin.exe)
"""

import sys

import harness
from harness import Case

NULL_OWNER = "0000000000000000"


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def main(build_dir):
    line = b'quorvin.exe echo_args.exe C:\\notes.txt "two words"'
    cases = [
        Case("vista_or_later", "win7", line),
        Case("before_vista", "winxp64", line),
        Case("no_file", "win10", b"quorvin.exe"),
    ]
    results = harness.run_cases(build_dir, cases)
    failures = 0
    for case in cases:
        result = results[case.name]
        try:
            if case.name == "no_file":
                expect(result.status == 2, f"exit status {result.status}")
                expect(result.err == b"usage: quorvin file [argument ...]\r\n",
                       f"standard error {result.err!r}")
                expect(result.shell_calls == [], f"shell calls {result.shell_calls}")
                expect(result.launch is None, "something was started")
            else:
                verb = b"runas" if case.version == "win7" else b"open"
                expect(result.status == 0, f"exit status {result.status}")
                expect(result.out == b"" and result.err == b"",
                       f"output {result.out!r} {result.err!r}")
                expect(len(result.shell_calls) == 1, f"shell calls {result.shell_calls}")
                call = result.shell_calls[0]
                expect((call.owner, call.verb, call.file, call.parameters, call.directory,
                        call.show)
                       == (NULL_OWNER, verb, b"echo_args.exe", b' C:\\notes.txt two words',
                           None, 1), f"shell call {call}")
                expect(result.launch is not None, "echo_args.exe was not started")
                # The quotes were consumed by quorvin's own splitting and not
                # put back: the started program sees two words.
                expect(result.launch.arguments == [b"C:\\notes.txt", b"two", b"words"],
                       f"arguments {result.launch.arguments}")
            print(f"ok   {case.name}")
        except AssertionError as error:
            failures += 1
            print(f"FAIL {case.name}: {error}")
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
