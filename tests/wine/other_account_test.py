"""/inline where the raised relay runs as another account than its caller,
and Windows refuses it the caller's process: the relay reaches the caller
through the pipes that quorvin made instead.

Wine refuses OpenProcess, as Windows does across accounts, on a process
whose DACL is empty: run_raw starts quorvin.exe so (a Case's `closed`). Every
case of the table runs twice in one session, from such a caller and from an
ordinary one, and each run must give what the table says; where the table
says nothing else, both give the same. A few cases belong to the closed
caller alone: what its pipes are, who may open them, and what quorvin does
when another process than the relay opens them first.

With --native the table runs as on Windows itself (see e2e_test.py); the
cases that need a stand-in SHELL32 of Wine's are skipped.

usage: other_account_test.py BUILD_DIR [--native]
"""

import argparse
import dataclasses
import pathlib
import random
import re
import sys

import harness
from harness import Case

LOCALE = "C.UTF-8"
VERSION = "win10"
INPUT = b"line one\r\n\xc3\xbc\xe6\x97\xa5 two\r\n"
# Tens of megabytes of every byte value, in an order no simple copy gets
# right by chance.
BIG = random.Random(20261215).randbytes(24 * 1024 * 1024)
FOLDER = "Donn\u00e9es\\\u5de5\u5177"
ALTERNATE = b"".join(b"out %d\nerr %d\n" % (i, i) for i in range(300))
ANSWERS = random.Random(20261216).randbytes(1000000)
CMD = "C:\\windows\\system32\\cmd.exe"
RELAY_GONE = b"quorvin: the relay ended without passing on a status\r\n"
CALLER_ENDED = b"quorvin: the caller ended; the relay ended the program\r\n"


@dataclasses.dataclass
class Row:
    name: str
    # What follows "quorvin.exe "; or, with `command`, a whole command line
    # for cmd.exe, where {quorvin} stands for quorvin.exe as the caller
    # starts it (through closed.exe for the closed caller).
    tail: str
    status: int = 0
    out: bytes | str = b""  # str: text in UTF-8, with {work}
    err: bytes = b""
    stdin: str = "-"
    stdout: str = "file"
    folder: str | None = None
    kill: bool = False
    # A file that sleeper.exe leaves unless it was ended, which must never
    # appear; "{caller}" in it and in the tail is the caller's kind.
    ended: str | None = None
    # Where the closed caller's run differs, by design: what it says.
    closed_err: bytes | None = None
    command: bool = False
    # A file that the command writes, which must hold this.
    written: tuple[str, bytes] | None = None


TABLE = [
    Row("output_and_error_apart", "/inline talker out one err two out three err four",
        out=b"one\nthree\n", err=b"two\nfour\n"),
    Row("status_0", "/inline talker exit 0"),
    Row("status_7", "/inline talker exit 7", status=7),
    Row("status_of_a_crash", "/inline talker exit 3221225477", status=3221225477),
    Row("status_all_ones", "/inline talker exit 4294967295", status=4294967295),
    Row("input_from_a_file", "/inline talker copy", stdin="file:input.txt", out=INPUT),
    Row("input_from_a_pipe", "/inline talker copy out end", stdin="pipe:input.txt",
        stdout="pipe", out=INPUT + b"end\n"),
    Row("megabytes_in_and_out", "/inline talker copy", stdin="pipe:big.bin", stdout="pipe",
        out=BIG),
    Row("megabytes_from_a_file", "/inline talker copy", stdin="file:big.bin", out=BIG),
    Row("never_reads_while_megabytes_come", "/inline talker out done", stdin="pipe:big.bin",
        stdout="pipe", out=b"done\n"),
    # (Not read: Wine fills a missing standard input of a program without a
    # console window from a console that nobody types into.)
    # A caller that reads none of the output: the program's writes fail,
    # and it ends.
    Row("output_read_by_no_one", "/inline talker flood", stdout="gone"),
    Row("no_input_at_all", "/inline talker out end", stdin="none", out=b"end\n"),
    # talker.exe is found on PATH from there.
    Row("folder_outside_ascii", "/inline talker folder", folder=FOLDER,
        out="{work}\\" + FOLDER + "\n"),
    Row("children_write_without_a_console", f"/inline {CMD} /c talker.exe out hello",
        out=b"hello\n"),
    Row("batch_file", "/inline run.bat x", status=4, out=b"batch x\r\n"),
    # What the program leaves running goes on, and what it writes later
    # arrives too.
    Row("what_it_started_goes_on", '/inline /verbatim talker spawn "sleep 1500 out late" out early',
        out=b"early\nlate\n"),
    # The relay's own failure reaches the caller as its usual line.
    Row("a_program_that_cannot_start", "/inline bad.exe", status=1,
        err=b"quorvin: the relay could not start the program: error 193; nothing was "
            b"started\r\n"),
    # Ended as a time-out would: the program and its child are ended, and
    # sleeper.exe never leaves its file. Across accounts the relay has no
    # one to say so to.
    Row("quorvin_ended", f'/inline /verbatim {CMD} /c "echo early&& sleeper.exe 4000 0 '
        '{caller}.effect"', status=1, out=b"early\r\n", kill=True, ended="{caller}.effect",
        err=CALLER_ENDED, closed_err=b""),
    Row("relay_ended", "/inline talker end-parent 0", status=1, err=RELAY_GONE),
    Row("wait_is_as_ever", "/wait talker exit 5", status=5),
    # Output and error that the caller sends to one place (cmd's 2>&1) keep
    # their order: one stream, as on the same account.
    Row("output_and_error_one_file", "{quorvin} /inline talker alternate 300 > log.txt 2>&1",
        command=True, written=("log.txt", ALTERNATE)),
    Row("output_and_error_one_pipe", "{quorvin} /inline talker alternate 300 2>&1",
        command=True, stdout="pipe", out=ALTERNATE),
    # What the program did not read of a file is left for the next reader:
    # cmd.exe's standard input, a file, is the next program's too.
    Row("input_left_for_the_next_reader", "{quorvin} /inline talker take 1000 & talker count",
        command=True, stdin="file:answers.bin", out=b"took 1000\ncount 999000\n"),
    Row("input_all_left", "{quorvin} /inline talker exit 0 & talker count", command=True,
        stdin="file:answers.bin", out=b"count 1000000\n"),
    Row("input_all_read", "{quorvin} /inline talker count & talker count", command=True,
        stdin="file:answers.bin", out=b"count 1000000\ncount 0\n"),
    # Its input pipe takes what an anonymous pipe's read end takes.
    Row("input_pipe_state", "/inline talker pipe-state", stdin="pipe:input.txt",
        out=b"pipe state set\n"),
]

# The closed caller's alone: the program's three handles are pipes, open to
# the Administrators group alone, with no right to make another instance,
# and no right of their owner's (Wine does not check that, so it is read
# back); a second client of the same name finds the pipe busy while quorvin
# serves it (its input held open).
PIPES_READ_BACK = Case("pipes_read_back", VERSION,
                       "quorvin.exe /inline talker types pipe-security intrude", closed=True,
                       stdin="held")
PIPES_SEEN = re.compile(rb"types 3 3 3\ndacl D:\(A;;;;;OW\)\(A;;0x12019b;;;BA\)\n"
                        rb"intruder refused: error 231\n\Z")

# Under stand-in SHELL32s: a declined prompt, and something else than the
# relay at quorvin's pipes first (tests/wine/intruding_shell.cpp), each run
# in a session of its own. (name, shell, its mode, and the exit status and
# standard error, for the ordinary caller and for the closed one)
INTRUDED = rb"quorvin: quorvin's pipes were opened by process %s, not by the relay; nothing was " \
    rb"started\r\n\Z"
STAND_INS = [
    ("declined", "declining_shell", None,
     (1223, rb'quorvin: the shell did not start "quorvin.exe" with the verb "runas": the request '
            rb"for administrator rights was declined\r\n\Z")),
    # Another process than the relay opened the pipes first.
    ("not_the_relay", "intruding_shell", "intruder", (1, INTRUDED % rb"\d+")),
    # One pipe taken by someone else: the relay that needs the pipes cannot
    # join them, and says so by its status; the other reaches the caller.
    ("a_pipe_taken", "intruding_shell", "take-a-pipe", (3, rb"\Z"),
     (1, rb"quorvin: the relay could not join quorvin's pipes: error 231\r\n\Z")),
    # Each pipe is the only instance of its name.
    ("a_second_instance", "intruding_shell", "second-instance",
     (3, rb"second instance: error 231\n\Z")),
    # What plays the relay passes on a status of two bytes.
    ("a_short_status", "intruding_shell", "short-status", (1, RELAY_GONE + rb"\Z")),
    # The "relay" handed back does not tell its id, and has opened the end
    # pipe alone: no client is anyone's.
    ("a_client_of_no_id", "intruding_shell", "end-only", (1, INTRUDED % b"0")),
]

# The closed caller's alone: a stranger (tests/wine/stranger.cpp) that
# serves pipes named as quorvin names its pipes starts a relay on them,
# which starts nothing unless the pipes are its caller's and the go-ahead
# carries the relay line's secret; the relay says why by its status.
STRANGERS = [
    ("caller", b"program said: started\r\nrelay ended: 0x0\r\n"),
    ("other-caller", b"program said nothing\r\nrelay ended: 0x20000005\r\n"),
    ("wrong-secret", b"program said nothing\r\nrelay ended: 0x20000005\r\n"),
    ("no-go-ahead", b"program said nothing\r\nrelay ended: 0x2000006d\r\n"),
]
# On Windows, the relay's opens are anonymous: no server acts as its account
# through them (Wine lets it).
IMPERSONATE = ("impersonate", b"impersonation: error 1347\r\nprogram said: started\r\n"
                              b"relay ended: 0x0\r\n")


# /env under a SHELL32 that starts the relay with an environment of its own
# (tests/wine/intruding_shell.cpp), as Windows' shell does: under Wine a
# program would inherit its caller's. The program gets quorvin's block
# exactly with /env, which talker.exe started by the same caller shows; the
# shell's without. (name, what follows "quorvin.exe ", status, standard
# error; the output is judged below.)
CALLER_VARIABLES = {"QUORVIN_CALLER_UNICODE": "Donn\u00e9es \u5de5\u5177 \U0001f600 \u00fc",
                    "QUORVIN_CALLER_LONG": "v" * 20000}
ENVIRONMENTS = [
    ("environment_passed", "/inline /env talker environment", 0, b""),
    ("environment_not_passed", "/inline talker environment", 0, b""),
    ("environment_without_inline", "/wait /env talker environment", 2,
     b"quorvin: /env goes with /inline; nothing was started\r\n"),
]


def variables_of(block):
    """The variables of an environment block that talker.exe wrote, in
    order, or None where it is no whole block. run_raw names a file of each
    case's own in QUORVIN_TEST_LOG, whose value is left out."""
    text = block.decode("utf-16-le", "surrogatepass")
    if not text.endswith("\0\0") and text != "\0":
        return None
    variables = text[:-2].split("\0") if text != "\0" else []
    return [v if not v.startswith("QUORVIN_TEST_LOG=") else "QUORVIN_TEST_LOG=" for v in variables]


def check_environment(result, name, status, err, reference):
    problems = [] if result.status == status and result.err == err else \
        [f"exit status {result.status}, error output {result.err!r}"]
    if status != 0:
        return problems + ([] if not result.out else [f"output {result.out[:100]!r}"])
    got = variables_of(result.out)
    if got is None:
        return problems + [f"no whole block: {result.out[-40:]!r}"]
    wanted = variables_of(reference) or []
    if name == "environment_passed" and got != wanted:
        missing = [v[:60] for v in wanted if v not in got]
        extra = [v[:60] for v in got if v not in wanted]
        problems.append(f"not quorvin's block: missing {missing}, more {extra}, "
                        f"in order {[v for v in got if v in wanted] == wanted}")
    if name == "environment_not_passed" and \
            ("QUORVIN_SHELL=1" not in got or any(v.startswith("QUORVIN_CALLER_") for v in got)):
        problems.append("the program did not get the shell's environment")
    return problems


def case_of(row, closed):
    caller = "closed" if closed else "open"
    name = f"{caller}-{row.name}"
    if row.command:
        quorvin = "closed.exe quorvin.exe" if closed else "quorvin.exe"
        return Case(name, VERSION, f'cmd.exe /c "{row.tail.format(quorvin=quorvin)}"', CMD,
                    stdin=row.stdin, stdout=row.stdout,
                    reads=row.written[0] if row.written else None)
    return Case(name, VERSION, f"quorvin.exe {row.tail}".replace("{caller}", caller),
                stdin=row.stdin, stdout=row.stdout, folder=row.folder, kill=row.kill,
                effect=row.ended.replace("{caller}", caller) if row.ended else None, closed=closed)


def check_row(result, row, closed):
    problems = []
    out = row.out if isinstance(row.out, bytes) else \
        row.out.format(work=result.work_folder).encode()
    err = row.closed_err if closed and row.closed_err is not None else row.err
    if result.status != row.status:
        problems.append(f"exit status {result.status}")
    if result.out != out:
        shown = result.out if len(result.out) < 300 else f"{len(result.out)} bytes"
        problems.append(f"output {shown!r}")
    if result.err != err:
        problems.append(f"error output {result.err!r}")
    if row.ended and result.effect_later:
        problems.append(f"{row.ended} appeared: the program was not ended")
    if row.written and result.read != row.written[1]:
        shown = result.read if result.read is None or len(result.read) < 300 else \
            f"{len(result.read)} bytes, {row.written[1][:len(result.read)] == result.read}"
        problems.append(f"{row.written[0]} holds {shown!r}")
    return problems


def check_matched(result, status, pattern):
    if result.status == status and not result.out and re.match(pattern, result.err):
        return []
    return [f"exit status {result.status}, output {result.out!r} {result.err!r}"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--native", action="store_true")
    options = parser.parse_args()
    harness.skip_unless_wine_runs(options.build_dir)
    build = pathlib.Path(options.build_dir)
    files = {"input.txt": INPUT, "big.bin": BIG, "answers.bin": ANSWERS,
             "run.bat": b"@echo batch %1\r\n@exit /b 4\r\n", "bad.exe": b"MZ not a program",
             FOLDER.replace("\\", "/") + "/placeholder": b"",
             "on_path/talker.exe": (build / "talker.exe").read_bytes()}
    cases = [case_of(row, closed) for row in TABLE for closed in (False, True)] + \
        [PIPES_READ_BACK]
    results = harness.run_cases(build, cases, files=files, locale=LOCALE, native=options.native)
    checks = [(case, check_row(results[case.name], row, case.closed))
              for row in TABLE for case in cases if case.name.endswith("-" + row.name)]
    read_back = results[PIPES_READ_BACK.name]
    checks.append((PIPES_READ_BACK,
                   [] if read_back.status == 0 and PIPES_SEEN.match(read_back.out) else
                   [f"exit status {read_back.status}, output {read_back.out!r}"]))
    strangers = STRANGERS + ([IMPERSONATE] if harness.ON_WINDOWS else [])
    stranger_cases = [Case(f"stranger-{mode}", VERSION, f"stranger.exe serve {mode}",
                           "stranger.exe", closed=True) for mode, _ in strangers]
    ran = harness.run_cases(build, stranger_cases, locale=LOCALE, native=options.native)
    for case, (_, said) in zip(stranger_cases, strangers):
        result = ran[case.name]
        checks.append((case, [] if result.status == 0 and result.out == said else
                       [f"exit status {result.status}, output {result.out!r} {result.err!r}"]))
    skipped = 0
    for name, shell, mode, *expected in STAND_INS:
        stand_in = [Case(f"{'closed' if closed else 'open'}-{name}", VERSION,
                         "quorvin.exe /inline talker exit 3", closed=closed)
                    for closed in (False, True)]
        if options.native or harness.ON_WINDOWS:
            skipped += len(stand_in)
            print(f"SKIP {', '.join(c.name for c in stand_in)}: needs Wine, to give quorvin.exe "
                  "alone a stand-in SHELL32")
            continue
        shell_mode = {"declining_shell": True} if mode is None else {shell: mode}
        ran = harness.run_cases(build, stand_in, locale=LOCALE, **shell_mode)
        for case in stand_in:
            status, pattern = expected[-1] if case.closed else expected[0]
            checks.append((case, check_matched(ran[case.name], status, pattern)))
    if options.native or harness.ON_WINDOWS:
        skipped += 2 * len(ENVIRONMENTS)
        print("SKIP the /env cases: they need Wine, to give quorvin.exe alone a stand-in SHELL32")
    else:
        environment_cases = [Case("environment-reference", VERSION, "talker.exe environment",
                                  "talker.exe")] + \
            [Case(f"{'closed' if closed else 'open'}-{name}", VERSION, f"quorvin.exe {tail}",
                  closed=closed) for name, tail, *_ in ENVIRONMENTS for closed in (False, True)]
        ran = harness.run_cases(build, environment_cases, locale=LOCALE,
                                intruding_shell="own-environment", variables=CALLER_VARIABLES)
        reference = ran["environment-reference"].out
        for name, _, status, err in ENVIRONMENTS:
            for caller in ("open", "closed"):
                case = next(c for c in environment_cases if c.name == f"{caller}-{name}")
                checks.append((case, check_environment(ran[case.name], name, status, err,
                                                       reference)))
    failed = sum(harness.verdict(case.name, problems) for case, problems in checks)
    print(f"{len(checks) - failed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
