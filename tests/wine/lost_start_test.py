"""When Wine loses a process that it is starting, the runner makes the start
again and says so, and a start that stays lost still fails: the retries can
neither hide a failure nor pass a case that was never tested.

lose_start.so, preloaded into Wine, loses the next N starts of one program
(tests/wine/lose_start.cpp).

usage: lost_start_test.py BUILD_DIR LOSE_START_SO   (BUILD_DIR: the 64-bit build)
"""

import contextlib
import io
import os
import pathlib
import sys
import tempfile

import harness
from e2e_test import INLINE_CASES, INLINE_FILES, INLINE_LOCALE, check_inline, check_launch
from harness import Case

VERSION = "win10"
# More starts lost than any run makes: every one.
EVERY = 100
WAIT = Case("wait", VERSION, 'quorvin.exe /wait echo_args.exe "a b" c', records=True)
INLINE = next(case for case in INLINE_CASES if case.name == "inline_arguments_as_with_wait")


INLINE_CASE = Case(INLINE.name, VERSION, "quorvin.exe /inline " + INLINE.tail, records=True)


def check_wait(result):
    return check_launch(result, VERSION, "echo_args.exe", " a b c", [b"a", b"b", b"c"], True)


def check_inline_case(result):
    return check_inline(result, VERSION, INLINE)


def run(build_dir, lose_start_so, case, program, losses):
    """Runs `case` while the next `losses` starts of `program` are lost:
    (result, or the runner's error; the notes printed; losses left over)."""
    with tempfile.TemporaryDirectory() as tmp:
        count = pathlib.Path(tmp) / "count"
        count.write_text(f"{losses}\n")
        saved = dict(os.environ)
        os.environ.update(LD_PRELOAD=lose_start_so, LOSE_START_NAME=program,
                          LOSE_START_COUNT=str(count))
        notes = io.StringIO()
        try:
            with contextlib.redirect_stdout(notes):
                if case is WAIT:
                    outcome = harness.run_cases(build_dir, [case])[case.name]
                else:
                    outcome = harness.run_cases(build_dir, [case], files=INLINE_FILES,
                                                locale=INLINE_LOCALE)[case.name]
        except RuntimeError as error:
            outcome = error
        finally:
            os.environ.clear()
            os.environ.update(saved)
        left = int(count.read_text())
    # The runner also prints each case's begin and end as they come.
    return outcome, [line for line in notes.getvalue().splitlines() if "note: " in line], left


def main(build_dir, lose_start_so):
    harness.skip_unless_wine_runs(build_dir)
    # (what, case, starts matched, how many lost, check, notes expected, passes)
    # Wine's shell tries a start twice, so one session's request takes two.
    # EVERY: as many as are made; at least one in each of the three sessions.
    rows = [
        ("the shell's start, lost in one session", WAIT, "echo_args", 2, check_wait, 1, True),
        ("the shell's start, lost every time", WAIT, "echo_args", EVERY, check_wait, 2, False),
        ("the relay, lost in one session", INLINE_CASE, "<relay>", 2, check_inline_case, 1, True),
        ("the relay's program, lost once", INLINE_CASE, "echo_args", 1, check_inline_case, 1,
         True),
        ("run_raw's own start, lost twice", WAIT, "quorvin.exe", 2, check_wait, 2, True),
        ("run_raw's own start, lost every time", WAIT, "quorvin.exe", 3, check_wait, 2, False),
    ]
    failures = 0
    for what, case, program, losses, check, expected_notes, passes in rows:
        outcome, notes, left = run(build_dir, lose_start_so, case, program, losses)
        # Else the row would not test what it says.
        if losses == EVERY:
            problems = ([f"{losses - left} starts lost, fewer than its three sessions"]
                        if losses - left < 3 else [])
        else:
            problems = [f"{left} of {losses} losses never happened"] if left else []
        if isinstance(outcome, RuntimeError):
            judged = [str(outcome).splitlines()[0]]
        else:
            judged = check(outcome)
        if passes and judged:
            problems.append("failed: " + "; ".join(judged))
        if not passes and not judged:
            problems.append("passed although every start was lost")
        if len(notes) != expected_notes:
            problems.append(f"notes {notes!r}")
        failures += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '} {what}" + (": " + "; ".join(problems)
                                                           if problems else ""))
    print(f"{len(rows) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
