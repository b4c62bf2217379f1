"""Runs quorvin.exe under Wine with exact raw command lines and gathers what
independent witnesses saw of each run:

- the request as Wine's shell received it (WINEDEBUG=trace+exec): the
  Unicode request that every call turns into, with its mask;
- what the started test program (echo_args.exe) was given, narrow and
  Unicode, and the arguments its runtime split;
- quorvin's exit status and everything written to its standard output and
  error (under /inline, the started program's own writes), and, for /wait,
  whether the program it waited for had left its file when quorvin ended;
- on request, quorvin's own calls into chosen platform functions, in order,
  and what they returned (WINEDEBUG=+relay);
- anything Wine said against quorvin.exe's manifest.

All cases of one call share a single Wine session in a fresh prefix, since
starting Wine is what costs time.

In native mode the same runner starts quorvin.exe on Windows itself, or,
to keep that mode honest, under Wine without judging any of Wine's traces:
the Windows version is the system's, and the started program's record, the
exit status and the output are all that is judged.

Wine now and then loses a process it is starting; a case in which that
happened is run again (see run_cases), and the note says so.
"""

import dataclasses
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# Running on Windows itself: then there is no Wine, and native mode is the
# only mode.
ON_WINDOWS = os.name == "nt"

HELPERS = ("quorvin.exe", "echo_args.exe", "run_raw.exe", "sleeper.exe", "talker.exe",
           "closed.exe", "stranger.exe")
# quorvin.exe as Windows before 10 version 1903 runs it, in the ANSI code
# page: the tests' twin, copied where it was built.
TWIN = "quorvin_ansi.exe"
# The Unix locales that choose Wine's ANSI code page, and that code page.
# C.UTF-8, which Debian always has, lets Wine map folders outside ASCII.
LOCALES = {"en_US.UTF-8": 1252, "ja_JP.UTF-8": 932, "C.UTF-8": 1252}
UTF8 = 65001
# How often a case is run in all when Wine loses a process it starts.
SESSION_ATTEMPTS = 3
# Seconds that one Wine session, and all sessions of one test script, may
# take: well inside CTest's limit of a test (900 s), so that a session that
# hangs is ended here, and said, rather than killed by CTest in silence.
# run_raw gives each case a deadline of its own (120 s), shorter still.
SESSION_LIMIT = 600
SCRIPT_LIMIT = 840
_SCRIPT_DEADLINE = time.monotonic() + SCRIPT_LIMIT


@dataclasses.dataclass
class Case:
    name: str  # letters, digits, '-' and '_'
    version: str  # what Wine reports to quorvin.exe: winxp64, win7, win10, ...
    # Exactly what quorvin.exe is started with: bytes go to CreateProcessA as
    # they are, a str to CreateProcessW as a Unicode caller would pass it.
    command_line: bytes | str
    program: str = "quorvin.exe"  # or TWIN
    # The case starts echo_args.exe; in native mode its record is awaited
    # before the next case.
    records: bool = False
    # sleeper.exe's file, looked for the moment quorvin has ended.
    effect: str | None = None
    # A file of the current folder that the case writes, read the moment
    # quorvin has ended, as cmd's type reads it.
    reads: str | None = None
    # The current folder, below the working folder (None: the working folder).
    folder: str | None = None
    # quorvin's standard input: "-" run_raw's own, "none", "file:NAME" or
    # "pipe:NAME" for a file of the working folder, read through a pipe.
    stdin: str = "-"
    # quorvin's standard output: "file" or "pipe", or "gone", a pipe that
    # its reader has closed.
    stdout: str = "file"
    # End quorvin, as a task manager would, once its standard output file
    # holds something.
    kill: bool = False
    # Start quorvin (or its caller) as a process that no other process may
    # open, as a raised program of another account may not open it.
    closed: bool = False


@dataclasses.dataclass
class ShellRequest:
    """The Unicode request that Wine's shell carries out, whichever call
    made it: what the shell finally received."""
    mask: int
    owner: str
    verb: str | None
    file: str | None
    parameters: str | None
    directory: str | None
    show: int
    truncated: frozenset


@dataclasses.dataclass
class Launch:
    command_line: bytes  # the started program's whole narrow command line
    wide_command_line: str  # and the Unicode one
    arguments: list  # the arguments split from the Unicode one, element 0 left out


@dataclasses.dataclass
class Result:
    status: int
    out: bytes
    err: bytes
    requests: list  # of ShellRequest
    launch: Launch | None
    # With `relay`: the calls quorvin.exe itself made, as "Module.Function(args)",
    # and what each of them returned, as ("Module.Function", value).
    platform_calls: list
    platform_returns: list
    # With `relay`: the same calls made by other threads that run quorvin.exe's
    # code (the relay of /inline is another copy of it), by thread id.
    other_threads: dict
    # With an effect: whether sleeper.exe's file was there when quorvin had
    # ended, and whether it was there once every program had ended.
    effect_at_exit: bool | None
    effect_later: bool | None
    # With `reads`: what the file held then, or None where it could not be
    # read.
    read: bytes | None
    # In native mode, a record of echo_args.exe that no case awaited, found
    # after this case had ended: this case, or one before it, started
    # something that it should not have.
    stray: Launch | None
    # What Wine said against quorvin.exe's manifest, from its own thread.
    manifest_complaints: list
    # The ANSI code pages of quorvin and of its caller in this session.
    code_page: int
    caller_code_page: int
    # In native mode, the major version of the system, which no case chose.
    system_major: int | None = None
    # The working folder, where quorvin.exe and the test programs are, as
    # Windows names it.
    work_folder: str = ""


def is_caller(program):
    """Whether a case's program is a system program that calls quorvin.exe
    (cmd.exe, by its full path), rather than quorvin.exe or its twin."""
    return ":" in program


def image_of(program):
    """The executable of the build whose code a case's trace is read for."""
    return "quorvin.exe" if is_caller(program) else program


def windows_path(path):
    return str(path) if ON_WINDOWS else "Z:" + str(path).replace("/", "\\")


# The locale of a native run under Wine, standing for the machine's: code
# page 1252, and folders outside ASCII mapped.
NATIVE_LOCALE = "C.UTF-8"


def native_code_pages():
    """(quorvin.exe's, the machine's) ANSI code pages in native mode. Windows
    honours the manifest's UTF-8 from 10 version 1903 (build 18362) on; Wine
    8 does."""
    if not ON_WINDOWS:
        return UTF8, LOCALES[NATIVE_LOCALE]
    import ctypes  # noqa: PLC0415 (only on Windows)
    machine = ctypes.windll.kernel32.GetACP()
    return (UTF8 if sys.getwindowsversion().build >= 18362 else machine), machine


def wine_environment(prefix, debug):
    """The environment for a Wine session of its own in the folder `prefix`."""
    return dict(
        os.environ,
        WINEPREFIX=str(prefix),
        WINEDEBUG=debug,
        # No Mono or Gecko install prompts when the prefix is made.
        WINEDLLOVERRIDES="mscoree,mshtml=d",
        DISPLAY="",
    )


# Wine renders a traced string into a 300-byte buffer and stops once 292
# bytes are used; at that edge it can drop the last character without
# marking the cut, so a field that long counts as possibly cut.
_TRACE_FULL = 292
_WIDE_FIELD = re.compile(r'\(null\)|L"((?:[^"\\]|\\.)*)"(\.\.\.)?')
# None of these letters is a hex digit, so they cannot be read as one.
_WIDE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


def _unescape_wide(text):
    """Wine's debugstr_w: \\XXXX for a UTF-16 unit outside printable ASCII."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\":
            code = text[i + 1]
            if code in _WIDE_ESCAPES:
                out.append(_WIDE_ESCAPES[code])
                i += 2
            else:
                out.append(chr(int(text[i + 1:i + 5], 16)))
                i += 5
        else:
            out.append(text[i])
            i += 1
    # Surrogates come one unit at a time; pairs make one character.
    return "".join(out).encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


_REQUEST = re.compile(r"mask=0x([0-9a-f]+) hwnd=([0-9a-fA-F]+) verb=(.*)$")


def parse_shell_request(trace):
    """Parses a 'trace:exec:SHELL_execute mask=...' line."""
    match = _REQUEST.match(trace.decode("ascii", "replace"))
    if not match:
        raise ValueError(f"cannot read the request {trace!r}")
    rest, fields, truncated = match.group(3), [], set()
    for name, after in (("verb", " file="), ("file", " parm="), ("parameters", " dir="),
                        ("directory", " show=")):
        field = _WIDE_FIELD.match(rest)
        if not field or not rest[field.end():].startswith(after):
            raise ValueError(f"cannot read the {name} of {trace!r}")
        if field.group(0) == "(null)":
            fields.append(None)
        else:
            fields.append(_unescape_wide(field.group(1)))
            # Like narrow strings, wide ones are cut near 300 bytes of output.
            if field.group(2) or len(field.group(1)) + 3 >= _TRACE_FULL:
                truncated.add(name)
        rest = rest[field.end() + len(after):]
    show = int(rest.split()[0], 16)
    return ShellRequest(int(match.group(1), 16), match.group(2), *fields, show,
                        frozenset(truncated))


def _wide(hex_text):
    return bytes.fromhex(hex_text.decode()).decode("utf-16-le", "surrogatepass")


def _read_launch(path):
    if not path.exists():
        return None
    command_line, wide_command_line, arguments = None, None, []
    for line in path.read_bytes().splitlines():
        label, _, value = line.partition(b" ")
        if label == b"cmdline":
            command_line = bytes.fromhex(value.decode())
        elif label == b"wcmdline":
            wide_command_line = _wide(value)
        elif label == b"warg":
            arguments.append(_wide(value))
    return Launch(command_line, wide_command_line, arguments)


def _optional_header(exe):
    data = pathlib.Path(exe).read_bytes()
    return data, struct.unpack_from("<I", data, 0x3C)[0] + 24


def is_64_bit(exe):
    data, header = _optional_header(exe)
    return struct.unpack_from("<H", data, header)[0] == 0x20B  # PE32+


def _image_range(exe):
    """The addresses that the executable's own code occupies once loaded."""
    data, header = _optional_header(exe)
    if is_64_bit(exe):
        base = struct.unpack_from("<Q", data, header + 24)[0]
    else:
        base = struct.unpack_from("<I", data, header + 28)[0]
    return range(base, base + struct.unpack_from("<I", data, header + 56)[0])


# The exit status by which a test tells CTest that it was skipped.
SKIPPED = 77


def why_wine_cannot_run(build_dir):
    """None when this machine can run the build's executables under Wine (or
    is Windows), else why not: 32-bit ones need wine32, which scripts/setup
    installs only where the kernel runs 32-bit code."""
    if ON_WINDOWS or is_64_bit(pathlib.Path(build_dir) / "quorvin.exe"):
        return None
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "wine32:i386"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if b"install ok installed" in status.stdout:
        return None
    return ("wine32 is not installed, so the 32-bit quorvin.exe cannot run here; "
            "scripts/setup installs it where the machine runs 32-bit x86 code")


def verdict(name, problems, details=""):
    """Says how check `name` went: ok, or FAIL with its problems and
    `details`. 1 when it failed, else 0."""
    if problems:
        print(f"FAIL {name}: " + "; ".join(problems) + (f"\n{details}" if details else ""),
              flush=True)
        return 1
    print(f"ok   {name}", flush=True)
    return 0


def skip_unless_wine_runs(build_dir):
    """Exits as skipped, saying why, when Wine cannot run the build here."""
    reason = why_wine_cannot_run(build_dir)
    if reason:
        print(f"SKIPPED: {reason}")
        sys.exit(SKIPPED)


_RELAY_CALL = re.compile(rb"([0-9a-f]{4,}):Call (\w+\.\w+\(.*\)) ret=([0-9a-f]+)$")
_RELAY_RETURN = re.compile(rb"([0-9a-f]{4,}):Ret  (\w+\.\w+)\(.*\) retval=([0-9a-f]+) ret=([0-9a-f]+)$")
_MANIFEST_COMPLAINT = re.compile(rb"([0-9a-f]{4,}):\w+:actctx:(.*manifest.*)$")


@dataclasses.dataclass
class _Return:
    function: str
    value: int


def _lines_of_cases(trace_output):
    """(case, line) for each line that Wine printed while run_raw ran a case."""
    current = None
    for line in trace_output.splitlines():
        marker = re.match(rb"run_raw: (begin|end) (\S+)$", line)
        if marker:
            current = marker.group(2).decode() if marker.group(1) == b"begin" else None
        elif current is not None:
            yield current, line


# Wine now and then loses a new process before any of its code has run (see
# run_raw.cpp): CreateProcess fails with ERROR_INTERNAL_ERROR. Wine's shell
# traces that; the relay reports it itself.
_LOST_BY_THE_SHELL = re.compile(
    rb"[0-9a-f]{4,}:trace:exec:SHELL_ExecuteW CreateProcess returned error 1359$")
_LOST_BY_THE_RELAY = b"the relay could not start the program: error 1359;"


def _lost_cases(trace_output, results):
    """The cases in which Wine lost a process that was being started."""
    lost = {case for case, line in _lines_of_cases(trace_output) if _LOST_BY_THE_SHELL.match(line)}
    return lost | {name for name, result in results.items() if _LOST_BY_THE_RELAY in result.err}


def _lines_by_case(trace_output, image):
    """{case: [(thread, item)]} from Wine's trace, where an item is a shell
    request, a relayed call's text, a _Return, or a complaint (bytes) about a
    manifest."""
    found = {}
    for current, line in _lines_of_cases(trace_output):
        found.setdefault(current, [])
        request = re.match(rb"([0-9a-f]{4,}):trace:exec:SHELL_execute (mask=.*)$", line)
        if request:
            found[current].append((request.group(1), parse_shell_request(request.group(2))))
        # Only calls that return into quorvin.exe are its own.
        relayed = _RELAY_CALL.match(line)
        if relayed and int(relayed.group(3), 16) in image:
            found[current].append((relayed.group(1), relayed.group(2).decode("latin-1")))
        returned = _RELAY_RETURN.match(line)
        if returned and int(returned.group(4), 16) in image:
            found[current].append((returned.group(1), _Return(returned.group(2).decode(),
                                                              int(returned.group(3), 16))))
        complaint = _MANIFEST_COMPLAINT.match(line)
        if complaint:
            found[current].append((complaint.group(1), complaint.group(2)))
    return found


def _encoded(command_line):
    if isinstance(command_line, str):
        return "w" + command_line.encode("utf-16-le", "surrogatepass").hex()
    return command_line.hex()


def run_cases(build_dir, cases, files=None, locale="en_US.UTF-8", relay=None, native=False,
              declining_shell=False, intruding_shell=None, case_deadline=120,
              session_limit=SESSION_LIMIT, variables=None):
    """Runs every case in one Wine session and returns {name: Result}.

    `files` maps names to bytes: files put in the working folder first.
    `locale` (one of LOCALES) sets the ANSI code page Wine chooses.
    `relay` names platform functions ("kernel32.GetVersion") whose calls by
    quorvin.exe are recorded.
    `native`: run as on Windows itself (see above); the cases' versions and
    `locale` are then not used.
    `declining_shell`: quorvin.exe, and it alone, gets the build's stand-in
    SHELL32 (tests/wine/declining_shell.cpp), which declines every request
    as a consent prompt answered no; under Wine only.
    `intruding_shell`: likewise the stand-in (tests/wine/intruding_shell.cpp)
    under which something else than the relay gets at quorvin's pipes
    first, in the mode named ("intruder", "take-a-pipe", ...).
    `case_deadline`, `session_limit`: seconds that run_raw gives each case,
    and that the session may take in all.
    `variables`: environment variables that run_raw, and so every case's
    program, has beside the session's own.
    """
    shell = "shell32.dll" if declining_shell else "intruding_shell.dll" if intruding_shell else None
    settings = (case_deadline, session_limit, intruding_shell, variables)
    results, lost = _run_session(build_dir, cases, files, locale, relay, native, shell, settings)
    # A case in which Wine lost a start tested nothing there: it runs again,
    # in a session of its own, and says so. Still lost, it fails as it is.
    for _ in range(SESSION_ATTEMPTS - 1):
        if not lost:
            break
        for name in sorted(lost):
            print(f"note: Wine lost a process that case {name} started; running the case again",
                  flush=True)
        again, lost = _run_session(build_dir, [case for case in cases if case.name in lost],
                                   files, locale, relay, native, shell, settings)
        results.update(again)
    return results


def _install_shell(build_dir, prefix, env, shell):
    """Wine's own SHELL32 for every program but quorvin.exe, which loads the
    stand-in `shell` of the build from the system folder that its DLL search
    is kept to."""
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\AppDefaults\quorvin.exe\DllOverrides",
                    "/v", "shell32", "/t", "REG_SZ", "/d", "native", "/f"],
                   env=dict(env, WINEDEBUG="-all"), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, check=True)
    system = "system32" if is_64_bit(build_dir / "quorvin.exe") else "syswow64"
    shutil.copy(build_dir / shell, prefix / "drive_c" / "windows" / system / "shell32.dll")


class SessionTimeout(RuntimeError):
    """A Wine session that passed its limit, with what was running then."""


def _prefix_processes(prefix):
    """'PID COMMAND' for each host process of the Wine session in `prefix`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if f"WINEPREFIX={prefix}".encode() not in (entry / "environ").read_bytes().split(b"\0"):
                continue
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ")
        except OSError:  # ended meanwhile, or not ours to read
            continue
        found.append(f"{entry.name} {command.decode(errors='replace').strip()}")
    return found


def _end_session(prefix, env, waited_for):
    """Lists what runs in the session, ends it, and raises SessionTimeout."""
    running = [] if ON_WINDOWS else _prefix_processes(prefix)
    if not ON_WINDOWS:
        subprocess.run(["wineserver", "-k"], env=env, timeout=60, check=False)
    raise SessionTimeout(f"the session waited past its limit for {waited_for}; running then:\n  "
                         + "\n  ".join(running or ["(see run_raw's list above)"]))


def _follow(run, said, deadline):
    """Prints run_raw's own lines from the file `said` as they come, until
    run_raw ends (None) or `deadline` passes: then the case that had begun
    and not ended, or a text for the time before the first case."""
    begun, pending = None, b""
    with open(said, "rb") as follow:
        while True:
            ended = run.poll() is not None
            pending += follow.read()
            *lines, pending = pending.split(b"\n")
            for line in lines:
                marker = re.match(rb"run_raw: (begin|end) (\S+)", line)
                if marker:
                    begun = marker.group(2).decode() if marker.group(1) == b"begin" else None
                if line.startswith(b"run_raw: "):
                    print(line.decode(errors="replace"), flush=True)
            if ended:
                return None
            if time.monotonic() > deadline:
                return f"case {begun} to end" if begun else "run_raw to begin its first case"
            time.sleep(0.2)


def _run_session(build_dir, cases, files, locale, relay, native, shell, settings):
    """run_cases' one session: ({name: Result}, {names of cases Wine lost
    a start in}). A session that fails keeps its folder, and says where."""
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quorvin-wine-"))
    try:
        found = _run_session_in(tmp, build_dir, cases, files, locale, relay, native, shell,
                                settings)
    except BaseException:
        print(f"the session's folder is kept: {tmp}", flush=True)
        raise
    # On Windows a program that a case left running keeps its file in use.
    shutil.rmtree(tmp, ignore_errors=True)
    return found


def _run_session_in(tmp, build_dir, cases, files, locale, relay, native, shell, settings):
    build_dir = pathlib.Path(build_dir)
    native = native or ON_WINDOWS
    if native:
        locale = NATIVE_LOCALE
    caller_code_page = LOCALES[locale]
    case_deadline, session_limit, intrusion, variables = settings
    deadline = min(time.monotonic() + session_limit, _SCRIPT_DEADLINE)
    work, out = tmp / "work", tmp / "out"
    work.mkdir()
    out.mkdir()
    for helper in HELPERS + ((TWIN,) if (build_dir / TWIN).exists() else ()):
        shutil.copy(build_dir / helper, work / helper)
    for name, content in (files or {}).items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_bytes(content)
    (work / "on_path").mkdir(exist_ok=True)
    lines = [f"{c.name} {c.program} {'-' if native else c.version} {int(c.records)} "
             f"{'read:' + c.reads if c.reads else c.effect or '-'} "
             f"{_encoded(c.folder)[1:] if c.folder else '-'} {c.stdin} "
             f"{c.stdout} {'kill' if c.kill else '-'} {'closed' if c.closed else '-'} "
             f"{_encoded(c.command_line)}\n"
             for c in cases]
    (tmp / "cases.txt").write_text("".join(lines))

    # The manifest's complaints are fixme messages: keep them on. A
    # native run reads the shell's trace only to notice a lost start.
    env = wine_environment(tmp / "prefix",
                           "-all,trace+exec" if native else "trace+exec,fixme+actctx")
    env["LANG"] = env["LC_ALL"] = locale
    if intrusion:
        env["QUORVIN_INTRUSION"] = intrusion
    env.update(variables or {})
    if shell and not native:
        _install_shell(build_dir, tmp / "prefix", env, shell)
    if relay:
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v",
                        "RelayInclude", "/t", "REG_SZ", "/d", ";".join(relay), "/f"],
                       env=dict(env, WINEDEBUG="-all"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)
        env["WINEDEBUG"] = "trace+exec,fixme+actctx,+relay"
    command = ["--deadline", str(case_deadline), windows_path(work), windows_path(tmp / "cases.txt"),
               windows_path(out)]
    if native:
        command.insert(0, "--records-beside")
    if ON_WINDOWS:
        command.insert(0, str(work / "run_raw.exe"))
        env = None
    else:
        command[:0] = ["wine", "run_raw.exe"]
    # A session of its own and no terminal: quorvin's caller has no
    # console, as in a CI job, a scheduled task or a service. Its output
    # goes to files, and run_raw itself is waited for: a program that a
    # case left running may hold an inherited pipe open for long.
    said_path = tmp / "run_raw.said"
    with open(tmp / "run_raw.out", "wb") as run_out, open(said_path, "wb") as run_said:
        run = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                               stdout=run_out, stderr=run_said,
                               start_new_session=not ON_WINDOWS)
    stuck = _follow(run, said_path, deadline)
    if stuck:
        run.kill()
        _end_session(tmp / "prefix", env, stuck)
    # Programs that quorvin started may still be running: wait for them.
    # Windows has no wineserver to ask, but the slow ones leave a file.
    if not ON_WINDOWS:
        try:
            subprocess.run(["wineserver", "-w"], env=env, check=False,
                           timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            _end_session(tmp / "prefix", env, "the programs that the cases left running")
    effect_deadline = time.monotonic() + 60
    for case in cases:
        while (case.effect and not (work / case.effect).exists()
               and time.monotonic() < effect_deadline):
            time.sleep(0.1)
    said_bytes = said_path.read_bytes()
    said = said_bytes.decode(errors="replace").splitlines()
    if run.returncode != 0:
        own = [line for line in said if line.startswith("run_raw: ")
               and " begin " not in line and " end " not in line]
        # Wine's last complaints, which may tell why a start failed.
        wine = [line for line in said if re.match(r"([0-9a-f]{4,}:)?err:|wine:", line)]
        raise RuntimeError(f"run_raw failed ({run.returncode}):\n"
                           + "\n".join(wine[-10:] + own)[-4000:])
    # A record that the last cases left behind.
    if cases and (work / "echo_args.record").exists():
        (work / "echo_args.record").rename(out / f"{cases[-1].name}.late")
    system_major, system_code_page = map(int, (out / "system.txt").read_text().split())
    quorvin_code_page = UTF8
    if native:
        quorvin_code_page, caller_code_page = native_code_pages()
        if caller_code_page != system_code_page:
            raise RuntimeError(f"the system's code page is {system_code_page}, "
                               f"not {caller_code_page}")

    traced = {program: {} if native else
              _lines_by_case(said_bytes, _image_range(build_dir / image_of(program)))
              for program in {case.program for case in cases}}
    results, late = {}, []
    for number, case in enumerate(cases):
        def output(suffix, name=case.name):
            return out / f"{name}.{suffix}"

        # run_raw keeps a stray record under the name of the case before
        # which it found it, or, after the last case, as .late.
        after = (out / f"{cases[number + 1].name}.stray" if number + 1 < len(cases)
                 else output("late"))

        status, thread, effect, timed_out = output("status").read_text().split()
        if timed_out != "-":
            late.append(case.name)
        # Only the lines of quorvin's own (main) thread count; with a
        # caller of its own in between, the requests of any thread (no
        # other program of a case asks the shell).
        lines = traced[case.program].get(case.name, [])
        own = [item for tid, item in lines if int(tid, 16) == int(thread, 16)
               or (is_caller(case.program) and isinstance(item, ShellRequest))]
        others = {}
        for tid, item in lines:
            if int(tid, 16) != int(thread, 16) and isinstance(item, str):
                others.setdefault(tid.decode(), []).append(item)
        results[case.name] = Result(
            status=int(status),
            out=output("out").read_bytes(),
            err=output("err").read_bytes(),
            # Unseen in native mode, which None says.
            requests=None if native else [item for item in own
                                          if isinstance(item, ShellRequest)],
            launch=_read_launch(output("log")),
            platform_calls=[item for item in own if isinstance(item, str)],
            platform_returns=[(item.function, item.value) for item in own
                              if isinstance(item, _Return)],
            other_threads=others,
            effect_at_exit=None if effect == "-" or case.reads else effect == "1",
            effect_later=(work / case.effect).exists() if case.effect else None,
            read=(output("read").read_bytes() if case.reads and output("read").exists()
                  else None),
            stray=_read_launch(after),
            manifest_complaints=[item for item in own if isinstance(item, bytes)],
            code_page=(quorvin_code_page if image_of(case.program) == "quorvin.exe"
                       else caller_code_page),
            caller_code_page=caller_code_page,
            system_major=system_major if native else None,
            work_folder=windows_path(work),
        )
    # run_raw said, as it happened, what each of them waited for.
    if late:
        raise SessionTimeout(f"run_raw timed out cases {', '.join(late)} (see above)")
    return results, _lost_cases(said_bytes, results)
