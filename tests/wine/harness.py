"""Runs quorvin.exe under Wine with exact raw command lines and gathers what
independent witnesses saw of each run:

- the request as Wine's shell received it (WINEDEBUG=trace+exec),
- what the started test program (echo_args.exe) was given,
- quorvin's exit status and everything it wrote to its standard streams,
- on request, quorvin's own calls into chosen platform functions, in order
  (WINEDEBUG=+relay).

All cases of one call share a single Wine session in a fresh prefix, since
starting Wine is what costs time.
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

HELPERS = ("quorvin.exe", "echo_args.exe", "run_raw.exe")


@dataclasses.dataclass
class Case:
    name: str  # letters, digits, '-' and '_'
    version: str  # what Wine reports to quorvin.exe: winxp64, win7, win10, ...
    # Exactly what quorvin.exe is started with: bytes go to CreateProcessA as
    # they are, a str to CreateProcessW as a Unicode caller would pass it.
    command_line: bytes | str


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
    # With `relay`: the calls quorvin.exe itself made, as "Module.Function(args)".
    platform_calls: list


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
    """None when this machine can run the build's executables under Wine, else
    why not: 32-bit ones need wine32, which scripts/setup installs only where
    the kernel runs 32-bit code."""
    if is_64_bit(pathlib.Path(build_dir) / "quorvin.exe"):
        return None
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "wine32:i386"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if b"install ok installed" in status.stdout:
        return None
    return ("wine32 is not installed, so the 32-bit quorvin.exe cannot run here; "
            "scripts/setup installs it where the machine runs 32-bit x86 code")


def skip_unless_wine_runs(build_dir):
    """Exits as skipped, saying why, when Wine cannot run the build here."""
    reason = why_wine_cannot_run(build_dir)
    if reason:
        print(f"SKIPPED: {reason}")
        sys.exit(SKIPPED)


_RELAY_CALL = re.compile(rb"([0-9a-f]{4,}):Call (\w+\.\w+\(.*\)) ret=([0-9a-f]+)$")


def _lines_by_case(trace_output, image):
    """{case: [(thread, shell call or relayed call text)]} from Wine's trace."""
    found, current = {}, None
    for line in trace_output.splitlines():
        marker = re.match(rb"run_raw: (begin|end) (\S+)$", line)
        if marker:
            current = marker.group(2).decode() if marker.group(1) == b"begin" else None
            if current is not None:
                found[current] = []
            continue
        if current is None:
            continue
        shell = re.match(rb"([0-9a-f]{4,}):trace:exec:ShellExecuteA (.*)$", line)
        if shell:
            found[current].append((shell.group(1), parse_shell_call(shell.group(2))))
        relayed = _RELAY_CALL.match(line)
        # Only calls that return into quorvin.exe are its own.
        if relayed and int(relayed.group(3), 16) in image:
            found[current].append((relayed.group(1), relayed.group(2).decode("latin-1")))
    return found


def _encoded(command_line):
    if isinstance(command_line, str):
        return "w" + command_line.encode("utf-16-le", "surrogatepass").hex()
    return command_line.hex()


def run_cases(build_dir, cases, files=None, locale=None, relay=None, timeout=600):
    """Runs every case in one Wine session and returns {name: Result}.

    `files` maps names to bytes: files put in the working folder first.
    `locale` (a Unix locale name) sets the ANSI code page Wine chooses.
    `relay` names platform functions ("kernel32.GetVersion") whose calls by
    quorvin.exe are recorded.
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
        lines = [f"{c.name} {c.version} {_encoded(c.command_line)}\n" for c in cases]
        (tmp / "cases.txt").write_text("".join(lines))

        env = wine_environment(tmp / "prefix", "trace+exec")
        if locale:
            env["LANG"] = env["LC_ALL"] = locale
        if relay:
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v",
                            "RelayInclude", "/t", "REG_SZ", "/d", ";".join(relay), "/f"],
                           env=dict(env, WINEDEBUG="-all"), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=timeout, check=True)
            env["WINEDEBUG"] = "trace+exec,+relay"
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

        traced = _lines_by_case(run.stderr, _image_range(build_dir / "quorvin.exe"))
        results = {}
        for case in cases:
            def output(suffix, name=case.name):
                return out / f"{name}.{suffix}"

            status, thread = output("status").read_text().split()
            # Only the lines of quorvin's own (main) thread count.
            own = [item for tid, item in traced.get(case.name, [])
                   if int(tid, 16) == int(thread, 16)]
            results[case.name] = Result(
                status=int(status),
                out=output("out").read_bytes(),
                err=output("err").read_bytes(),
                shell_calls=[item for item in own if isinstance(item, ShellCall)],
                launch=_read_launch(output("log")),
                platform_calls=[item for item in own if isinstance(item, str)],
            )
        return results
