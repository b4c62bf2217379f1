"""End-to-end suite: the real quorvin.exe (64-bit or 32-bit) under Wine,
started with exact raw command lines as several Windows versions.

Every case is judged by independent witnesses: the request that Wine's shell
received, what the started program was given, and quorvin's own exit status
and output. The hand-written cases run as every version below; a generated
set of random argument vectors (fixed seed, so a failure can be replayed)
checks that whatever the arguments, the started program's parameter line is
their plain join.

usage: e2e_test.py BUILD_DIR [--seed N] [--generated N]
"""

import argparse
import collections
import pathlib
import random
import re
import sys

import harness
from harness import Case

# Versions Wine reports, with their major version numbers.
MAJOR_VERSIONS = {"winxp": 5, "winxp64": 5, "win2003": 5, "vista": 6, "win7": 6, "win10": 10}
# The versions that a 64-bit and a 32-bit Windows had; the suite runs as each
# of those of the executable it tests.
VERSIONS_64 = ["winxp64", "win2003", "vista", "win7", "win10"]
VERSIONS_32 = ["winxp", "vista", "win7", "win10"]
SHOW_NORMAL = 1
USAGE = b"usage: quorvin file [argument ...]\r\n"
LIMIT = 1023


def too_long(needed):
    return (b"quorvin: the arguments need a parameter line of %d characters; "
            b"the limit is 1023\r\n" % needed)


def versions_for(build_dir):
    """The versions to run the build's quorvin.exe as, oldest first."""
    is_64_bit = harness.is_64_bit(pathlib.Path(build_dir) / "quorvin.exe")
    return VERSIONS_64 if is_64_bit else VERSIONS_32


def unspellable(code_page):
    return (b"quorvin: the command line holds characters that code page %d cannot represent "
            b"exactly; nothing was started\r\n" % code_page)


def join(arguments):
    return b"".join(b" " + argument for argument in arguments)


# Files in the working folder that cases refer to.
FILES = {"a1.txt": b"", "a2.txt": b"", "b.txt": b""}
SPACED_PROGRAM = "My Tools/echo args.exe"

# (name, command line after "quorvin.exe ", file, arguments after the file,
#  what the started program's argv[1:] must be, or None when nothing starts)
LAUNCHES = [
    ("plain", b"echo_args.exe C:\\notes.txt",
     b"echo_args.exe", [b"C:\\notes.txt"], [b"C:\\notes.txt"]),
    ("file_only", b"echo_args.exe", b"echo_args.exe", [], []),
    ("quoted_file_with_blanks", b'"My Tools\\echo args.exe" x',
     b"My Tools\\echo args.exe", [b"x"], [b"x"]),
    ("quoted_arguments_not_requoted", b'echo_args.exe "a b" "C:\\My Notes\\a.txt"',
     b"echo_args.exe", [b"a b", b"C:\\My Notes\\a.txt"], [b"a", b"b", b"C:\\My", b"Notes\\a.txt"]),
    ("escaped_quotes_reach_the_program", b'echo_args.exe "\\"C:\\My Notes\\a.txt\\""',
     b"echo_args.exe", [b'"C:\\My Notes\\a.txt"'], [b"C:\\My Notes\\a.txt"]),
    ("wildcards_with_matching_files", b"echo_args.exe *.txt a?.txt",
     b"echo_args.exe", [b"*.txt", b"a?.txt"], [b"*.txt", b"a?.txt"]),
    ("no_such_file", b"no_such_program.exe a", b"no_such_program.exe", [b"a"],
     b"the file was not found"),
    ("empty_file_argument", b'"" a', b"", [b"a"], None),
    ("empty_arguments", b'echo_args.exe "" x ""', b"echo_args.exe", [b"", b"x", b""], [b"x"]),
    ("percent_signs", b"echo_args.exe %PATH% %s%n 100%",
     b"echo_args.exe", [b"%PATH%", b"%s%n", b"100%"], [b"%PATH%", b"%s%n", b"100%"]),
    ("literal_double_quotes", b'echo_args.exe say\\"hi\\" "in ""quotes"""',
     b"echo_args.exe", [b'say"hi"', b'in "quotes"'], [b"sayhi", b"in", b"quotes"]),
    ("runs_of_backslashes", b'echo_args.exe a\\\\b c\\\\\\\\"d e" f\\\\\\"g \\\\',
     b"echo_args.exe", [b"a\\\\b", b"c\\\\d e", b'f\\"g', b"\\\\"],
     [b"a\\\\b", b"c\\\\d", b"e", b'f"g', b"\\\\"]),
    ("tabs", b'echo_args.exe "a\tb"\tc', b"echo_args.exe", [b"a\tb", b"c"], [b"a", b"b", b"c"]),
    ("outside_ascii", b'echo_args.exe \xe9t\xe9 "na\xefve caf\xe9"',
     b"echo_args.exe", [b"\xe9t\xe9", b"na\xefve caf\xe9"], [b"\xe9t\xe9", b"na\xefve", b"caf\xe9"]),
    ("trailing_blanks", b"echo_args.exe a   ", b"echo_args.exe", [b"a"], [b"a"]),
    ("full_line_one_argument", b"echo_args.exe " + b"x" * 1022,
     b"echo_args.exe", [b"x" * 1022], [b"x" * 1022]),
    ("full_line_empty_arguments", b"echo_args.exe" + b' ""' * 1023,
     b"echo_args.exe", [b""] * 1023, []),
]

# Only where the verb is "runas": Wine would "open" a text file in its
# notepad, a window that nobody closes.
RUNAS_LAUNCHES = [
    ("document_without_the_verb", b"a1.txt x", b"a1.txt", [b"x"],
     b"no program is associated with the file for this verb"),
]

# Command lines that ask for help: printed, and nothing started.
HELP_REQUESTS = [
    ("help_slash", b"quorvin.exe /?"),
    ("help_dash", b"quorvin.exe -? echo_args.exe"),
]

# Run in a second session whose ANSI code page is 932 (Japanese): a lead byte
# travels with the byte after it, even when that byte is a backslash (0x5c)
# right before a quote.
DOUBLE_BYTE_LOCALE = "ja_JP.UTF-8"
DOUBLE_BYTE_LAUNCHES = [
    ("double_byte_backslash_before_quote", b'echo_args.exe "\x95\x5c" x \x83\x5c"y z"',
     b"echo_args.exe", [b"\x95\x5c", b"x", b"\x83\x5cy z"],
     [b"\x95\x5c", b"x", b"\x83\x5cy", b"z"]),
    # In code page 1252 the 0x5c would escape the quote, and the file would be
    # another one.
    ("double_byte_file", b'"\x83\x5c" a', b"\x83\x5c", [b"a"], b"the file was not found"),
]

# Unicode command lines, passed as a Unicode caller would (CreateProcessW),
# in a session of each code page. A launch is the narrow one of today, byte
# for byte; a character without an exact counterpart in the code page (which
# Windows would otherwise replace by a look-alike or '?') is refused. The
# program's own name may hold anything.
# (name, whole command line, file, arguments, started argv[1:]) or, for a
# refusal, (name, whole command line)
UNSPELLABLE_FOLDER = '"C:\\\u4e00\u0100\\quorvin.exe"'
CODE_PAGES = {
    1252: ("en_US.UTF-8", [
        ("representable_accents", "quorvin.exe echo_args.exe caf\u00e9",
         b"echo_args.exe", [b"caf\xe9"], [b"caf\xe9"]),
        ("program_name_outside_the_code_page", UNSPELLABLE_FOLDER + " echo_args.exe \u00e9t\u00e9",
         b"echo_args.exe", [b"\xe9t\xe9"], [b"\xe9t\xe9"]),
    ], [
        ("fullwidth_quote", "quorvin.exe echo_args.exe a\uff02b"),
        ("division_slash_switch", "quorvin.exe echo_args.exe \u2215quiet"),
        ("fullwidth_backslash", "quorvin.exe echo_args.exe C:\uff3cx"),
        ("macron", "quorvin.exe echo_args.exe \u0100dmin"),
        ("ideograph_becomes_question_mark", "quorvin.exe echo_args.exe \u4e00"),
        ("fullwidth_quote_in_the_file", "quorvin.exe a\uff02b.exe x"),
        ("lone_surrogate", "quorvin.exe echo_args.exe a\ud800b"),
        ("after_an_unspellable_program_name", UNSPELLABLE_FOLDER + " echo_args.exe \u4e00"),
    ]),
    932: ("ja_JP.UTF-8", [
        ("double_byte_text", "quorvin.exe echo_args.exe \u65e5\u672c \uff02",
         b"echo_args.exe", [b"\x93\xfa\x96{", b"\xfaW"], [b"\x93\xfa\x96{", b"\xfaW"]),
        ("program_name_outside_the_code_page", UNSPELLABLE_FOLDER + " echo_args.exe \u65e5",
         b"echo_args.exe", [b"\x93\xfa"], [b"\x93\xfa"]),
    ], [
        ("yen_sign_becomes_backslash", "quorvin.exe echo_args.exe C:\u00a5x"),
        ("accent_dropped", "quorvin.exe echo_args.exe caf\u00e9"),
    ]),
}

# (name, whole command line, what quorvin must say on standard error)
REFUSALS = [
    ("no_file", b"quorvin.exe", USAGE),
    ("no_file_trailing_blanks", b"quorvin.exe   ", USAGE),
    ("empty_command_line", b"", USAGE),
    ("overlong_one_argument", b"quorvin.exe echo_args.exe " + b"x" * 1023, too_long(1024)),
    ("overlong_empty_arguments", b"quorvin.exe echo_args.exe" + b' ""' * 1024, too_long(1024)),
    ("overlong_by_far", b"quorvin.exe echo_args.exe " + b"y" * 3000 + b" z", too_long(3003)),
]


def quote_argument(argument):
    """Quotes one argument so that the runtime's splitting gives it back."""
    if argument and not any(c in argument for c in b' \t\n\v"'):
        return argument
    out, backslashes = bytearray(b'"'), 0
    for c in argument:
        if c == ord("\\"):
            backslashes += 1
            continue
        if c == ord('"'):
            out += b"\\" * (2 * backslashes + 1) + b'"'
        else:
            out += b"\\" * backslashes + bytes([c])
        backslashes = 0
    out += b"\\" * (2 * backslashes) + b'"'
    return bytes(out)


def generated_arguments(rng):
    alphabet = (b"abcXYZ019-_/.:=,;" + b" \t\"\\%*?^&|<>()!'" + bytes(range(0xA0, 0x100)))
    arguments = []
    for _ in range(rng.randrange(0, 9)):
        length = rng.choice([0, 1, 2, 5, 12, 40, rng.randrange(100, 700)])
        arguments.append(bytes(rng.choice(alphabet) for _ in range(length)))
    return arguments


def launched_parameter_line(command_line):
    """What follows the program's own (quoted) name in its command line."""
    if command_line.startswith(b'"'):
        rest = command_line[command_line.index(b'"', 1) + 1:]
    else:
        rest = command_line[len(command_line.split(b" ", 1)[0]):]
    return rest[1:] if rest.startswith(b" ") else rest


def not_started(file, verb, reason):
    """The pattern of quorvin's message when the shell could not start `file`."""
    return re.compile(rb'quorvin: the shell did not start "%s" with the verb "%s": %s\r\n\Z'
                      % (re.escape(file), verb, re.escape(reason) if reason else rb"[^\r\n]+"))


def check_launch(result, version, file, parameters, started):
    """Problems with a case in which quorvin must hand one request to the shell.

    `started`: the started program's argv[1:], True for any, or, when the
    shell cannot start the file, None or the reason that quorvin must give.
    """
    problems = []
    verb = b"runas" if MAJOR_VERSIONS[version] >= 6 else b"open"
    if started is None or isinstance(started, bytes):
        if result.status != 1:
            problems.append(f"exit status {result.status}")
        if result.out or not not_started(file, verb, started).match(result.err):
            problems.append(f"output {result.out!r} {result.err!r}")
    else:
        if result.status != 0:
            problems.append(f"exit status {result.status}")
        if result.out or result.err:
            problems.append(f"output {result.out!r} {result.err!r}")
    if len(result.shell_calls) != 1:
        return problems + [f"{len(result.shell_calls)} shell calls"]
    call = result.shell_calls[0]
    seen = (call.owner, call.verb, call.file, call.directory, call.show)
    if seen != ("0" * len(call.owner), verb, file, None, SHOW_NORMAL):
        problems.append(f"shell call {seen}")
    # Wine cuts long strings in its trace: a cut one must be a prefix.
    if "parameters" in call.truncated:
        if not parameters.startswith(call.parameters):
            problems.append(f"traced parameters {call.parameters!r}")
    elif call.parameters != parameters:
        problems.append(f"traced parameters {call.parameters!r}")
    if started is None or isinstance(started, bytes):
        if result.launch is not None:
            problems.append("something was started")
    elif result.launch is None:
        problems.append("nothing was started")
    else:
        line = launched_parameter_line(result.launch.command_line)
        if line != parameters:
            problems.append(f"started program's parameter line {line!r}")
        if started is not True and result.launch.arguments != started:
            problems.append(f"started program's arguments {result.launch.arguments!r}")
    return problems


def check_refusal(result, message):
    problems = []
    if result.status != 2:
        problems.append(f"exit status {result.status}")
    if result.out != b"" or result.err != message:
        problems.append(f"output {result.out!r} {result.err!r}")
    if result.shell_calls:
        problems.append(f"shell calls {result.shell_calls}")
    if result.launch is not None:
        problems.append("something was started")
    return problems


def check_help(result, version):
    problems = []
    if result.status != 0:
        problems.append(f"exit status {result.status}")
    ending = b"\r\nquorvin %s\r\n" % version.encode()
    if (not result.out.startswith(USAGE) or not result.out.endswith(ending)
            or b"\r\nExit status: 0 " not in result.out or result.err):
        problems.append(f"output {result.out!r} {result.err!r}")
    if result.shell_calls or result.launch is not None:
        problems.append("something was started")
    return problems


def built_version(build_dir):
    header = (pathlib.Path(build_dir) / "quorvin_version.h").read_text()
    return re.search(r'QUORVIN_VERSION_TEXT "([^"]+)"', header).group(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--seed", type=int, default=20261214)
    parser.add_argument("--generated", type=int, default=150)
    options = parser.parse_args()
    harness.skip_unless_wine_runs(options.build_dir)
    versions = versions_for(options.build_dir)
    # Checks that do not depend on the verb run as the oldest and the newest.
    ends = [versions[0], versions[-1]]

    cases, checks = [], {}
    double_byte_cases = []

    def add_launches(table, versions, into):
        for version in versions:
            for name, tail, file, arguments, started in table:
                case = Case(f"{version}-{name}", version, b"quorvin.exe " + tail)
                into.append(case)
                checks[case.name] = (check_launch, version, file, join(arguments), started)

    add_launches(LAUNCHES, versions, cases)
    add_launches(RUNAS_LAUNCHES, [v for v in versions if MAJOR_VERSIONS[v] >= 6], cases)
    for version in versions:
        for name, command_line in HELP_REQUESTS:
            case = Case(f"{version}-{name}", version, command_line)
            cases.append(case)
            checks[case.name] = (check_help, built_version(options.build_dir))
    add_launches(DOUBLE_BYTE_LAUNCHES, ends, double_byte_cases)
    code_page_cases = {}
    for code_page, (_, launches, refusals) in CODE_PAGES.items():
        into = code_page_cases[code_page] = []
        for version in ends:
            for name, command_line, file, arguments, started in launches:
                case = Case(f"{version}-cp{code_page}-{name}", version, command_line)
                into.append(case)
                checks[case.name] = (check_launch, version, file, join(arguments), started)
            for name, command_line in refusals:
                case = Case(f"{version}-cp{code_page}-{name}", version, command_line)
                into.append(case)
                checks[case.name] = (check_refusal, unspellable(code_page))
    for version in versions:
        for name, command_line, message in REFUSALS:
            case = Case(f"{version}-{name}", version, command_line)
            cases.append(case)
            checks[case.name] = (check_refusal, message)

    rng = random.Random(options.seed)
    for number in range(options.generated):
        version = rng.choice(versions)
        arguments = generated_arguments(rng)
        command_line = b" ".join([b"quorvin.exe", b"echo_args.exe"]
                                 + [quote_argument(a) for a in arguments])
        case = Case(f"generated{number:04d}-{version}", version, command_line)
        cases.append(case)
        parameters = join(arguments)
        if len(parameters) > LIMIT:
            checks[case.name] = (check_refusal, too_long(len(parameters)))
        else:
            # The program's own splitting of an unquoted line is not what is
            # under test here: its parameter line is.
            checks[case.name] = (check_launch, version, b"echo_args.exe", parameters, True)

    files = dict(FILES)
    files[SPACED_PROGRAM] = (pathlib.Path(options.build_dir) / "echo_args.exe").read_bytes()
    results = harness.run_cases(options.build_dir, cases, files=files)
    results.update(harness.run_cases(options.build_dir, double_byte_cases,
                                     locale=DOUBLE_BYTE_LOCALE))
    cases += double_byte_cases
    for code_page, (locale, _, _) in CODE_PAGES.items():
        results.update(harness.run_cases(options.build_dir, code_page_cases[code_page],
                                         locale=locale))
        cases += code_page_cases[code_page]

    passed, failed = collections.Counter(), 0
    for case in cases:
        check, *expected = checks[case.name]
        problems = check(results[case.name], *expected)
        if problems:
            failed += 1
            print(f"FAIL {case.name} {case.command_line[:200]!r}: " + "; ".join(problems))
        else:
            passed[case.version] += 1
    generated_refused = sum(1 for c in cases if c.name.startswith("generated")
                            and checks[c.name][0] is check_refusal)
    print("passed per version: " + ", ".join(f"{v} {passed[v]}" for v in versions))
    print(f"generated cases: {options.generated} (seed {options.seed}), "
          f"{generated_refused} of them over the limit")
    print(f"{sum(passed.values())} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
