"""End-to-end suite: the real quorvin.exe (64-bit or 32-bit) under Wine,
started with exact raw command lines as several Windows versions.

Every case is judged by independent witnesses: the request that Wine's shell
received, what the started program was given, and quorvin's own exit status
and output. Under Wine, quorvin.exe runs in UTF-8, as its manifest asks, so
what the started program received is compared as Unicode text, whatever the
caller's code page. Its twin without that manifest (quorvin_ansi.exe) shows
the code page guard at work, as on Windows before 10 version 1903.

The hand-written cases run as every version below; a generated set of random
argument vectors (fixed seed, so a failure can be replayed) checks that
whatever the arguments, the started program's parameter line is their plain
join.

With --native the suite runs as on Windows itself (which is the only way it
runs there): once, as the version the system reports, judged by the started
program's record, quorvin's exit status and its output alone. Cases that need
a caller in another code page than the system's, or quorvin.exe in UTF-8 where
Windows does not give it that, are skipped, each with its reason.

usage: e2e_test.py BUILD_DIR [--seed N] [--generated N] [--native]
"""

import argparse
import codecs
import collections
import dataclasses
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
# What every launch asks of the shell: no asynchronous end, no message box;
# and with /wait and /inline the process back.
LAUNCH_MASK = 0x100 | 0x400
WAIT_MASK = LAUNCH_MASK | 0x40
SHOW_HIDDEN = 0
USAGE = b"usage: quorvin [/wait | /inline [/env]] [/verbatim] file [argument ...]\r\n"
TOO_LONG = b"quorvin: a path is too long; nothing was started\r\n"
DECLINED = b"the request for administrator rights was declined"
LIMIT = 1023
TWIN = harness.TWIN


def too_long(needed):
    return (b"quorvin: the arguments need a parameter line of %d bytes; "
            b"the limit is 1023\r\n" % needed)


def unspellable(code_page):
    return (b"quorvin: the command line holds characters that code page %d cannot represent "
            b"exactly; nothing was started\r\n" % code_page)


def altered(code_page):
    """The same refusal: the characters are in quorvin's own path then."""
    return unspellable(code_page)


def versions_for(build_dir):
    """The versions to run the build's quorvin.exe as, oldest first."""
    is_64_bit = harness.is_64_bit(pathlib.Path(build_dir) / "quorvin.exe")
    return VERSIONS_64 if is_64_bit else VERSIONS_32


def verb_of(version, result=None):
    """The verb for `version`; in native mode, for the system's own."""
    if result is not None and result.system_major is not None:
        return "runas" if result.system_major >= 6 else "open"
    return "runas" if MAJOR_VERSIONS[version] >= 6 else "open"


# Windows reads the five bytes that code page 1252 leaves undefined as the
# control characters of the same numbers; Python's codec does not.
codecs.register_error("windows_1252_gaps", lambda e: (chr(e.object[e.start]), e.start + 1))


def codec(code_page):
    """Python's name for a Windows code page."""
    return "utf-8" if code_page == harness.UTF8 else f"cp{code_page}"


def text(value, code_page):
    """Text given as bytes in `code_page`, or as str, as str."""
    if isinstance(value, str):
        return value
    return value.decode(codec(code_page),
                        "windows_1252_gaps" if code_page == 1252 else "strict")


def spells(value, code_page):
    """Whether `code_page` has every character of the text `value`."""
    try:
        value.encode(codec(code_page))
        return True
    except UnicodeEncodeError:
        return False


def join(arguments):
    """The parameter line of `arguments`, bytes or str alike."""
    blank = " " if arguments and isinstance(arguments[0], str) else b" "
    return (blank[:0]).join(blank + argument for argument in arguments)


# Files in the working folder that cases refer to.
FILES = {"a1.txt": b"", "a2.txt": b"", "b.txt": b""}
SPACED_PROGRAM = "echo args.exe"

# (name, command line after "quorvin.exe ", file, arguments after the file,
#  what the started program's argv[1:] must be, or None when nothing starts)
LAUNCHES = [
    ("plain", b"echo_args.exe C:\\notes.txt",
     b"echo_args.exe", [b"C:\\notes.txt"], [b"C:\\notes.txt"]),
    ("file_only", b"echo_args.exe", b"echo_args.exe", [], []),
    ("quoted_file_with_blanks", b'"echo args.exe" x', b"echo args.exe", [b"x"], [b"x"]),
    ("quoted_arguments_not_requoted", b'echo_args.exe "a b" "C:\\My Notes\\a.txt"',
     b"echo_args.exe", [b"a b", b"C:\\My Notes\\a.txt"], [b"a", b"b", b"C:\\My", b"Notes\\a.txt"]),
    ("escaped_quotes_reach_the_program", b'echo_args.exe "\\"C:\\My Notes\\a.txt\\""',
     b"echo_args.exe", [b'"C:\\My Notes\\a.txt"'], [b"C:\\My Notes\\a.txt"]),
    # A folder that ends in a backslash, as one argument of the started
    # program: the README's form.
    ("folder_with_a_trailing_backslash", b'echo_args.exe "\\"C:\\My Dir\\\\\\\\\\""',
     b"echo_args.exe", [b'"C:\\My Dir\\\\"'], [b"C:\\My Dir\\"]),
    ("wildcards_with_matching_files", b"echo_args.exe *.txt a?.txt",
     b"echo_args.exe", [b"*.txt", b"a?.txt"], [b"*.txt", b"a?.txt"]),
    ("no_such_file", b"no_such_program.exe a", b"no_such_program.exe", [b"a"],
     b"the file was not found"),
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
    ("wait_as_a_later_argument", b"echo_args.exe /wait x", b"echo_args.exe", [b"/wait", b"x"],
     [b"/wait", b"x"]),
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
    ("help_after_wait", b"quorvin.exe /wait /?"),
    ("help_after_inline", b"quorvin.exe /INLINE -? x"),
]

# (name, whole command line, what quorvin must say on standard error)
REFUSALS = [
    ("no_file", b"quorvin.exe", USAGE),
    ("no_file_trailing_blanks", b"quorvin.exe   ", USAGE),
    ("empty_file", b'quorvin.exe "" a', USAGE),
    ("overlong_one_argument", b"quorvin.exe echo_args.exe " + b"x" * 1023, too_long(1024)),
    ("overlong_empty_arguments", b"quorvin.exe echo_args.exe" + b' ""' * 1024, too_long(1024)),
    ("overlong_by_far", b"quorvin.exe echo_args.exe " + b"y" * 3000 + b" z", too_long(3003)),
    # The shell's own functions take no longer name; Wine's crashed on it.
    ("overlong_name", b"quorvin.exe " + b"n" * 1000 + b" x", TOO_LONG),
    ("name_of_260", b"quorvin.exe C:\\" + b"n" * 253 + b".exe", TOO_LONG),
]
# A runtime may give an empty vector for it; there is no name to put an
# option after.
EMPTY_COMMAND_LINE = ("empty_command_line", b"", USAGE)

# Every refusal is tried bare and behind each option, which must not let it
# through; the options in other letter cases, as users may type them.
OPTIONS = (("", ""), ("wait-", "/WAIT"), ("inline-", "/Inline"))


def behind(option, command_line):
    """`command_line` with `option` after the program's own name."""
    if not option:
        return command_line
    blank, quote = (" ", '"') if isinstance(command_line, str) else (b" ", b'"')
    if command_line.startswith(quote):
        end = command_line.index(quote, 1) + 1
    else:
        end = len(command_line.split(blank, 1)[0])
    return command_line[:end] + blank + (option if blank == " " else option.encode()) \
        + command_line[end:]


# /wait, on the oldest and the newest version. sleeper.exe sleeps, leaves
# its file and exits with the status it is given.
# (name, option, milliseconds, status)
WAITS = [
    ("wait_status_0", "/wait", 300, 0),
    ("wait_status_7", "/WAIT", 300, 7),
    ("wait_status_255", "/Wait", 300, 255),
    ("wait_status_of_a_crash", "/wait", 300, 3221225477),
    ("wait_msiexec_restart_needed", "/wait", 300, 3010),
]
# Without /wait, quorvin ends while the program sleeps.
SLOW_PROGRAM_MS = 3000
# /wait through to echo_args.exe, which records what the request carried.
WAIT_LAUNCHES = [
    ("wait_records_the_arguments", "quorvin.exe /wait echo_args.exe \"a b\" \u65e5\u672c",
     "echo_args.exe", ["a b", "\u65e5\u672c"], ["a", "b", "\u65e5\u672c"]),
]
WAIT_NOT_STARTED = [
    ("wait_no_such_file", "quorvin.exe /wait no_such_program.exe a", "no_such_program.exe",
     ["a"], b"the file was not found"),
]

# /inline, on the oldest and the newest version, in a session whose locale
# lets Wine map a folder outside ASCII. The program's output reaches
# quorvin's own standard output and error, which run_raw keeps, in files or
# through pipes; {work} stands for the working folder, where quorvin.exe is.
INLINE_LOCALE = "C.UTF-8"
INPUT = b"line one\r\n\xc3\xbc\xe6\x97\xa5 two\r\n"
INLINE_FILES = {
    "input.txt": INPUT,
    "run.bat": b"@echo batch %1\r\n@exit /b 4\r\n",
    "pe1.cmd": b"@echo pe1 %1\r\n@exit /b 3\r\n",
    "Donn\u00e9es/\u5de5\u5177/placeholder": b"",
    "elsewhere/placeholder": b"",
}
# Programs of one name in three folders: the current one, PATH, and
# quorvin's own, where the search must never look.
PICKS = ("pick.exe", "here/pick.exe", "on_path/pick.exe", "on_path/talker.exe")
# talker.exe under other names: by PATHEXT's extensions, and one found only
# beside quorvin.
TALKERS = ("pe2.com", "qt.v2.exe", "lonely.exe")
# A planted one beside quorvin, and sleeper.exe of the same name on PATH:
# only the latter ends with the status it is given.
PLANTED = "planted.exe"


# What quorvin says of a bare name found only beside it.
LONELY = (b'quorvin: "lonely" is only beside quorvin.exe, which is never searched; give its '
          b'full path\r\n')


@dataclasses.dataclass
class Inline:
    name: str
    tail: str  # what follows "quorvin.exe /inline "
    program: str | None  # below {work}; None when nothing may start
    parameters: str = ""  # the program's parameter line
    folder: str | None = None
    stdin: str = "-"
    stdout: str = "file"
    status: int = 0
    out: bytes | str = b""  # str: text in UTF-8, with {work}
    err: bytes = b""
    records: bool = False  # echo_args.exe, judged by its command line
    kill: bool = False  # quorvin is ended once its output holds something
    option: str = "/inline"


INLINE_CASES = [
    Inline("inline_output_and_error", 'talker out "\\"\u00fcn\u00ef \u65e5\u672c \U0001F600\\"" '
           'err "\\"\u043e\u0448\u0438\u0431\u043a\u0430\\""', "talker.exe",
           ' out "\u00fcn\u00ef \u65e5\u672c \U0001F600" err "\u043e\u0448\u0438\u0431\u043a\u0430"',
           out="\u00fcn\u00ef \u65e5\u672c \U0001F600\n", err="\u043e\u0448\u0438\u0431\u043a\u0430\n".encode()),
    Inline("inline_status_7", "talker exit 7", "talker.exe", " exit 7", status=7),
    Inline("inline_status_restart_needed", "talker exit 3010", "talker.exe", " exit 3010",
           status=3010),
    Inline("inline_status_of_a_crash", "talker exit 3221225477", "talker.exe",
           " exit 3221225477", status=3221225477),
    Inline("inline_pipe_in_and_out", "talker copy", "talker.exe", " copy", stdin="pipe:input.txt",
           stdout="pipe", out=INPUT),
    Inline("inline_file_in", "talker copy out end", "talker.exe", " copy out end",
           stdin="file:input.txt", out=INPUT + b"end\n"),
    # Judged by the relay line, which must say "-": Wine fills a missing
    # standard input from a hidden console that the program would wait on.
    Inline("inline_no_input", "talker out end", "talker.exe", " out end", stdin="none",
           out=b"end\n"),
    Inline("inline_folder_of_the_caller", "talker folder", "on_path\\talker.exe", " folder",
           folder="Donn\u00e9es\\\u5de5\u5177", out="{work}\\Donn\u00e9es\\\u5de5\u5177\n"),
    Inline("inline_arguments_as_with_wait",
           'echo_args.exe "a b" \\"q\\" "C:\\My Dir\\\\" %PATH% *.txt \u65e5\u672c',
           "echo_args.exe", ' a b "q" C:\\My Dir\\ %PATH% *.txt \u65e5\u672c', records=True),
    Inline("inline_current_folder_first", "pick self", "here\\pick.exe", " self", folder="here",
           out="{work}\\here\\pick.exe\n"),
    Inline("inline_then_path_not_its_own_folder", "pick self", "on_path\\pick.exe", " self",
           folder="elsewhere", out="{work}\\on_path\\pick.exe\n"),
    Inline("inline_batch_file", "run.bat x", "run.bat", " x", status=4, out=b"batch x\r\n"),
    Inline("inline_document", "a1.txt", None, status=1,
           err=b'quorvin: "a1.txt" is not a program; name its program after /wait\r\n'),
    Inline("inline_not_found", "no_such_program x", None, status=1,
           err=b'quorvin: "no_such_program" was not found in the current folder or on PATH\r\n'),
    # Found as cmd.exe finds them: the extensions of PATHEXT, in its case
    # (lower case under Wine).
    Inline("inline_script_by_its_name", "pe1 x", "pe1.cmd", " x", status=3, out=b"pe1 x\r\n"),
    Inline("inline_com_program", "pe2 out com", "pe2.com", " out com", out=b"com\n"),
    Inline("inline_dot_in_the_name", "qt.v2 out v2", "qt.v2.exe", " out v2", out=b"v2\n"),
    Inline("inline_folder", "elsewhere", None, status=1,
           err=b'quorvin: "elsewhere" is a folder, not a program\r\n'),
    Inline("inline_found_only_beside_quorvin", "lonely out x", None, folder="elsewhere", status=2,
           err=LONELY),
    # Its standard three, and no other handle of the caller's, the shell's
    # or the relay's.
    Inline("inline_only_the_standard_handles", "talker handles", "talker.exe", " handles",
           stdin="pipe:input.txt", out=b"handles checked\n"),
    Inline("inline_dash_option", "talker exit 6", "talker.exe", " exit 6", status=6,
           option="-INLINE"),
    # A time-out that ends quorvin ends the program and what it started,
    # which would otherwise write on after their sleeps; a child that left
    # the job is not ended.
    Inline("inline_caller_ended_ends_the_program",
           'talker spawn "sleep 2000 out late2" out early sleep 4000 out late', "talker.exe",
           ' spawn "sleep 2000 out late2" out early sleep 4000 out late', status=1,
           out=b"early\n", err=b"quorvin: the caller ended; the relay ended the program\r\n",
           kill=True, option="/inline /verbatim"),
    Inline("inline_caller_ended_leaves_a_child_that_left",
           'talker leave "sleep 2000 out free" sleep 6000 out late', "talker.exe",
           ' leave "sleep 2000 out free" sleep 6000 out late', status=1,
           out=b"left the job\nfree\n",
           err=b"quorvin: the caller ended; the relay ended the program\r\n", kill=True,
           option="/inline /verbatim"),
]

# A bare name, without /inline, from another folder than quorvin's: PATH's
# planted.exe (sleeper.exe, which ends with 7) and not the one beside quorvin
# (talker.exe, which ends with 2 on these arguments); one found only beside
# quorvin is refused.
# (name, option, file, arguments, status)
BESIDE_FOLDER = "elsewhere"
BESIDE_CASES = [
    ("bare_name_from_path_not_beside_quorvin", "", "planted", "0 7 x", 0),
    ("wait_bare_name_from_path_not_beside_quorvin", "/wait", "planted", "0 7 x", 7),
    ("found_only_beside_quorvin", "", "lonely", "out x", 2),
    ("wait_found_only_beside_quorvin", "-wait", "lonely", "out x", 2),
]

def check_beside(result, version, file, arguments, status, wait):
    """A bare name from another folder: the one on PATH, or a refusal."""
    if status == 2:
        return check_refusal(result, LONELY)
    return check_ended(result, status) + check_request(result, version, f"{result.work_folder}\\on_path\\{file}.exe",
                                    " " + arguments, wait)


# The relay started by its caller's id and creation time, here run_raw's,
# with an event of run_raw's: with the right time it starts the program;
# with another (the id now names another process) it touches nothing of
# that process's and starts nothing; a program that is not a full path
# would be the relay's folder's, and is refused. cmd.exe is where Windows
# and Wine both have it.
# (name, creation time, program, status, message)
CMD = b"C:\\windows\\system32\\cmd.exe"
RELAY_IDENTITIES = [
    ("relay_started_by_its_caller", b"{created}", CMD, 5, b""),
    ("relay_refuses_another_process", b"0 1", CMD, 1, b""),
    ("relay_refuses_a_relative_program", b"{created}", b"windows\\system32\\cmd.exe", 2,
     b"quorvin: <relay> is /inline's own; nothing was started\r\n"),
]


def check_relay_identity(result, status, message):
    return check_ended(result, status, err=message)


# /verbatim: what follows the file, exactly as typed (runs of blanks, tabs,
# quotes and doubled ones, backslashes, ^ and %, trailing blanks), reaches
# the program after its name as when its caller starts it with that text:
# echo_args.exe, started so by run_raw, is the witness. The shell puts one
# blank between the program and its parameters; /inline's relay, none.
# (name, the text after "echo_args.exe")
VERBATIM_TAILS = [
    ("blanks_quotes_backslashes", ' "a  b"  \\"q\\" C:\\x\\\\ "" ^& %PATH% *.txt \u65e5\u672c  '),
    ("cmd_quoting", ' /c ""C:\\R&D Tools\\run me.bat" arg1"'),
    ("tab_first", "\t/c\tx"),
    ("nothing", ""),
]
VERBATIM_MODES = (("", ""), ("wait-", "/wait "), ("inline-", "-INLINE "))


def after_the_name(command_line):
    """What follows a program's own name in its command line, as the C
    runtime ends that name (see command_line.h)."""
    quoted = False
    for i, c in enumerate(command_line):
        if c == '"':
            quoted = not quoted
        elif c in " \t" and not quoted:
            return command_line[i:]
    return ""


@dataclasses.dataclass
class Witness:
    """Another case's result, handed to a check in its place."""
    name: str


def check_started(result):
    """A witness: the program started, with nothing else to say."""
    return [] if result.launch is not None and result.status == 0 else ["nothing was started"]


def check_verbatim(result, version, tail, by_the_shell, wait, direct):
    """The program's text after its name, against the tail and against what
    the direct start of the same text gave it."""
    problems = check_ended(result, 0)
    if result.launch is None or direct.launch is None:
        return problems + ["nothing was started"]
    seen, wanted = after_the_name(result.launch.wide_command_line), after_the_name(
        direct.launch.wide_command_line)
    if by_the_shell and tail:
        seen = seen[1:] if seen.startswith(" ") else "(no blank from the shell)" + seen
    if wanted != tail or seen != wanted:
        problems.append(f"after the name: {seen!r}, directly {wanted!r}, typed {tail!r}")
    program = f"{result.work_folder}\\echo_args.exe"
    if by_the_shell:
        problems += check_request(result, version, program, tail, wait)
    else:
        problems += check_relay_request(result, version, result.work_folder, program, tail, False)
    return problems


# Callers of quorvin's own: cmd.exe, by its full path, runs a line or a
# batch file. "{folder}" is the working folder, where quorvin.exe is. The
# files they use: their bytes, or the build's program of that name.
CMD_CALLER = "C:\\windows\\system32\\cmd.exe"
CALLER_FILES = {
    "R&D Tools/run me.bat": b"@echo run me %1\r\n",
    # Written as without quorvin: cmd.exe's own ^ and quotes, then what
    # follows the program exactly as typed.
    "verbatim.bat": b'@"%~dp0quorvin.exe" /verbatim /inline C:\\windows\\system32\\cmd.exe '
                    b'/c ""%~dp0R^&D Tools\\run me.bat" arg1"\r\n'
                    b'@"%~dp0quorvin.exe" /verbatim /inline C:\\windows\\system32\\cmd.exe '
                    b'/c "echo one& echo two"\r\n@exit /b %errorlevel%\r\n',
    "tools/fix.exe": "talker.exe",
    "here2/tool.exe": "sleeper.exe",
    "setupdir/setup": "echo_args.exe",  # beside two siblings with extensions
    "setupdir/setup.com": "sleeper.exe",
    "setupdir/setup.exe": "sleeper.exe",
    "bareword": "talker.exe",  # beside quorvin, without an extension
    "\u041e\u0442\u0447\u0451\u0442\u044b/talk.exe": "talker.exe",
}
HERE_ONLY = (b'quorvin: "tool" is only in the current folder, which is not searched; write '
             b'.\\tool\r\n')
REPORTS_FOLDER = "\u041e\u0442\u0447\u0451\u0442\u044b"


@dataclasses.dataclass
class Called:
    """A case whose caller is cmd.exe (program CMD_CALLER), or quorvin.exe
    or its twin started by run_raw as ever, judged by what came back."""
    name: str
    command_line: bytes | str
    status: int
    out: bytes = b""
    err: bytes = b""  # "{verb}" stands for the verb of the version
    folder: str | None = None
    program: str = CMD_CALLER
    requested: str | None = None  # the file the shell was asked for, below {work}
    relayed: str | None = None  # the program in /inline's relay line, below {work}
    records: bool = False
    # A file that the case writes, and what it must hold the moment quorvin
    # has ended.
    reads: tuple[str, bytes] | None = None
    # Why the case cannot run on Windows itself, if it cannot.
    not_native: str | None = None


CALLED_CASES = [
    # A real batch file: /verbatim as the README writes it for cmd.exe, with
    # & escaped outside quotes and plain inside them.
    Called("batch_file_verbatim", b"C:\\windows\\system32\\cmd.exe /c verbatim.bat", 0,
           out=b"run me arg1\r\none\r\ntwo\r\n"),
    # From a caller without a console, what the program's own children
    # write reaches the caller's files (they share the console nobody sees),
    # there to be read the moment quorvin ends.
    Called("no_console_children_output",
           b'C:\\windows\\system32\\cmd.exe /c "quorvin.exe /inline C:\\windows\\system32\\cmd.exe '
           b'/c talker.exe out hello > h.txt"', 0, reads=("h.txt", b"hello\n")),
    Called("no_console_grandchild", b"quorvin.exe /inline C:\\windows\\system32\\cmd.exe /c talker.exe "
           b"out hello", 0, out=b"hello\n", program="quorvin.exe"),
    # A relative PATH item: the relay gets the full path.
    Called("relative_path_item",
           b'C:\\windows\\system32\\cmd.exe /c "set PATH=tools;%PATH%&& quorvin.exe /inline fix '
           b'out x"', 0, out=b"x\n", relayed="tools\\fix.exe"),
    # NoDefaultCurrentDirectoryInExePath: not searched by quorvin, so not
    # left to the shell, which would search it.
    Called("current_folder_left_out",
           b'C:\\windows\\system32\\cmd.exe /c "set NoDefaultCurrentDirectoryInExePath=1&& '
           b'{folder}\\quorvin.exe /wait tool 0 42 x"', 2, err=HERE_ONLY, folder="here2"),
    Called("current_folder_left_out_plain",
           b'C:\\windows\\system32\\cmd.exe /c "set NoDefaultCurrentDirectoryInExePath=1&& '
           b'{folder}\\quorvin.exe tool 0 42 x"', 2, err=HERE_ONLY, folder="here2"),
    Called("current_folder_searched",
           b'C:\\windows\\system32\\cmd.exe /c "{folder}\\quorvin.exe /wait tool 0 42 x"', 42,
           folder="here2", requested="here2\\tool.exe"),
    # Beside quorvin, whatever PATHEXT says, and without an extension.
    Called("beside_quorvin_whatever_pathext",
           b'C:\\windows\\system32\\cmd.exe /c "set PATHEXT=.COM&& {folder}\\quorvin.exe /wait '
           b'lonely out x"', 2, err=LONELY, folder="elsewhere"),
    Called("beside_quorvin_without_an_extension", b"quorvin.exe /wait bareword out x", 2,
           err=b'quorvin: "bareword" is only beside quorvin.exe, which is never searched; give its '
               b'full path\r\n', folder="elsewhere", program="quorvin.exe"),
    # A wildcard names no file: not looked for as one (as a pattern, it would
    # find quorvin.exe beside itself), and the shell answers for it.
    Called("wildcard_names_no_file", b"quorvin.exe q*", 1,
           err=b'quorvin: the shell did not start "q*" with the verb "{verb}": the file was not '
               b'found\r\n', folder="elsewhere", program="quorvin.exe"),
    Called("wildcard_names_no_file_wait", b"quorvin.exe /wait ab?", 1,
           err=b'quorvin: the shell did not start "ab?" with the verb "{verb}": the file was not '
               b'found\r\n', folder="elsewhere", program="quorvin.exe"),
    Called("wildcard_names_no_file_inline", b"quorvin.exe /inline *", 1,
           err=b'quorvin: "*" was not found in the current folder or on PATH\r\n',
           folder="elsewhere", program="quorvin.exe"),
    # A path to a file is that file, not a sibling with an extension.
    Called("path_to_a_file_is_that_file", b"quorvin.exe setupdir\\setup x", 0,
           program="quorvin.exe", requested="setupdir\\setup", records=True,
           not_native="Windows' shell has no program for a file without an extension; "
                      "Wine's starts it"),
    # Found in a folder that the ANSI code page cannot spell: the shell is
    # asked in Unicode.
    Called("twin_found_outside_its_code_page", "quorvin_ansi.exe /wait talk exit 7", 7,
           folder=REPORTS_FOLDER, program=TWIN, requested=REPORTS_FOLDER + "\\talk.exe"),
    Called("twin_inline_outside_its_code_page", "quorvin_ansi.exe /inline talk out ok", 0,
           out=b"ok\n", folder=REPORTS_FOLDER, program=TWIN, relayed=REPORTS_FOLDER + "\\talk.exe"),
    # The program's children: one that leaves the job is not ended with it
    # (left on its own, and when quorvin is ended); what the program leaves
    # running goes on after a normal end.
    Called("child_leaves_the_job",
           b'quorvin.exe /verbatim /inline talker leave "sleep 1500 out free"', 0,
           out=b"left the job\nfree\n", program="quorvin.exe"),
    Called("what_the_program_started_goes_on",
           b'quorvin.exe /verbatim /inline talker spawn "sleep 2000 out late" out early', 0,
           out=b"early\nlate\n", program="quorvin.exe"),
    # A relay ended from outside (here by the program itself) ends the
    # program with it, and is no success.
    Called("relay_ended_from_outside", b"quorvin.exe /inline talker end-parent 0", 1,
           err=b"quorvin: the relay ended without passing on a status\r\n", program="quorvin.exe"),
]


def check_called(result, version, case):
    err = case.err.replace(b"{verb}", verb_of(version, result).encode())
    problems = check_ended(result, case.status, case.out, err)
    if case.reads and result.read != case.reads[1]:
        problems.append(f"{case.reads[0]} held {result.read!r}")
    if case.records and result.launch is None:
        problems.append("nothing was started")
    if result.requests is None:
        return problems
    if case.requested is not None:
        request, more = _single_request(result)
        wanted = f"{result.work_folder}\\{case.requested}"
        if request is None or request.file != wanted:
            problems += more or [f"shell request for {request.file!r}, not {wanted!r}"]
    if case.relayed is not None:
        request, more = _single_request(result)
        line = _RELAY.match(request.parameters or "") if request else None
        wanted = f'"{result.work_folder}\\{case.relayed}"'
        if not line or wanted not in line.group(2):
            problems += more or [f"relay line {request.parameters!r}"]
    if case.status == 2 and result.requests:
        problems.append(f"shell requests {result.requests}")
    return problems


# A consent prompt answered no, played by a SHELL32 that declines every
# request: status 1223 and one line, in every mode.
# Under /inline the shell is asked for quorvin.exe itself, and names it.
DECLINED_CASES = [
    ("declined", "quorvin.exe talker.exe exit 3", "talker.exe"),
    ("declined_wait", "quorvin.exe /wait talker.exe exit 3", "talker.exe"),
    ("declined_inline", "quorvin.exe /inline talker exit 3", "quorvin.exe"),
    ("declined_verbatim_inline", "quorvin.exe /inline /verbatim talker exit 3", "quorvin.exe"),
]
# "open" (before Vista) asks for no rights: its request was cancelled.
CANCELLED = b"the request was cancelled"


def check_declined(result, version, file):
    problems = check_common(result)
    verb = verb_of(version, result)
    message = not_started(file.encode(), verb.encode(), DECLINED if verb == "runas" else CANCELLED)
    if result.status != 1223 or result.out or not message.match(result.err):
        problems.append(f"exit status {result.status}, output {result.out!r} {result.err!r}")
    if result.launch is not None:
        problems.append("something was started")
    return problems


def check_inline(result, version, case):
    """A run of /inline: the program's output and status, as quorvin passed
    them on, and the request for its raised copy."""
    problems = check_common(result)
    if result.status != case.status:
        problems.append(f"exit status {result.status}")
    out = case.out if isinstance(case.out, bytes) else \
        case.out.format(work=result.work_folder).encode()
    if result.out != out or result.err != case.err:
        problems.append(f"output {result.out!r} {result.err!r}")
    if case.program is None:
        if result.requests or result.launch is not None:
            problems.append("something was started")
        return problems
    folder = result.work_folder + (f"\\{case.folder}" if case.folder else "")
    program = f"{result.work_folder}\\{case.program}"
    problems += check_relay_request(result, version, folder, program, case.parameters,
                                    case.stdin == "none")
    if case.records:
        # Exactly as the caller gave it: the quoted program, then the line.
        if result.launch is None:
            problems.append("nothing was started")
        elif result.launch.wide_command_line != f'"{program}"{case.parameters}':
            problems.append(f"started program's command line {result.launch.wide_command_line!r}")
    return problems


# Unicode command lines, passed as a Unicode caller would (CreateProcessW).
# quorvin.exe runs in UTF-8 and hands every character on exactly.
# (name, whole command line, file, arguments, started argv[1:])
CJK_FITS = "\u65e5" * 340 + "ab"  # with its blank, 1023 bytes in UTF-8
UNICODE_LAUNCHES = [
    ("cyrillic_path", "quorvin.exe echo_args.exe \"C:\\\u0414\u0430\u043d\u043d\u044b\u0435\\"
     "\u043e\u0442\u0447\u0451\u0442.txt\"", "echo_args.exe",
     ["C:\\\u0414\u0430\u043d\u043d\u044b\u0435\\\u043e\u0442\u0447\u0451\u0442.txt"],
     ["C:\\\u0414\u0430\u043d\u043d\u044b\u0435\\\u043e\u0442\u0447\u0451\u0442.txt"]),
    ("cjk", "quorvin.exe echo_args.exe \u65e5\u672c\u8a9e \u4e2d\u6587", "echo_args.exe",
     ["\u65e5\u672c\u8a9e", "\u4e2d\u6587"], ["\u65e5\u672c\u8a9e", "\u4e2d\u6587"]),
    ("fullwidth_quote_stays_one", "quorvin.exe echo_args.exe a\uff02b", "echo_args.exe",
     ["a\uff02b"], ["a\uff02b"]),
    ("division_slash_is_no_switch", "quorvin.exe echo_args.exe \u2215quiet", "echo_args.exe",
     ["\u2215quiet"], ["\u2215quiet"]),
    ("yen_sign_is_no_backslash", "quorvin.exe echo_args.exe C:\u00a5x", "echo_args.exe",
     ["C:\u00a5x"], ["C:\u00a5x"]),
    ("outside_the_basic_plane", "quorvin.exe echo_args.exe \U0001F600 x\U00020000",
     "echo_args.exe", ["\U0001F600", "x\U00020000"], ["\U0001F600", "x\U00020000"]),
    ("a_file_outside_every_code_page", "quorvin.exe a\uff02b.exe x", "a\uff02b.exe", ["x"],
     b"the file was not found"),
    ("cjk_line_at_the_limit", "quorvin.exe echo_args.exe " + CJK_FITS, "echo_args.exe",
     [CJK_FITS], [CJK_FITS]),
    ("program_folder_outside_ascii",
     "\"C:\\Donn\u00e9es\\\u5de5\u5177\\quorvin.exe\" echo_args.exe \u00e9t\u00e9",
     "echo_args.exe", ["\u00e9t\u00e9"], ["\u00e9t\u00e9"]),
    ("look_alikes_in_the_program_folder", "\"C:\\a\uff02\u3000b\\quorvin.exe\" echo_args.exe x",
     "echo_args.exe", ["x"], ["x"]),
]
# (name, whole command line, message)
UNICODE_REFUSALS = [
    ("lone_surrogate", "quorvin.exe echo_args.exe a\ud800b", unspellable(harness.UTF8)),
    ("cjk_line_a_byte_over", "quorvin.exe echo_args.exe " + "\u65e5" * 341, too_long(1024)),
]

# The twin, in each code page: a launch is the narrow one of today, byte for
# byte; a character without an exact counterpart in the code page (which
# Windows would otherwise replace by a look-alike or '?') is refused. The
# program's own name may hold anything, unless its look-alikes move where the
# arguments begin.
UNSPELLABLE_FOLDER = '"C:\\\u4e00\u0100\\quorvin.exe"'
TWIN_CASES = {
    1252: ([
        ("representable_accents", "quorvin.exe echo_args.exe caf\u00e9",
         b"echo_args.exe", [b"caf\xe9"], [b"caf\xe9"]),
        ("program_name_outside_the_code_page", UNSPELLABLE_FOLDER + " echo_args.exe \u00e9t\u00e9",
         b"echo_args.exe", [b"\xe9t\xe9"], [b"\xe9t\xe9"]),
    ], [
        ("fullwidth_quote", "quorvin.exe echo_args.exe a\uff02b", unspellable(1252)),
        ("division_slash_switch", "quorvin.exe echo_args.exe \u2215quiet", unspellable(1252)),
        ("fullwidth_backslash", "quorvin.exe echo_args.exe C:\uff3cx", unspellable(1252)),
        ("macron", "quorvin.exe echo_args.exe \u0100dmin", unspellable(1252)),
        ("ideograph_becomes_question_mark", "quorvin.exe echo_args.exe \u4e00", unspellable(1252)),
        ("fullwidth_quote_in_the_file", "quorvin.exe a\uff02b.exe x", unspellable(1252)),
        ("lone_surrogate", "quorvin.exe echo_args.exe a\ud800b", unspellable(1252)),
        ("after_an_unspellable_program_name", UNSPELLABLE_FOLDER + " echo_args.exe \u4e00",
         unspellable(1252)),
        # Narrow, the name ends at the look-alike blank: "C:\a" b\quorvin.exe"
        ("look_alikes_move_the_arguments", "\"C:\\a\uff02\u3000b\\quorvin.exe\" echo_args.exe x",
         altered(1252)),
        ("look_alike_blank_moves_the_arguments", "C:\\a\u2002b\\quorvin.exe echo_args.exe x",
         altered(1252)),
    ]),
    932: ([
        ("double_byte_text", "quorvin.exe echo_args.exe \u65e5\u672c \uff02",
         b"echo_args.exe", [b"\x93\xfa\x96{", b"\xfaW"], [b"\x93\xfa\x96{", b"\xfaW"]),
        ("program_name_outside_the_code_page", UNSPELLABLE_FOLDER + " echo_args.exe \u65e5",
         b"echo_args.exe", [b"\x93\xfa"], [b"\x93\xfa"]),
    ], [
        ("yen_sign_becomes_backslash", "quorvin.exe echo_args.exe C:\u00a5x", unspellable(932)),
        ("accent_dropped", "quorvin.exe echo_args.exe caf\u00e9", unspellable(932)),
    ]),
}

# Narrow command lines from a caller in code page 932, for quorvin.exe and
# its twin alike: double-byte text reaches the started program unchanged,
# even where a character's second byte is 0x5c, a backslash in ASCII, right
# before a quote. Wine's runtime splits the Unicode command line, so it is
# Windows (see the README) that exercises the runtime's own lead-byte rule.
DOUBLE_BYTE_LOCALE = "ja_JP.UTF-8"
DOUBLE_BYTE_LAUNCHES = [
    ("double_byte_backslash_before_quote", b'echo_args.exe "\x95\x5c" x \x83\x5c"y z"',
     b"echo_args.exe", [b"\x95\x5c", b"x", b"\x83\x5cy z"],
     [b"\x95\x5c", b"x", b"\x83\x5cy", b"z"]),
    # In code page 1252 the 0x5c would escape the quote, and the file would be
    # another one.
    ("double_byte_file", b'"\x83\x5c" a', b"\x83\x5c", [b"a"], b"the file was not found"),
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
    if command_line.startswith('"'):
        rest = command_line[command_line.index('"', 1) + 1:]
    else:
        rest = command_line[len(command_line.split(" ", 1)[0]):]
    return rest[1:] if rest.startswith(" ") else rest


def not_started(file, verb, reason):
    """The pattern of quorvin's message when the shell could not start `file`."""
    return re.compile(rb'quorvin: the shell did not start "%s" with the verb "%s": %s\r\n\Z'
                      % (re.escape(file), verb, re.escape(reason) if reason else rb"[^\r\n]+"))


def _same(seen, expected, truncated):
    """Wine cuts long strings in its trace: a cut one must be a prefix."""
    return expected.startswith(seen) if truncated else seen == expected


def _single_request(result):
    """The one request that quorvin made of the shell, or a problem."""
    if len(result.requests) != 1:
        return None, [f"{len(result.requests)} shell requests"]
    request = result.requests[0]
    if request.owner != "0" * len(request.owner) or request.directory is not None:
        return None, [f"owner {request.owner}, folder {request.directory!r}"]
    return request, []


# The files of the working folder, the current folder of every launch: a
# bare name of one of them reaches the shell as its full path there.
PRESENT = set(harness.HELPERS) | {harness.TWIN, SPACED_PROGRAM} | set(FILES)


def requested_file(result, file):
    """The file that quorvin must hand the shell for `file`, a str."""
    return f"{result.work_folder}\\{file}" if file in PRESENT else file


def check_request(result, version, file, parameters, wait):
    """Problems with the one request that quorvin must make of the shell."""
    if result.requests is None:  # native mode: the shell's side is not seen
        return []
    request, problems = _single_request(result)
    if request is None:
        return problems
    seen = (request.verb, request.file, request.show, request.mask)
    if seen != (verb_of(version, result), requested_file(result, file), SHOW_NORMAL,
                WAIT_MASK if wait else LAUNCH_MASK):
        problems.append(f"shell request {seen}")
    if not _same(request.parameters, parameters, "parameters" in request.truncated):
        problems.append(f"requested parameters {request.parameters!r}")
    return problems


# The fields, the pipes' id and the secret (128 random bits each, in hex)
# among them.
_RELAY = re.compile(r"<relay> \d+ \d+ \d+ \d+ [0-9a-f]{32} [0-9a-f]{32} - (console|-|\d+) "
                    r"(?:console|-|\d+) "
                    r"(?:console|-|\d+) (.*)\Z", re.DOTALL)


def check_relay_request(result, version, folder, program, parameters, no_input):
    """Problems with /inline's request: quorvin's own copy, hidden, with the
    relay line (the handles' values and the process id are not known here)."""
    if result.requests is None:
        return []
    request, problems = _single_request(result)
    if request is None:
        return problems
    seen = (request.verb, request.file, request.show, request.mask)
    if seen != (verb_of(version, result), f"{result.work_folder}\\quorvin.exe", SHOW_HIDDEN,
                WAIT_MASK):
        problems.append(f"shell request {seen}")
    line = _RELAY.match(request.parameters or "")
    if (not line or (line.group(1) == "-") != no_input
            or not _same(line.group(2), f'"{folder}" "{program}"{parameters}',
                         "parameters" in request.truncated)):
        problems.append(f"relay line {request.parameters!r}")
    return problems


def check_common(result):
    """Problems that any case can show."""
    problems = []
    if result.stray is not None:
        problems.append(f"a program was started by this case or one before it: "
                        f"{result.stray.wide_command_line!r}")
    if result.manifest_complaints:
        problems.append(f"Wine on the manifest: {result.manifest_complaints}")
    return problems


def check_ended(result, status, out=b"", err=b""):
    """Problems that any case can show, and an end other than `status`
    with exactly `out` and `err`."""
    problems = check_common(result)
    if result.status != status or result.out != out or result.err != err:
        problems.append(f"exit status {result.status}, output {result.out!r} {result.err!r}")
    return problems


def check_launch(result, version, file, parameters, started, wait=False):
    """Problems with a case in which quorvin must hand one request to the shell.

    `file` and `parameters` are str, or bytes in the caller's code page.
    `started`: the started program's argv[1:], True for any, or, when the
    shell cannot start the file, None or the reason that quorvin must give.
    """
    problems = check_common(result)
    file_text, parameters_text = (text(file, result.caller_code_page),
                                  text(parameters, result.caller_code_page))
    fails = started is None or isinstance(started, bytes)
    if fails:
        if result.status != 1:
            problems.append(f"exit status {result.status}")
        message = not_started(file_text.encode(codec(result.code_page)),
                              verb_of(version, result).encode(), started)
        if result.out or not message.match(result.err):
            problems.append(f"output {result.out!r} {result.err!r}")
    else:
        if result.status != 0:
            problems.append(f"exit status {result.status}")
        if result.out or result.err:
            problems.append(f"output {result.out!r} {result.err!r}")
    problems += check_request(result, version, file_text, parameters_text, wait)
    if fails:
        if result.launch is not None:
            problems.append("something was started")
    elif result.launch is None:
        problems.append("nothing was started")
    else:
        line = launched_parameter_line(result.launch.wide_command_line)
        if line != parameters_text:
            problems.append(f"started program's parameter line {line!r}")
        # Its narrow line too, where its code page spells every character.
        narrow = text(result.launch.command_line, result.caller_code_page)
        if spells(parameters_text, result.caller_code_page) and not narrow.endswith(
                parameters_text):
            problems.append(f"started program's narrow line {result.launch.command_line!r}")
        if started is not True:
            wanted = [text(argument, result.caller_code_page) for argument in started]
            if result.launch.arguments != wanted:
                problems.append(f"started program's arguments {result.launch.arguments!r}")
    return problems


def check_refusal(result, message):
    problems = check_common(result)
    if result.status != 2:
        problems.append(f"exit status {result.status}")
    if result.out != b"" or result.err != message:
        problems.append(f"output {result.out!r} {result.err!r}")
    if result.requests:
        problems.append(f"shell requests {result.requests}")
    if result.launch is not None:
        problems.append("something was started")
    return problems


def check_help(result, version):
    problems = check_common(result)
    if result.status != 0:
        problems.append(f"exit status {result.status}")
    ending = b"\r\nquorvin %s\r\n" % version.encode()
    if (not result.out.startswith(USAGE) or not result.out.endswith(ending)
            or b"\r\nExit status: 0 " not in result.out or result.err):
        problems.append(f"output {result.out!r} {result.err!r}")
    if result.requests or result.launch is not None:
        problems.append("something was started")
    return problems


def check_wait(result, version, parameters, status):
    """/wait for sleeper.exe: its status, and quorvin ended after it did."""
    problems = check_common(result)
    if result.status != status:
        problems.append(f"exit status {result.status}")
    if result.out or result.err:
        problems.append(f"output {result.out!r} {result.err!r}")
    if result.effect_at_exit is not True:
        problems.append("quorvin ended before the program it waited for")
    return problems + check_request(result, version, "sleeper.exe", parameters, wait=True)


def check_no_wait(result, version, parameters):
    """Without /wait, quorvin ends while the slow program still runs."""
    problems = check_ended(result, 0)
    if result.effect_at_exit is not False:
        problems.append("quorvin waited for the program")
    if result.effect_later is not True:
        problems.append("the program never got to its end")
    return problems + check_request(result, version, "sleeper.exe", parameters, wait=False)


def built_version(build_dir):
    header = (pathlib.Path(build_dir) / "quorvin_version.h").read_text()
    return re.search(r'QUORVIN_VERSION_TEXT "([^"]+)"', header).group(1)


class Suite:
    """The cases of each session, and how each is judged. In native mode,
    cases that need what the system does not have are skipped instead."""

    def __init__(self, native=None):
        # native: None, or (quorvin.exe's code page, the system's code page).
        self.native = native
        # (locale, with the declining shell): [Case]
        self.sessions = collections.defaultdict(list)
        self.checks = {}
        self.skipped = []  # (name, reason)

    def why_not(self, locale, case):
        """Why the system cannot run `case` natively, or None."""
        quorvin, system = self.native
        command_line = case.command_line
        non_ascii = any((c if isinstance(c, int) else ord(c)) >= 0x80 for c in command_line)
        caller = harness.LOCALES[locale]
        if caller != system and (case.program == TWIN or
                                 (non_ascii and isinstance(command_line, bytes))):
            return f"needs a caller in code page {caller}; this system's is {system}"
        if case.program == "quorvin.exe" and non_ascii and quorvin != harness.UTF8:
            return ("needs quorvin.exe to run in UTF-8, which Windows gives it from 10 version "
                    f"1903 on; here it runs in code page {quorvin}")
        return None

    def add(self, locale, case, check, *expected, declining_shell=False, not_native=None):
        if case.name in self.checks:
            raise ValueError(f"two cases are named {case.name}")
        if self.native is not None:
            reason = self.why_not(locale, case) or not_native
            if declining_shell:
                reason = "needs Wine, to give quorvin.exe alone a SHELL32 that declines"
            if reason:
                self.skipped.append((case.name, reason))
                return
            locale = harness.NATIVE_LOCALE
        self.sessions[(locale, declining_shell)].append(case)
        self.checks[case.name] = (check, *expected)

    def add_refusals(self, locale, table, version, program="quorvin.exe", tag=""):
        """Each refusal of `table`, bare and behind each option."""
        for option_tag, option in OPTIONS:
            for name, line, message in table:
                self.add(locale, Case(f"{version}-{tag}{option_tag}{name}", version,
                                      behind(option, line), program),
                         check_refusal, message)

    def add_launches(self, locale, table, versions, program="quorvin.exe", tag=""):
        for version in versions:
            for name, tail, file, arguments, started in table:
                # A byte table holds what follows quorvin's name; a str one
                # whole Unicode command lines.
                line = b"quorvin.exe " + tail if isinstance(tail, bytes) else tail
                starts = not (started is None or isinstance(started, bytes))
                self.add(locale, Case(f"{version}-{tag}{name}", version, line, program,
                                      records=starts),
                         check_launch, version, file, join(arguments), started)


def build_suite(build_dir, seed, generated, native=False):
    # Natively the system's own version is the only one.
    versions = ["native"] if native else versions_for(build_dir)
    # Checks that do not depend on the verb run as the oldest and the newest.
    ends = sorted({versions[0], versions[-1]}, key=versions.index)
    main_locale = "en_US.UTF-8"
    suite = Suite(harness.native_code_pages() if native else None)

    suite.add_launches(main_locale, LAUNCHES, versions)
    # Natively the system is Windows 7 or later: Python runs on no older one.
    suite.add_launches(main_locale, RUNAS_LAUNCHES,
                       [v for v in versions if native or verb_of(v) == "runas"])
    for version in versions:
        for name, command_line in HELP_REQUESTS:
            suite.add(main_locale, Case(f"{version}-{name}", version, command_line), check_help,
                      built_version(build_dir))
        name, command_line, message = EMPTY_COMMAND_LINE
        suite.add(main_locale, Case(f"{version}-{name}", version, command_line), check_refusal,
                  message)
        suite.add_refusals(main_locale, REFUSALS, version)

    for version in ends:
        for name, option, milliseconds, status in WAITS:
            arguments = [str(milliseconds), str(status), f"{version}-{name}.effect"]
            line = f"quorvin.exe {option} sleeper.exe " + " ".join(arguments)
            suite.add(main_locale, Case(f"{version}-{name}", version, line,
                                        effect=arguments[-1]),
                      check_wait, version, join(arguments), status)
        arguments = [str(SLOW_PROGRAM_MS), "0", f"{version}-no_wait.effect"]
        suite.add(main_locale, Case(f"{version}-no_wait_ends_first", version,
                                    "quorvin.exe sleeper.exe " + " ".join(arguments),
                                    effect=arguments[-1]),
                  check_no_wait, version, join(arguments))
        for name, line, file, arguments, started in WAIT_LAUNCHES + WAIT_NOT_STARTED:
            suite.add(main_locale, Case(f"{version}-{name}", version, line,
                                        records=isinstance(started, list)),
                      check_launch, version, file, join(arguments), started, True)
        suite.add_refusals(main_locale, UNICODE_REFUSALS, version)
        for case in INLINE_CASES:
            suite.add(INLINE_LOCALE, Case(f"{version}-{case.name}", version,
                                          f"quorvin.exe {case.option} " + case.tail,
                                          records=case.records, folder=case.folder,
                                          stdin=case.stdin, stdout=case.stdout, kill=case.kill),
                      check_inline, version, case)
        for name, option, file, arguments, status in BESIDE_CASES:
            line = " ".join(part for part in ("quorvin.exe", option, file, arguments) if part)
            suite.add(INLINE_LOCALE, Case(f"{version}-{name}", version, line,
                                          folder=BESIDE_FOLDER),
                      check_beside, version, file, arguments, status, bool(option))
        for name, created, program, status, message in RELAY_IDENTITIES:
            line = (b'quorvin.exe <relay> {pid} ' + created + b' {event} - - - - - - "C:\\" "' + program
                    + b'" /c exit 5')
            suite.add(main_locale, Case(f"{version}-{name}", version, line),
                      check_relay_identity, status, message)
        for name, tail in VERBATIM_TAILS:
            direct = f"{version}-verbatim_{name}-direct"
            suite.add(main_locale, Case(direct, version, "echo_args.exe" + tail, "echo_args.exe",
                                        records=True), check_started)
            for tag, option in VERBATIM_MODES:
                line = f"quorvin.exe {option}/verbatim echo_args.exe{tail}"
                suite.add(main_locale, Case(f"{version}-verbatim_{tag}{name}", version, line,
                                            records=True),
                          check_verbatim, version, tail, "inline" not in tag, "wait" in tag,
                          Witness(direct))
        for case in CALLED_CASES:
            suite.add(INLINE_LOCALE, Case(f"{version}-{case.name}", version, case.command_line,
                                          case.program, records=case.records, folder=case.folder,
                                          reads=case.reads[0] if case.reads else None),
                      check_called, version, case, not_native=case.not_native)
        for name, line, file in DECLINED_CASES:
            suite.add(main_locale, Case(f"{version}-{name}", version, line), check_declined,
                      version, file, declining_shell=True)
    suite.add_launches(main_locale, UNICODE_LAUNCHES, ends)

    for code_page, locale in ((1252, main_locale), (932, DOUBLE_BYTE_LOCALE)):
        launches, refusals = TWIN_CASES[code_page]
        suite.add_launches(locale, launches, ends, TWIN, f"twin-cp{code_page}-")
        for version in ends:
            suite.add_refusals(locale, refusals, version, TWIN, f"twin-cp{code_page}-")
    suite.add_launches(DOUBLE_BYTE_LOCALE, DOUBLE_BYTE_LAUNCHES, ends, tag="cp932-")
    suite.add_launches(DOUBLE_BYTE_LOCALE, DOUBLE_BYTE_LAUNCHES, ends, TWIN, "twin-cp932-")

    rng = random.Random(seed)
    for number in range(generated):
        version = rng.choice(versions)
        arguments = generated_arguments(rng)
        command_line = b" ".join([b"quorvin.exe", b"echo_args.exe"]
                                 + [quote_argument(a) for a in arguments])
        parameters = join(arguments)
        # The limit counts bytes in quorvin's code page, UTF-8: two for each
        # character above 0x7F that the caller's code page 1252 spells in one.
        needed = len(text(parameters, 1252).encode("utf-8"))
        name = f"generated{number:04d}-{version}"
        if needed > LIMIT:
            suite.add(main_locale, Case(name, version, command_line), check_refusal,
                      too_long(needed))
        else:
            # The program's own splitting of an unquoted line is not what is
            # under test here: its parameter line is.
            suite.add(main_locale, Case(name, version, command_line, records=True),
                      check_launch, version, b"echo_args.exe", parameters, True)
    return suite


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--seed", type=int, default=20261214)
    parser.add_argument("--generated", type=int, default=150)
    parser.add_argument("--native", action="store_true",
                        help="run as on Windows itself; on Windows, this is the only mode")
    options = parser.parse_args()
    native = options.native or harness.ON_WINDOWS
    harness.skip_unless_wine_runs(options.build_dir)
    suite = build_suite(options.build_dir, options.seed, options.generated, native)
    for name, reason in suite.skipped:
        print(f"SKIP {name}: {reason}")

    files = dict(FILES)
    files[SPACED_PROGRAM] = (pathlib.Path(options.build_dir) / "echo_args.exe").read_bytes()
    files.update(INLINE_FILES)
    talker = (pathlib.Path(options.build_dir) / "talker.exe").read_bytes()
    files.update({name: talker for name in PICKS + TALKERS})
    files[PLANTED] = talker
    files["on_path/" + PLANTED] = (pathlib.Path(options.build_dir) / "sleeper.exe").read_bytes()
    files.update({name: content if isinstance(content, bytes)
                  else (pathlib.Path(options.build_dir) / content).read_bytes()
                  for name, content in CALLER_FILES.items()})
    results, cases = {}, []
    for (locale, declining_shell), session in suite.sessions.items():
        results.update(harness.run_cases(options.build_dir, session, files=files, locale=locale,
                                         native=native, declining_shell=declining_shell))
        cases += session

    passed, failed = collections.Counter(), 0
    for case in cases:
        check, *expected = suite.checks[case.name]
        problems = check(results[case.name],
                         *[results[e.name] if isinstance(e, Witness) else e for e in expected])
        if problems:
            failed += 1
            print(f"FAIL {case.name} {case.command_line[:200]!r}: " + "; ".join(problems))
        else:
            passed[case.version] += 1
    generated_refused = sum(1 for c in cases if c.name.startswith("generated")
                            and suite.checks[c.name][0] is check_refusal)
    print("passed per version: " + ", ".join(f"{v} {n}" for v, n in passed.items()))
    print(f"generated cases: {options.generated} (seed {options.seed}), "
          f"{generated_refused} of them over the limit")
    print(f"{sum(passed.values())} passed, {failed} failed, {len(suite.skipped)} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
