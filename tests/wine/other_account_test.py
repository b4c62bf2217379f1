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
CMD = "C:\\windows\\system32\\cmd.exe"
RELAY_GONE = b"quorvin: the relay ended without passing on a status\r\n"
CALLER_ENDED = b"quorvin: the caller ended; the relay ended the program\r\n"


@dataclasses.dataclass
class Row:
    name: str
    tail: str  # what follows "quorvin.exe "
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
]

# The closed caller's alone: the program's three handles are pipes, open to
# the Administrators group alone (Wine does not check that, so it is read
# back), and a second client of the same name is not let in.
PIPES_READ_BACK = Case("pipes_read_back", VERSION,
                       "quorvin.exe /inline talker types pipe-security intrude", closed=True)
PIPES_SEEN = re.compile(rb"types 3 3 3\ndacl D:\(A;;0x12019f;;;BA\)\nintruder refused: error \d+\n\Z")

# Under a stand-in SHELL32: a declined prompt, and a process that is not the
# relay opening the pipes first. (name, command line, status, message)
DECLINED = [("declined", "quorvin.exe /inline talker exit 3", 1223,
             rb'quorvin: the shell did not start "quorvin.exe" with the verb "runas": the request '
             rb"for administrator rights was declined\r\n\Z")]
INTRUDED = [("not_the_relay", "quorvin.exe /inline talker exit 3", 1,
             rb"quorvin: quorvin's pipes were opened by process \d+, not by the relay; nothing "
             rb"was started\r\n\Z")]


def case_of(row, closed):
    caller = "closed" if closed else "open"
    return Case(f"{caller}-{row.name}", VERSION, f"quorvin.exe {row.tail}".replace("{caller}", caller),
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
    files = {"input.txt": INPUT, "big.bin": BIG,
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
    skipped = 0
    for shell, table in (("declining_shell", DECLINED), ("intruding_shell", INTRUDED)):
        stand_in = [Case(f"{'closed' if closed else 'open'}-{name}", VERSION, line, closed=closed)
                    for name, line, *_ in table for closed in (False, True)]
        if options.native or harness.ON_WINDOWS:
            skipped += len(stand_in)
            print(f"SKIP {', '.join(c.name for c in stand_in)}: needs Wine, to give quorvin.exe "
                  "alone a stand-in SHELL32")
            continue
        ran = harness.run_cases(build, stand_in, locale=LOCALE, **{shell: True})
        for case in stand_in:
            _, _, status, pattern = next(row for row in table if case.name.endswith(row[0]))
            checks.append((case, check_matched(ran[case.name], status, pattern)))
    failed = 0
    for case, problems in checks:
        if problems:
            failed += 1
            print(f"FAIL {case.name}: " + "; ".join(problems))
        else:
            print(f"ok   {case.name}")
    print(f"{len(checks) - failed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
