"""Shows quorvin.exe at work under Wine.

quorvin.exe is started, exactly as cmd.exe would start it, with a command line
that names a small test program and passes it a path holding blanks, once as
Windows 10 and once as Windows XP; then the same with /verbatim, which keeps
the quotes as typed; then with a Cyrillic path, as a Unicode caller would
pass it; then with /wait, for a program that ends with status 7;
then with /inline, for a program whose output and status reach the caller;
and then with a file that does not exist. For each run it prints what Wine's
shell was asked for, what the started program received or wrote, and
quorvin's exit status.

usage: demo.py BUILD_DIR   (the folder holding the 64-bit quorvin.exe)
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "wine"))
import harness  # noqa: E402


def show(value):
    return "NULL" if value is None else f'"{value}"'


def main(build_dir):
    line = 'quorvin.exe echo_args.exe /open "C:\\My Notes\\a.txt" "\\"C:\\My Notes\\a.txt\\""'
    cases = [
        harness.Case("windows_10", "win10", line, records=True),
        harness.Case("windows_xp", "winxp64", line, records=True),
        harness.Case("verbatim", "win10", line.replace("quorvin.exe", "quorvin.exe /verbatim", 1),
                     records=True),
        harness.Case("unicode", "win10", "quorvin.exe echo_args.exe C:\\\u0414\u0430\u043d\u043d"
                     "\u044b\u0435\\\u043e\u0442\u0447\u0451\u0442.txt", records=True),
        harness.Case("wait", "win10", "quorvin.exe /wait sleeper.exe 500 7 demo.effect",
                     effect="demo.effect"),
        harness.Case("inline", "win10", 'quorvin.exe /inline talker out "\\"from the raised '
                     'program, \u65e5\u672c\\"" folder exit 5', stdout="pipe"),
        harness.Case("missing_file", "win10", "quorvin.exe no_such_program.exe /x"),
    ]
    print("Starting quorvin.exe under Wine (the first start of a Wine prefix takes a while)...")
    results = harness.run_cases(build_dir, cases)
    for case in cases:
        result = results[case.name]
        print()
        print(f"Windows version reported to quorvin.exe: {case.version}")
        print(f"  command line:        {case.command_line}")
        output = (result.out + result.err).decode("utf-8", "replace").strip() or "none"
        if case.name == "inline":
            print(f"  quorvin exit status: {result.status}; quorvin's standard output, a pipe,"
                  f" got the program's:")
            print("    " + "\n    ".join(output.splitlines()))
        else:
            print(f"  quorvin exit status: {result.status}, output: {output}")
        for request in result.requests:
            print(f"  the shell was asked: verb {show(request.verb)}, file {show(request.file)},")
            print(f"                       parameters {show(request.parameters)},"
                  f" directory {show(request.directory)}, show {request.show}")
        if result.launch:
            print(f"  echo_args.exe got:   {result.launch.wide_command_line}")
            for number, argument in enumerate(result.launch.arguments, 1):
                print(f"    argv[{number}] = {argument}")
        elif result.effect_at_exit is not None:
            print(f"  sleeper.exe had ended when quorvin did: {result.effect_at_exit}")
        elif case.name != "inline":
            print("  nothing was started")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
