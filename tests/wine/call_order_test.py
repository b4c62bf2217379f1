"""The real quorvin.exe's own calls into the platform, in order, as Wine's
relay trace shows them: the DLL search is narrowed before anything else (in
the raised relay of /inline too), a refused command line reaches no shell,
the shell is asked once and COM left before any wait, /wait waits for the
process that the shell hands back, and quorvin runs in the code page its
manifest chooses.

Wine's KERNEL32 offers SetDefaultDllDirectories whatever Windows version it
reports, so the fallbacks for systems without it are tested on the host.

usage: call_order_test.py BUILD_DIR
"""

import sys

import harness
from e2e_test import (TWIN, USAGE, built_version, check_help, check_launch,
                      check_refusal, check_wait, join, too_long, unspellable, versions_for)
from harness import Case

# Wine's ole32 hands COM's calls on to combase, where the trace names them.
RELAYED = ["kernel32.SetDefaultDllDirectories", "kernel32.SetDllDirectoryA",
           "kernel32.GetVersion", "kernel32.GetACP", "ole32.CoInitializeEx", "combase.CoInitializeEx",
           "ole32.CoUninitialize", "combase.CoUninitialize", "shell32.ShellExecuteExW",
           "kernel32.GetExitCodeProcess", "kernel32.CloseHandle",
           "kernel32.SetConsoleCtrlHandler", "kernel32.GetFileAttributesW",
           "kernel32.FreeConsole", "kernel32.AttachConsole", "kernel32.OpenProcess",
           "kernel32.GetProcessTimes", "kernel32.DuplicateHandle", "kernel32.CreateFileW",
           "kernel32.SetHandleInformation", "kernel32.InitializeProcThreadAttributeList",
           "kernel32.UpdateProcThreadAttribute", "kernel32.CreateJobObjectW",
           "kernel32.SetInformationJobObject", "kernel32.CreateProcessW",
           "kernel32.AssignProcessToJobObject", "kernel32.ResumeThread",
           "kernel32.WaitForMultipleObjects", "kernel32.CreateEventW", "kernel32.SetEvent",
           "kernel32.FindFirstFileW", "kernel32.FindClose", "kernel32.CreateNamedPipeW",
           "kernel32.ConnectNamedPipe",
           # Neither copy of quorvin changes a process's security or enables
           # a privilege: these calls must never appear.
           "advapi32.SetSecurityInfo", "advapi32.SetKernelObjectSecurity",
           "advapi32.AdjustTokenPrivileges"]
SEARCH_SYSTEM32 = "KERNEL32.SetDefaultDllDirectories(00000800)"


def names(calls):
    return [call.split("(", 1)[0] for call in calls]


def arguments(call):
    """A traced call's arguments that are numbers, as 32-bit values (a 64-bit
    trace shows what a register held beyond them); None for the others."""
    fields = call.split("(", 1)[1].rsplit(")", 1)[0].split(",")
    return [int(field, 16) & 0xFFFFFFFF if all(c in "0123456789abcdef" for c in field) else None
            for field in fields]


def check_order(result, expected, code_page):
    problems = []
    if not result.platform_calls or result.platform_calls[0] != SEARCH_SYSTEM32:
        problems.append(f"first call {result.platform_calls[:1]}")
    if names(result.platform_calls) != expected:
        problems.append(f"calls {names(result.platform_calls)}")
    code_pages = [value for function, value in result.platform_returns
                  if function == "KERNEL32.GetACP"]
    if code_page is not None and code_pages != [code_page]:
        problems.append(f"GetACP returned {code_pages}, not {code_page}")
    return problems


START = ["KERNEL32.SetDefaultDllDirectories", "KERNEL32.GetVersion"]
CHECKED = START + ["KERNEL32.GetACP"]
ASK = ["combase.CoInitializeEx", "shell32.ShellExecuteExW", "combase.CoUninitialize"]
# A bare name found at once, as given, in the current folder.
FOUND = ["KERNEL32.GetFileAttributesW"]
LAUNCH = CHECKED + FOUND + ASK
ENDED = ["KERNEL32.WaitForMultipleObjects", "KERNEL32.GetExitCodeProcess", "KERNEL32.CloseHandle"]
WAIT = CHECKED + FOUND + ASK + ENDED
# The six pipes for a relay of another account, made before the shell is
# asked; this relay reaches the caller's process instead, and the pipes are
# closed once it has ended (the wait for the connection cancelled too,
# which Wine's trace does not show). Its status counts once it has set
# quorvin's event, looked at last.
PIPES_MADE = ["KERNEL32.CreateNamedPipeW"] * 6
PIPES_UNUSED = ["KERNEL32.CreateEventW", "KERNEL32.ConnectNamedPipe",
                "KERNEL32.WaitForMultipleObjects"] \
    + ["KERNEL32.CloseHandle"] * 7
INLINE = CHECKED + FOUND + ["KERNEL32.SetConsoleCtrlHandler", "KERNEL32.CreateEventW",
                            "KERNEL32.GetProcessTimes"] \
    + PIPES_MADE + ASK + PIPES_UNUSED + ENDED + ["KERNEL32.WaitForMultipleObjects"]
# The relay, with files for all three handles, as run_raw gives them: the
# DLL search first, then Ctrl+C left to the program, the relay's own console
# left for the caller's (which run_raw has none of), the caller opened (with
# the rights its version has) and made sure of, its standard error, its
# event and its other handles duplicated from it, the job, the list of the
# handles to inherit (from Vista on; before, the relay's others lose the
# flag), the program started suspended, put in the job, started once the
# caller is seen to be there still, and waited for, with the caller; then
# what it started is let go on, and the event set.
RELAY_START = ["KERNEL32.SetDefaultDllDirectories", "KERNEL32.SetConsoleCtrlHandler",
               "KERNEL32.FreeConsole", "KERNEL32.GetVersion", "KERNEL32.OpenProcess",
               "KERNEL32.GetProcessTimes", "KERNEL32.AttachConsole"] \
    + ["KERNEL32.DuplicateHandle"] * 4 \
    + ["KERNEL32.CreateJobObjectW", "KERNEL32.SetInformationJobObject"]
LISTED = ["KERNEL32.InitializeProcThreadAttributeList", "KERNEL32.UpdateProcThreadAttribute"]
RELAY_END = ["KERNEL32.CreateProcessW", "KERNEL32.AssignProcessToJobObject",
             "KERNEL32.WaitForMultipleObjects", "KERNEL32.ResumeThread", "KERNEL32.CloseHandle", "KERNEL32.WaitForMultipleObjects",
             "KERNEL32.SetInformationJobObject"] + ENDED + ["KERNEL32.SetEvent"]
LONG = "x" * 1023
SLEEP = ["200", "7", "call_order.effect"]
CASES = [
    # (case, expected calls by name, what GetACP must return (None: not
    #  called), the usual check of the run and its arguments)
    (Case("launch_win10", "win10", b"quorvin.exe echo_args.exe a", records=True), LAUNCH,
     harness.UTF8,
     (check_launch, "win10", b"echo_args.exe", join([b"a"]), [b"a"])),
    (Case("wait_win10", "win10", "quorvin.exe /wait sleeper.exe " + " ".join(SLEEP),
          effect=SLEEP[-1]), WAIT, harness.UTF8, (check_wait, "win10", join(SLEEP), 7)),
    (Case("refused_no_file", "win10", b"quorvin.exe"), START, None, (check_refusal, USAGE)),
    (Case("refused_too_long", "win10", b"quorvin.exe echo_args.exe " + LONG.encode()), START,
     None, (check_refusal, too_long(1024))),
    (Case("refused_lone_surrogate", "win10", "quorvin.exe echo_args.exe a\ud800"), CHECKED,
     harness.UTF8, (check_refusal, unspellable(harness.UTF8))),
    (Case("twin_refused_code_page", "win10", "quorvin.exe echo_args.exe \u4e00", TWIN), CHECKED,
     1252, (check_refusal, unspellable(1252))),
]


def check_relay_order(result, listed):
    """The relay's calls, from its own thread, and the folder it starts the
    program in: the caller's, the working folder (Wine would start it there
    anyway, so only the call shows it)."""
    relays = [calls for calls in result.other_threads.values()
              if names(calls)[:1] == ["KERNEL32.SetDefaultDllDirectories"]]
    if len(relays) != 1:
        return [f"relay threads {result.other_threads}"]
    problems = []
    calls = relays[0]
    if calls[0] != SEARCH_SYSTEM32:
        problems.append(f"the relay's first call {calls[0]}")
    # Before Vista, the handles the relay was started with (how many, Wine
    # decides) lose the flag.
    uninherit = [call for call in names(calls) if call == "KERNEL32.SetHandleInformation"]
    expected = RELAY_START + (LISTED if listed else uninherit) + RELAY_END
    if names(calls) != expected or (not listed and not uninherit):
        shown = [call for call in names(calls) if call != "KERNEL32.SetHandleInformation"]
        problems.append(f"the relay's calls, {len(uninherit)} SetHandleInformation left out: "
                        f"{shown}")
    # Rights to wait for the caller, take its handles and read its creation
    # time: the limited right from Vista on, the full one that XP has.
    opened = [call for call in calls if call.startswith("KERNEL32.OpenProcess(")]
    rights = "00101040" if listed else "00100440"
    if len(opened) != 1 or not opened[0].startswith(f"KERNEL32.OpenProcess({rights},"):
        problems.append(f"the caller opened as {opened}, not with {rights}")
    created = [call for call in calls if call.startswith("KERNEL32.CreateProcessW(")]
    folder = 'L"' + result.work_folder.replace("\\", "\\\\") + '"'
    if len(created) != 1 or not created[0].split(",")[7].endswith(" " + folder):
        problems.append(f"the program's folder in {created}, not {folder}")
    return problems


# The relay of a caller that no other process may open, as across accounts:
# refused the caller's process, it opens the six pipes by name (the only
# files it opens), anonymously, with the rights a program's standard
# handles have (its input's with FILE_WRITE_ATTRIBUTES) and none to make
# an instance; and takes nothing of the caller's process. quorvin made each
# pipe as its first instance and its only one, for local clients alone.
# Neither copy changes any process's security or enables a privilege on the
# way. (Wine makes the pipes alike without the first-instance flag, and
# ignores the remote-client flag, so only the calls show them.)
UNTOUCHED = {"KERNEL32.AttachConsole", "KERNEL32.DuplicateHandle", "ADVAPI32.SetSecurityInfo",
             "ADVAPI32.SetKernelObjectSecurity", "ADVAPI32.AdjustTokenPrivileges"}


def check_other_account(result):
    relays = [calls for calls in result.other_threads.values()
              if names(calls)[:1] == ["KERNEL32.SetDefaultDllDirectories"]]
    if len(relays) != 1:
        return [f"relay threads {list(result.other_threads)}"]
    calls = names(relays[0])
    problems = []
    touched = UNTOUCHED & (set(calls) | set(names(result.platform_calls)))
    if touched:
        problems.append(f"called {sorted(touched)}")
    opened = [call for call in relays[0] if call.startswith("KERNEL32.CreateFileW(")]
    suffixes = [".in", ".out", ".err", ".conin", ".conout", ".end"]
    rights = [0x120189, 0x120192, 0x120192, 0x120189, 0x120192, 0x12019B]
    if len(opened) != 6 or not all(
            f'{suffix}"' in call and arguments(call)[1] == right
            and arguments(call)[5] & 0x1F0000 == 0x100000  # SQOS present, anonymous
            for call, suffix, right in zip(opened, suffixes, rights)):
        problems.append(f"the relay opened {opened}")
    made = [arguments(call) for call in result.platform_calls
            if call.startswith("KERNEL32.CreateNamedPipeW(")]
    # The open mode's FILE_FLAG_FIRST_PIPE_INSTANCE, the pipe mode's
    # PIPE_REJECT_REMOTE_CLIENTS, one instance.
    if len(made) != 6 or not all(call[1] & 0x80000 and call[2] & 0x8 and call[3] == 1
                                 for call in made):
        problems.append(f"quorvin made the pipes as {made}")
    if "KERNEL32.OpenProcess" not in calls or calls.index("KERNEL32.OpenProcess") > \
            calls.index("KERNEL32.CreateFileW"):
        problems.append(f"the relay's calls {calls}")
    return problems


def check_inline_status(result, status):
    problems = [] if result.status == status else [f"exit status {result.status}"]
    return problems + ([f"output {result.out!r} {result.err!r}"] if result.out or result.err else [])


def main(build_dir):
    harness.skip_unless_wine_runs(build_dir)
    xp = versions_for(build_dir)[0]
    cases = CASES + [
        (Case("launch_xp", xp, b"quorvin.exe echo_args.exe a", records=True), LAUNCH,
         harness.UTF8,
         (check_launch, xp, b"echo_args.exe", join([b"a"]), [b"a"])),
        (Case("help", "win10", b"quorvin.exe /?"), ["KERNEL32.SetDefaultDllDirectories"], None,
         (check_help, built_version(build_dir))),
        (Case("inline_win10", "win10", b"quorvin.exe /inline talker.exe exit 5", stdin="pipe:in",
              stdout="pipe"), INLINE, harness.UTF8, (check_inline_status, 5)),
        (Case("inline_xp", xp, b"quorvin.exe /inline talker.exe exit 5", stdin="pipe:in",
              stdout="pipe"), INLINE, harness.UTF8, (check_inline_status, 5)),
    ]
    other_account = Case("inline_other_account", "win10", b"quorvin.exe /inline talker.exe exit 5",
                         stdin="pipe:in", stdout="pipe", closed=True)
    results = harness.run_cases(build_dir, [case for case, *_ in cases] + [other_account],
                                relay=RELAYED, files={"in": b""})
    failures = harness.verdict(other_account.name,
                               check_other_account(results[other_account.name]) +
                               check_inline_status(results[other_account.name], 5))
    for case, expected, code_page, (check, *arguments) in cases:
        result = results[case.name]
        problems = check_order(result, expected, code_page) + check(result, *arguments)
        if case.name.startswith("inline"):
            problems += check_relay_order(result, listed=case.version != xp)
        if problems:
            failures += 1
            print(f"FAIL {case.name}: " + "; ".join(problems))
        else:
            print(f"ok   {case.name}: " + " ".join(result.platform_calls))
    print(f"{len(cases) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
