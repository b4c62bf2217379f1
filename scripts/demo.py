"""Shows quorvin.exe at work under Wine.

quorvin.exe is started, exactly as cmd.exe would start it, with a command line
that names a small test program and passes it a path holding blanks, once as
Windows 10 and once as Windows XP, and then with a file that does not exist.
For each run it prints what Wine's shell was asked for and what the started
program received.

usage: demo.py BUILD_DIR   (the folder holding the 64-bit quorvin.exe)
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "wine"))
import harness  # noqa: E402


def show(text):
    return "NULL" if text is None else '"' + text.decode("latin-1") + '"'


def main(build_dir):
    line = rb'quorvin.exe echo_args.exe /open "C:\My Notes\a.txt" "\"C:\My Notes\a.txt\""'
    cases = [harness.Case("windows_10", "win10", line), harness.Case("windows_xp", "winxp64", line),
             harness.Case("missing_file", "win10", rb"quorvin.exe no_such_program.exe /x")]
    print("Starting quorvin.exe under Wine (the first start of a Wine prefix takes a while)...")
    results = harness.run_cases(build_dir, cases)
    for case in cases:
        result = results[case.name]
        print()
        print(f"Windows version reported to quorvin.exe: {case.version}")
        print(f"  command line:        {case.command_line.decode()}")
        output = (result.out + result.err).decode("latin-1").strip() or "none"
        print(f"  quorvin exit status: {result.status}, output: {output}")
        for call in result.shell_calls:
            print(f"  the shell was asked: ShellExecuteA(owner {call.owner}, verb {show(call.verb)},"
                  f" file {show(call.file)},")
            print(f"                       parameters {show(call.parameters)},"
                  f" directory {show(call.directory)}, show {call.show})")
        if result.launch:
            print(f"  echo_args.exe got:   {result.launch.command_line.decode('latin-1')}")
            for number, argument in enumerate(result.launch.arguments, 1):
                print(f"    argv[{number}] = {argument.decode('latin-1')}")
        else:
            print("  nothing was started")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
