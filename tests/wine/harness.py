"""Runs quorvin.exe under Wine with exact raw command lines and gathers what
independent witnesses saw of each run:

- the request as Wine's shell received it (WINEDEBUG=trace+exec),
- what the started test program (echo_args.exe) was given,
- quorvin's exit status and everything it wrote to its standard streams.

All cases of one call share a single Wine session in a fresh prefix, since
starting Wine is what costs time.
"""

import dataclasses
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

HELPERS = ("quorvin.exe", "echo_args.exe", "run_raw.exe")


@dataclasses.dataclass
class Case:
    name: str  # letters, digits, '-' and '_'
    version: str  # what Wine reports to quorvin.exe: winxp64, win7, win10, ...
    command_line: bytes  # exactly what quorvin.exe is started with


@dataclasses.dataclass
class ShellCall:
    owner: str  # as Wine prints it: 0000000000000000 for none
    verb: bytes | None  # None stands for a null pointer
    file: bytes | None
    parameters: bytes | None
    directory: bytes | None
    show: int
    # Wine cuts long strings in its trace; a cut field is only a prefix.
    truncated: frozenset


@dataclasses.dataclass
class Launch:
    command_line: bytes  # the started program's whole command line
    arguments: list  # its argv after element 0


@dataclasses.dataclass
class Result:
    status: int
    out: bytes
    err: bytes
    shell_calls: list
    launch: Launch | None


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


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
_FIELD = re.compile(rb'\(null\)|"((?:[^"\\]|\\.)*)"(\.\.\.)?')
_ESCAPES = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b'"': b'"', b"\\": b"\\"}


def _unescape(text):
    out, i = bytearray(), 0
    while i < len(text):
        if text[i : i + 1] == b"\\":
            code = text[i + 1 : i + 2]
            if code == b"x":
                out.append(int(text[i + 2 : i + 4], 16))
                i += 4
                continue
            out += _ESCAPES[code]
            i += 2
        else:
            out.append(text[i])
            i += 1
    return bytes(out)


def parse_shell_call(trace):
    """Parses the arguments of one 'trace:exec:ShellExecuteA' line."""
    owner, rest = trace.split(b",", 1)
    fields, truncated, position = [], set(), 0
    names = ("verb", "file", "parameters", "directory")
    for name in names:
        match = _FIELD.match(rest, position)
        if not match:
            raise ValueError(f"cannot read the {name} of {trace!r}")
        if match.group(0) == b"(null)":
            fields.append(None)
        else:
            fields.append(_unescape(match.group(1)))
            if match.group(2) or len(match.group(1)) + 1 >= _TRACE_FULL:
                truncated.add(name)
        position = match.end() + 1  # and the comma
    return ShellCall(owner.decode(), *fields, int(rest[position:]), frozenset(truncated))


def _read_launch(path):
    if not path.exists():
        return None
    command_line, arguments = None, []
    for line in path.read_bytes().splitlines():
        label, _, value = line.partition(b" ")
        if label == b"cmdline":
            command_line = bytes.fromhex(value.decode())
        elif label == b"arg":
            arguments.append(bytes.fromhex(value.decode()))
    return Launch(command_line, arguments)


def _shell_calls_by_case(trace_output):
    calls, current = {}, None
    for line in trace_output.splitlines():
        marker = re.match(rb"run_raw: (begin|end) (\S+)$", line)
        if marker:
            current = marker.group(2).decode() if marker.group(1) == b"begin" else None
            if current is not None:
                calls[current] = []
            continue
        found = re.match(rb"([0-9a-f]{4,}):trace:exec:ShellExecuteA (.*)$", line)
        if found and current is not None:
            calls[current].append((found.group(1), parse_shell_call(found.group(2))))
    return calls


def run_cases(build_dir, cases, files=None, locale=None, timeout=600):
    """Runs every case in one Wine session and returns {name: Result}.

    `files` maps names to bytes: files put in the working folder first.
    `locale` (a Unix locale name) sets the ANSI code page Wine chooses.
    """
    build_dir = pathlib.Path(build_dir)
    with tempfile.TemporaryDirectory(prefix="quorvin-wine-") as tmp:
        tmp = pathlib.Path(tmp)
        work, out = tmp / "work", tmp / "out"
        work.mkdir()
        out.mkdir()
        for helper in HELPERS:
            shutil.copy(build_dir / helper, work / helper)
        for name, content in (files or {}).items():
            (work / name).parent.mkdir(parents=True, exist_ok=True)
            (work / name).write_bytes(content)
        lines = [f"{c.name} {c.version} {c.command_line.hex()}\n" for c in cases]
        (tmp / "cases.txt").write_text("".join(lines))

        env = wine_environment(tmp / "prefix", "trace+exec")
        if locale:
            env["LANG"] = env["LC_ALL"] = locale
        run = subprocess.run(
            ["wine", "run_raw.exe", windows_path(work / "quorvin.exe"),
             windows_path(tmp / "cases.txt"), windows_path(out)],
            cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=timeout, check=False)
        # Programs that quorvin started may still be running: wait for them.
        subprocess.run(["wineserver", "-w"], env=env, timeout=timeout, check=False)
        if run.returncode != 0:
            raise RuntimeError(
                f"run_raw failed ({run.returncode}):\n"
                + run.stderr.decode(errors="replace")[-4000:])

        shell_calls = _shell_calls_by_case(run.stderr)
        results = {}
        for case in cases:
            def output(suffix, name=case.name):
                return out / f"{name}.{suffix}"

            status, thread = output("status").read_text().split()
            results[case.name] = Result(
                status=int(status),
                out=output("out").read_bytes(),
                err=output("err").read_bytes(),
                # Only the lines of quorvin's own (main) thread count.
                shell_calls=[call for tid, call in shell_calls.get(case.name, [])
                             if int(tid, 16) == int(thread, 16)],
                launch=_read_launch(output("log")),
            )
        return results
