"""/inline in a real console: quorvin.exe runs under Wine in a tmux pane, a
terminal of its own, and what the raised program writes must appear there,
as must quorvin's own lines, Unicode whole; the caller's redirections still
hold, and Ctrl+C must not end quorvin while the program runs. The screen is read back with tmux capture-pane; statuses
come from the shell in the pane, which sees their low 8 bits.

Under Wine, Ctrl+C in a terminal reaches only the programs of the terminal's
own process group, and the shell starts the relay in a session of its own,
so the raised program does not get it and runs to its end; on Windows every
process attached to the console gets it. What is checked here is quorvin's
part: it goes on waiting and ends with the program's status.

usage: console_test.py BUILD_DIR
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import harness
from e2e_test import versions_for


class Terminal:
    """A tmux server and pane of its own, with Wine's environment in it."""

    def __init__(self, tmp, environment):
        self.socket = f"quorvin-{os.getpid()}"
        profile = tmp / "environment.sh"
        profile.write_text("".join(f"export {name}={shlex.quote(value)}\n"
                                   for name, value in environment.items()))
        self.tmux("new-session", "-d", "-x", "200", "-y", "50", "bash --norc --noprofile")
        self.type(f". {shlex.quote(str(profile))}; cd {shlex.quote(str(tmp))}; clear")

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-L", self.socket, *arguments], stdout=subprocess.PIPE,
                              check=True, timeout=30).stdout.decode("utf-8", "replace")

    def type(self, line):
        self.tmux("send-keys", "-t", "0", "-l", line)
        self.tmux("send-keys", "-t", "0", "Enter")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "0", "-J")

    def wait_for(self, pattern, seconds=120):
        """The screen once `pattern` shows on it (or the time is up)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            screen = self.screen()
            if re.search(pattern, screen):
                return screen
            time.sleep(0.2)
        return self.screen()

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], check=False,
                       stderr=subprocess.DEVNULL)


STATUS = r"STATUS=(\d+)"


def start(terminal, command):
    terminal.type("clear")
    terminal.type(f"{command}; echo \"STATUS=$?\"")


def finish(terminal, command):
    """What the screen shows after `command`'s own line once it has ended,
    and the status the shell saw (None if it did not end)."""
    screen = terminal.wait_for(STATUS)
    after = screen[screen.rfind(command) + len(command):] if command in screen else screen
    status = re.search(STATUS, after)
    return after.split("\n", 1)[-1], int(status.group(1)) if status else None


def run(terminal, command):
    start(terminal, command)
    return finish(terminal, command)


def main(build_dir):
    harness.skip_unless_wine_runs(build_dir)
    if shutil.which("tmux") is None:
        print("SKIPPED: tmux is not installed; scripts/setup installs it")
        return harness.SKIPPED
    build_dir = pathlib.Path(build_dir)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quorvin-console-") as tmp:
        tmp = pathlib.Path(tmp)
        for program in ("quorvin.exe", "talker.exe"):
            shutil.copy(build_dir / program, tmp / program)
        environment = harness.wine_environment(tmp / "prefix", "-all")
        environment.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        wine = {name: environment[name] for name in
                ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "DISPLAY", "LANG", "LC_ALL")}
        terminal = Terminal(tmp, wine)
        try:
            versions = versions_for(build_dir)
            for version in (versions[0], versions[-1]):
                # The Windows version that Wine reports to quorvin.exe.
                subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\AppDefaults\quorvin.exe",
                                "/v", "Version", "/d", version, "/f"], env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                               check=True)
                failures += check(version, terminal, tmp)
        finally:
            terminal.close()
            subprocess.run(["wineserver", "-k"], env=environment, check=False)
    print(f"{'all passed' if not failures else f'{failures} failed'}")
    return 1 if failures else 0


def check(version, terminal, tmp):
    failures = 0

    def verdict(name, problems, screen):
        nonlocal failures
        if problems:
            failures += 1
            print(f"FAIL {version}-{name}: " + "; ".join(problems) + "\n" + screen)
        else:
            print(f"ok   {version}-{name}")

    # Both of the program's streams on the caller's screen, Unicode whole.
    screen, status = run(terminal, "wine quorvin.exe /inline talker out '\"console \u00fcn\u00ef "
                                   "\u65e5\u672c\"' err '\"and its errors\"' exit 7")
    problems = [f"missing {text!r}" for text in ("console \u00fcn\u00ef \u65e5\u672c\n",
                                                 "and its errors\n") if text not in screen]
    problems += [] if status == 7 else [f"status {status}"]
    verdict("output_on_the_console", problems, screen)

    # quorvin's own line, which the console shows in a code page of its own
    # unless written as Unicode.
    screen, status = run(terminal, "wine quorvin.exe /inline \u043d\u0435\u0442.exe")
    message = ("quorvin: \"\u043d\u0435\u0442.exe\" was not found in the current folder or "
               "on PATH")
    problems = [] if message in screen.replace("\n", "") else ["quorvin's line is not as written"]
    problems += [] if status == 1 else [f"status {status}"]
    verdict("its_own_line_on_the_console", problems, screen)

    # A redirection of the caller's beside its console.
    output = tmp / f"{version}-output.txt"
    screen, status = run(terminal, "wine quorvin.exe /inline talker out to_the_file "
                                   f"err to_the_screen > {output.name}")
    written = output.read_bytes() if output.exists() else b""
    problems = [] if written == b"to_the_file\n" else [f"the file holds {written!r}"]
    problems += [] if "to_the_screen" in screen else ["standard error not on the screen"]
    problems += [] if "to_the_file" not in screen else ["standard output on the screen"]
    problems += [] if status == 0 else [f"status {status}"]
    verdict("redirection_beside_the_console", problems, screen)

    # A program that asks for one key: it empties the console's input and
    # sets its mode, which the input handle the relay opened must allow.
    command = "wine quorvin.exe /inline talker key"
    start(terminal, command)
    terminal.wait_for(r"press a key")
    terminal.tmux("send-keys", "-t", "0", "-l", "k")
    screen, status = finish(terminal, command)
    problems = [] if re.search(r"\nkey k\n", screen) else ["the key was not read"]
    problems += [] if status == 0 else [f"status {status}"]
    verdict("a_key_read_from_the_console", problems, screen)

    # Ctrl+C while the program runs: quorvin waits on, and ends with its status.
    command = "wine quorvin.exe /inline talker out started sleep 6000 out finished exit 5"
    start(terminal, command)
    terminal.wait_for(r"\nstarted")
    terminal.tmux("send-keys", "-t", "0", "C-c")
    screen, status = finish(terminal, command)
    problems = [] if status == 5 else [f"status {status}"]
    if "finished" not in screen:
        problems.append("quorvin ended before the program")
    verdict("ctrl_c_leaves_quorvin_waiting", problems, screen)
    return failures


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
