"""No wait of the Wine tests lasts for ever, and one that passes its limit
says what it waited for: run_raw times out a case that does not end, or
whose output pipe some process keeps open, names it and what was running,
ends the case's processes and goes on with the next case; the runner ends a
session that passes its own limit, names the case that had begun, lists the
session's processes, ends them, and keeps the session's folder.

usage: deadline_test.py BUILD_DIR
"""

import contextlib
import io
import pathlib
import re
import shutil
import sys
import time

import harness
from harness import Case

VERSION = "win10"
CMD = "C:\\windows\\system32\\cmd.exe"
# Programs that would run for ten minutes unless they are ended.
NEVER_ENDS = Case("never_ends", VERSION, "quorvin.exe /wait sleeper.exe 600000 0 never.effect")
HOLDS_THE_PIPE = Case("holds_the_pipe", VERSION,
                      "cmd.exe /c start /b sleeper.exe 600000 0 held.effect", program=CMD,
                      stdout="pipe")
AFTER_THEM = Case("after_them", VERSION, "quorvin.exe /wait sleeper.exe 0 7 after.effect")
CASE_DEADLINE = 5


def run(build_dir, cases, **limits):
    """(the SessionTimeout raised, or None; what the runner printed; the
    seconds it took)."""
    printed = io.StringIO()
    began = time.monotonic()
    raised = None
    with contextlib.redirect_stdout(printed):
        try:
            harness.run_cases(build_dir, cases, **limits)
        except harness.SessionTimeout as error:
            raised = error
    return raised, printed.getvalue(), time.monotonic() - began


def check_case_deadlines(build_dir):
    """Two cases past their deadline, then one that ends as ever."""
    raised, printed, took = run(build_dir, [NEVER_ENDS, HOLDS_THE_PIPE, AFTER_THEM],
                                case_deadline=CASE_DEADLINE, session_limit=120)
    problems = []
    for case, what in ((NEVER_ENDS, "quorvin to end"),
                       (HOLDS_THE_PIPE,
                        "every writer of quorvin's standard output pipe to close it")):
        said = f"run_raw: time-out: {case.name} waited {CASE_DEADLINE} s for {what}; still running:"
        if said not in printed:
            problems.append(f"not said: {said!r}")
    if not re.search(r"run_raw:   process \d+ \(started by \d+\): sleeper\.exe", printed):
        problems.append("the sleepers that were running are not listed")
    if raised is None or "never_ends, holds_the_pipe" not in str(raised):
        problems.append(f"the session did not fail naming both cases: {raised}")
    if "run_raw: end after_them" not in printed:
        problems.append("the case after them did not run")
    # Left running, either sleeper would keep the session waiting for it
    # until the session's limit.
    if took > 90:
        problems.append(f"took {took:.0f} s: the timed-out cases' processes were not ended")
    for kept in re.findall(r"the session's folder is kept: (\S+)", printed):
        shutil.rmtree(kept, ignore_errors=True)
    return problems, printed


def check_session_limit(build_dir):
    """A session whose case outlives the session."""
    raised, printed, took = run(build_dir, [NEVER_ENDS], case_deadline=300, session_limit=20)
    problems = []
    text = str(raised)
    if raised is None or "waited past its limit for case never_ends to end" not in text:
        problems.append(f"the session did not fail naming the case: {raised}")
    elif not re.search(r"\n  \d+ .*sleeper\.exe", text):
        problems.append(f"the session's processes are not listed: {text}")
    kept = re.search(r"the session's folder is kept: (\S+)", printed)
    if not kept or not pathlib.Path(kept.group(1), "work", "sleeper.exe").exists():
        problems.append("the session's folder was not kept, or not said")
    else:
        leftover = harness._prefix_processes(pathlib.Path(kept.group(1), "prefix"))
        if leftover:
            problems.append(f"the session's processes still run: {leftover}")
        shutil.rmtree(kept.group(1), ignore_errors=True)
    if took > 60:
        problems.append(f"took {took:.0f} s")
    return problems, printed


def main(build_dir):
    harness.skip_unless_wine_runs(build_dir)
    if harness.ON_WINDOWS:
        print("SKIPPED: the session's limits are tried under Wine")
        return harness.SKIPPED
    failed = 0
    for name, check in (("case_deadlines", check_case_deadlines),
                        ("session_limit", check_session_limit)):
        problems, printed = check(build_dir)
        failed += harness.verdict(name, problems, printed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
