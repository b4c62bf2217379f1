"""/inline in a real console: quorvin.exe runs under Wine in a tmux pane, a
terminal of its own, and what the raised program does with its console must
look and behave there as it would on that console itself: its output and
errors, Unicode whole; quorvin's own lines; a line, a key and a password
read from the console while typed; colours, the window's width, the
console's code page; the caller's redirections; and, once quorvin has
ended, the screen from before, the console's modes and title, and its
input for the next program. The screen is read back with tmux
capture-pane; statuses come from the shell in the pane, which sees their
low 8 bits, or from cmd.exe, which sees all 32.

Every check runs from an ordinary caller and from one that no other process
may open (through tests/wine/closed.cpp), as a relay of another account
finds its caller: the program then runs on a pseudo console that quorvin
shows in its own, and the results must be the same.

Under Wine, Ctrl+C in a terminal reaches only the programs of the terminal's
own process group, and the shell starts the relay in a session of its own:
on the same account the raised program does not get it and runs to its end,
and what is checked is quorvin's part, which goes on waiting. Across
accounts quorvin gets it and passes it on, and the program's handler runs,
as it does on Windows in both cases. Under Wine, cmd.exe itself ends on
Ctrl+C, so those checks run from the terminal's own shell.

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
import threading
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

    def screen(self, colours=False):
        return self.tmux("capture-pane", "-p", "-t", "0", "-J", *(["-e"] if colours else []))

    def title(self):
        """The title that the programs in the pane gave it."""
        return self.tmux("display", "-p", "-t", "0", "#{pane_title}").strip()

    def everything(self):
        """The screen and all the pane kept above it."""
        return self.tmux("capture-pane", "-p", "-t", "0", "-J", "-S", "-5000")

    def wait_for(self, pattern, seconds=120):
        """The screen once `pattern` shows on it, or a lost start does, or,
        past `seconds`, the screen with a line that says what was waited
        for."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            screen = self.screen()
            if re.search(pattern, screen) or LOST_START.search(screen):
                return screen
            time.sleep(0.2)
        return self.screen() + f"\n(waited {seconds} s for {pattern!r})"

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], check=False,
                       stderr=subprocess.DEVNULL)


STATUS = r"STATUS=(-?\d+)"
# The modes of tmux's pane that a program may turn on and leave on.
MODES = ("alternate #{alternate_on} mouse #{mouse_any_flag} sgr #{mouse_sgr_flag} "
         "cursor keys #{keypad_cursor_flag} keypad #{keypad_flag}")
MODES_OFF = "alternate 0 mouse 0 sgr 0 cursor keys 0 keypad 0"
# Keys as tmux names them, and the record that a raw reader of Wine's
# console gets for each: virtual key, character, Shift (10), Ctrl (8) and
# Alt (2), in hex.
KEYS = [("Up", "26 0 0"), ("Down", "28 0 0"), ("Left", "25 0 0"), ("Right", "27 0 0"),
        ("IC", "2d 0 0"), ("DC", "2e 0 0"), ("PPage", "21 0 0"), ("NPage", "22 0 0"),
        ("F1", "70 0 0"), ("F5", "74 0 0"), ("F12", "7b 0 0"), ("S-Up", "26 0 10"),
        ("M-x", "58 78 2"), ("C-Space", "32 0 18"), ("C-Left", "25 0 8"), ("S-F5", "74 0 10"),
        ("BSpace", "8 8 0"), ("M-Up", "26 0 2"), ("C-a", "41 1 8"), ("Tab", "9 9 0"),
        ("BTab", "9 9 10"), ("M-Enter", "d d 2")]
# Wine now and then loses a process that is being started (see
# docs/testing.md): cmd.exe then cannot run a program that is there, and
# quorvin or its relay fail with ERROR_INTERNAL_ERROR.
LOST_START = re.compile(r"Can't recognize '.*' as an internal or external command|error 1359\b")


def start(terminal, command):
    terminal.type("clear")
    # A lost start that an earlier try showed must be gone from the screen
    # before this try is judged by it.
    deadline = time.monotonic() + 30
    while LOST_START.search(terminal.screen()) and time.monotonic() < deadline:
        time.sleep(0.1)
    terminal.type(f"{command}; echo \"STATUS=$?\"")


def finish(terminal, command):
    """What the screen shows after `command`'s own line once it has ended,
    as whole lines, and the status the shell saw (None if it did not end).
    A pseudo console clears the screen as it starts: then all of it."""
    screen = terminal.wait_for(STATUS)
    after = "\n" + screen
    if command in screen:
        after = screen[screen.rfind(command) + len(command):]
    status = re.search(STATUS, after)
    return after, int(status.group(1)) if status else None


def run(terminal, command):
    start(terminal, command)
    return finish(terminal, command)


def answer(terminal, command, prompt, *keys):
    """As finish, for `command` given `keys` (tmux's names of keys, or text)
    once `prompt` shows."""
    start(terminal, command)
    terminal.wait_for(prompt)
    terminal.tmux("send-keys", "-t", "0", *keys)
    return finish(terminal, command)


def swap_when_the_relay_runs(folder, delay, seen):
    """Once a relay started from `folder` runs (its image mapped, so that
    what it is cannot change any more), waits `delay` seconds, then puts
    quorvin.exe aside and echo_args.exe in its place, as any process of the
    caller's account could where that folder is the account's own (a
    per-user install), and as Windows lets it do to a running program. Says
    in `seen` whether it saw the relay (within 60 s)."""
    marker = f"\\{folder.name}\\quorvin.exe <relay> ".encode()
    image = str(folder / "quorvin.exe").encode()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        for entry in pathlib.Path("/proc").iterdir():
            try:
                # Its arguments, each ended by a NUL; under Wine the process
                # shows them before it has mapped its image.
                if not entry.name.isdigit() or marker not in \
                        (entry / "cmdline").read_bytes().replace(b"\0", b" ") or \
                        image not in (entry / "maps").read_bytes():
                    continue
            except OSError:  # ended meanwhile
                continue
            time.sleep(delay)
            (folder / "quorvin.exe").rename(folder / "quorvin.old")
            shutil.copy(folder.parent / "echo_args.exe", folder / "quorvin.exe")
            seen.append(True)
            return
        time.sleep(0.001)


def main(build_dir):
    harness.skip_unless_wine_runs(build_dir)
    if shutil.which("tmux") is None:
        print("SKIPPED: tmux is not installed; scripts/setup installs it")
        return harness.SKIPPED
    build_dir = pathlib.Path(build_dir)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quorvin-console-") as tmp:
        tmp = pathlib.Path(tmp)
        for program in ("quorvin.exe", "talker.exe", "closed.exe", "echo_args.exe"):
            shutil.copy(build_dir / program, tmp / program)
        environment = harness.wine_environment(tmp / "prefix", "-all")
        environment.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        wine = {name: environment[name] for name in
                ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "DISPLAY", "LANG", "LC_ALL")}
        terminal = Terminal(tmp, wine)
        try:
            versions = versions_for(build_dir)
            # Across accounts only where Windows raises a program as another
            # account: Vista on.
            for version, callers in ((versions[0], ["open"]), (versions[-1], ["open", "closed"])):
                # The Windows version that Wine reports to quorvin.exe.
                subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\AppDefaults\quorvin.exe",
                                "/v", "Version", "/d", version, "/f"], env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                               check=True)
                for caller in callers:
                    failures += check(f"{version}-{caller}", terminal, tmp,
                                      "closed.exe quorvin.exe" if caller == "closed" else
                                      "quorvin.exe")
        finally:
            terminal.close()
            subprocess.run(["wineserver", "-k"], env=environment, check=False)
    print(f"{'all passed' if not failures else f'{failures} failed'}")
    return 1 if failures else 0


def check(tag, terminal, tmp, quorvin):
    """Every check, quorvin started as `quorvin` (quorvin.exe, or closed.exe
    and quorvin.exe) from the terminal's shell and from cmd.exe."""
    failures = 0

    def checked(name):
        """Runs the check below it at once and says how it went; where Wine
        lost a process that the check started, which tested nothing, runs it
        again (three runs in all), with a note."""
        def run_check(body):
            nonlocal failures
            for attempt in range(3):
                problems, screen = body()
                if not LOST_START.search(screen) or attempt == 2:
                    break
                print(f"note: Wine lost a process that {tag}-{name} started; running it again",
                      flush=True)
            failures += harness.verdict(f"{tag}-{name}", problems, screen)
        return run_check

    closed = quorvin.startswith("closed")
    wine = f"wine {quorvin}"

    # Both of the program's streams on the caller's screen, Unicode whole,
    # and what was on the screen before still there, or above it.
    @checked("output_on_the_console")
    def _():
        terminal.type("clear")
        command = (f"{wine} /inline talker out '\"console \u00fcn\u00ef \u65e5\u672c\"' "
                   f"err '\"and its errors\"' exit 7")
        terminal.type(f"echo before the run; {command}; echo \"STATUS=$?\"")
        screen, status = finish(terminal, command)
        problems = [f"missing {text!r}" for text in ("console \u00fcn\u00ef \u65e5\u672c\n",
                                                     "and its errors\n") if text not in screen]
        problems += [] if status == 7 else [f"status {status}"]
        problems += [] if "\nbefore the run\n" in terminal.everything() else \
            ["what the screen showed before is gone"]
        return problems, screen

    # quorvin's own line, which the console shows in a code page of its own
    # unless written as Unicode.
    @checked("its_own_line_on_the_console")
    def _():
        screen, status = run(terminal, f"{wine} /inline \u043d\u0435\u0442.exe")
        message = ("quorvin: \"\u043d\u0435\u0442.exe\" was not found in the current folder or "
                   "on PATH")
        problems = [] if message in screen.replace("\n", "") else \
            ["quorvin's line is not as written"]
        problems += [] if status == 1 else [f"status {status}"]
        return problems, screen

    # A redirection of the caller's beside its console: the file holds the
    # program's bytes, never terminal sequences.
    @checked("redirection_beside_the_console")
    def _():
        output = tmp / f"{tag}-output.txt"
        screen, status = run(terminal, f"{wine} /inline talker out to_the_file "
                                       f"err to_the_screen > {output.name}")
        written = output.read_bytes() if output.exists() else b""
        problems = [] if written == b"to_the_file\n" else [f"the file holds {written!r}"]
        problems += [] if "to_the_screen" in screen else ["standard error not on the screen"]
        problems += [] if "to_the_file" not in screen else ["standard output on the screen"]
        problems += [] if status == 0 else [f"status {status}"]
        return problems, screen

    # A program that asks for one key: it empties the console's input and
    # sets its mode, which the input handle the relay opened must allow.
    @checked("a_key_read_from_the_console")
    def _():
        screen, status = answer(terminal, f"{wine} /inline talker key", r"press a key", "k")
        problems = [] if re.search(r"\nkey k\n", screen) else ["the key was not read"]
        problems += [] if status == 0 else [f"status {status}"]
        return problems, screen

    # A line read from CONIN$ as the console edits it, while it is typed.
    @checked("a_line_read_from_the_console")
    def _():
        screen, status = answer(terminal, f"{wine} /inline talker out ready line", r"(?m)^ready",
                                "typed words", "Enter")
        problems = [] if "\nline typed words\n" in screen else ["the line was not read"]
        problems += [] if status == 0 else [f"status {status}"]
        return problems, screen

    # Keys without a character, with Shift, Ctrl and Alt, as a program that
    # reads its console raw gets them: across accounts the same as on the
    # caller's own console. (Wine's console in tmux makes no key of Home and
    # End, so they are left out.)
    @checked("keys_without_a_character")
    def _():
        screen, status = answer(terminal, f"{wine} /inline talker keys {len(KEYS)}",
                                r"press keys", *(key for key, _ in KEYS))
        got = re.findall(r"(?m)^key \w+ \w+ \w+$", screen)
        wanted = [f"key {record}" for _, record in KEYS]
        problems = [] if got == wanted else \
            [f"{key}: {got[i] if i < len(got) else 'nothing'}, not {wanted[i]}"
             for i, (key, _) in enumerate(KEYS) if i >= len(got) or got[i] != wanted[i]]
        problems += [] if status == 0 else [f"status {status}"]
        return problems, screen

    # A line edited with the arrows as it is typed, as cmd.exe's prompt is.
    @checked("a_line_edited_with_the_arrows")
    def _():
        screen, status = answer(terminal, f"{wine} /inline talker out ready line", r"(?m)^ready",
                                "12345", "Left", "Left", "Left", "Z", "Enter")
        problems = [] if "\nline 12Z345\n" in screen else ["the line was not edited"]
        problems += [] if status == 0 else [f"status {status}"]
        return problems, screen

    # A password prompt that turns echo off: what is typed is read, and not
    # shown; the prompt is on the console while the answer goes to a file.
    @checked("a_password_not_shown")
    def _():
        saved = tmp / f"{tag}-answer.txt"
        screen, status = answer(terminal, f"{wine} /inline talker hidden out done > {saved.name}",
                                r"password:", "s3cret", "Enter")
        written = saved.read_bytes() if saved.exists() else b""
        problems = [] if written == b"secret s3cret\ndone\n" else [f"the file holds {written!r}"]
        problems += [] if "s3cret" not in terminal.everything() else ["the password was shown"]
        problems += [] if status == 0 else [f"status {status}"]
        return problems, screen

    # Colours set through the console, and the width of its window.
    @checked("colours_and_the_width")
    def _():
        screen, status = run(terminal, f"{wine} /inline talker colour width")
        coloured = terminal.screen(colours=True)
        problems = [] if "\x1b[91mred" in coloured else ["red is not red"]
        problems += [] if "\nwidth 200\n" in screen else ["the width is not the window's"]
        problems += [] if status == 0 else [f"status {status}"]
        return problems, coloured

    # Ctrl+C while the program runs.
    @checked("ctrl_c")
    def _():
        screen, status = answer(terminal, f"{wine} /inline talker out started ctrl-c 8000 exit 5",
                                r"(?m)^started", "C-c")
        if closed:
            # Passed on: the program's handler runs, and it ends as it will.
            problems = [] if "ctrl-c handled" in screen else \
                ["the program's handler did not run"]
        else:
            # Under Wine it does not reach the program: quorvin waits on.
            problems = [] if "no ctrl-c" in screen else ["quorvin ended before the program"]
        problems += [] if status == 5 else [f"status {status}"]
        return problems, screen

    if closed:
        # A program without a handler of its own ends on it: with
        # STATUS_CONTROL_C_EXIT on Windows, 0 under Wine (low bytes here).
        @checked("ctrl_c_ends_a_program_without_a_handler")
        def _():
            screen, status = answer(terminal, f"{wine} /inline talker out started sleep 8000 out "
                                    "finished exit 5", r"(?m)^started", "C-c")
            problems = [] if "finished" not in screen else ["the program ran to its end"]
            problems += [] if status in (0, 0x3A) else [f"status {status}"]
            return problems, screen

        # Ctrl+C as Windows gives it to quorvin, whose console does not
        # process it: a typed key (tmux's Ctrl+C reaches Wine as a signal,
        # and so quorvin as an event). Another program on cmd.exe's console
        # types it once the program's handler is set.
        @checked("ctrl_c_typed_as_a_key")
        def _():
            terminal.type("clear")
            terminal.type("wine cmd")
            prompt = r"(?m)^\S*>\s*\Z"
            terminal.wait_for(prompt)
            terminal.type(f"start /b talker type-ctrl-c & {quorvin} /inline talker "
                          "ctrl-c 8000 exit 5")
            terminal.wait_for(r"(?m)^ctrl-c handled|^no ctrl-c")
            terminal.wait_for(prompt)
            terminal.type("echo ENDED %errorlevel%")
            screen = terminal.wait_for(r"\nENDED -?\d+")
            problems = [] if "ctrl-c handled" in screen else ["the program's handler did not run"]
            problems += [] if "ENDED 5" in screen else ["status not 5"]
            terminal.type("exit")
            terminal.wait_for(r"#\s*$")
            return problems, screen

    if closed:
        # What the program leaves running on its pseudo console, started as
        # it ends, keeps quorvin waiting and is shown until it ends, which
        # quorvin says once; on the caller's own console it just goes on.
        @checked("what_it_left_on_the_console_is_shown")
        def _():
            screen, status = run(terminal, f"{wine} /inline /verbatim talker spawn "
                                           "\"sleep 1500 out late\" out early")
            problems = [] if re.search(r"(?s)early.*late.*STATUS", screen) else \
                ["the child's output did not come before quorvin ended"]
            said = screen.replace("\n", "").count("quorvin: the program has ended; waiting for "
                                                  "the programs it left here (Ctrl+C reaches "
                                                  "them)")
            problems += [] if said == 1 else [f"said {said} times that it waits"]
            problems += [] if status == 0 else [f"status {status}"]
            return problems, screen

        # Terminal modes that the program turned on and left: set back once
        # it has ended, the alternate screen only where it was turned on.
        @checked("terminal_modes_set_back")
        def _():
            screen, status = run(terminal, f"{wine} /inline talker terminal-modes")
            modes = terminal.tmux("display", "-p", "-t", "0", MODES).strip()
            problems = [] if modes == MODES_OFF else [f"the terminal was left with {modes}"]
            problems += [] if status == 0 else [f"status {status}"]
            return problems, screen

    if closed:
        # The raised side starts and loads nothing from quorvin's folder
        # once the prompt is past: a file put in quorvin.exe's place while
        # the relay runs never runs (echo_args.exe would leave its record
        # beside itself), and the run ends with the program's status.
        @checked("a_file_put_in_quorvins_place_never_runs")
        def _():
            problems, screens = [], []
            for delay in (0, 0.05, 0.1, 0.2):
                folder = tmp / f"{tag}-swapped-{int(delay * 1000)}"
                folder.mkdir()
                for program in ("quorvin.exe", "closed.exe"):
                    shutil.copy(tmp / program, folder / program)
                seen = []
                swapper = threading.Thread(target=swap_when_the_relay_runs,
                                           args=(folder, delay, seen))
                swapper.start()
                command = (f"wine '{folder.name}\\closed.exe' '{folder.name}\\quorvin.exe' "
                           "/inline talker out ran exit 4")
                screen, status = run(terminal, command)
                swapper.join()
                screens.append(screen)
                if not seen:
                    problems.append(f"{delay} s: the relay was not seen")
                if (folder / "echo_args.record").exists():
                    problems.append(f"{delay} s: the file put in quorvin's place ran")
                if status != 4 or "\nran\n" not in screen:
                    problems.append(f"{delay} s: status {status}, not the program's")
            return problems, "\n----\n".join(screens)

    # From cmd.exe, whose console lives on from one program to the next:
    # its modes are the same after each run, whether the program ended
    # itself, crashed, or had its relay ended; what it writes as bytes is
    # read in the console's code page, whatever chcp said, and what it
    # writes as Unicode is whole; and cmd.exe reads the next line.
    @checked("from_cmd")
    def _():
        shell = terminal.wait_for
        terminal.type("clear")
        terminal.type("wine cmd")
        shell(r">\s*$")
        problems, screens = [], []

        def in_cmd(line, until):
            """What the screen shows once `until` does, after `line` has run."""
            terminal.type("cls")
            shell(r"(?m)^\S*>\s*$")
            terminal.type(line)
            screens.append(shell(until))
            return screens[-1]

        modes_shown = r"modes \w+ \w+\s+\S*>"
        modes = re.findall(r"modes \w+ \w+", in_cmd("talker modes", modes_shown))
        unicode_text = "caf\u00e9 \u2713 \u65e5\u672c"
        for code_page, shown in ((65001, unicode_text),
                                 (437, "caf\u251c\u2310 \u0393\u00a3\u00f4 "
                                       "\u00b5\u00f9\u00d1\u00b5\u00a3\u00bc")):
            in_cmd(f"chcp {code_page}", rf"Active code page: {code_page}")
            screen = in_cmd(f"{quorvin} /inline /verbatim talker bytes out "
                            f"\"{unicode_text} whole\" code-pages & echo RAN", r"\nRAN\s")
            if shown not in screen or f"{unicode_text} whole" not in screen:
                problems.append(f"the text in code page {code_page} is not as on this console")
            if f"code pages {code_page} {code_page}" not in screen:
                problems.append(f"the program's console is not in code page {code_page}")
        for ending, status in (("exit 3221225477", -1073741819),
                               ("out x end-parent 0 sleep 3000", 1)):
            in_cmd(f"{quorvin} /inline talker {ending}", r"(?m)^\S*>\s*\Z")
            terminal.type("echo ENDED %errorlevel%")
            screen = shell(r"\nENDED -?\d+")
            screens.append(screen)
            if f"ENDED {status}" not in screen:
                problems.append(f"{ending}: {re.findall(r'ENDED -?[0-9]+', screen)}")
            after = re.findall(r"modes \w+ \w+", in_cmd("talker modes", modes_shown))
            if not modes or after != modes:
                problems.append(f"after {ending}, {after}, not {modes}")
        # The window's title, which a program may set through a sequence: it
        # stays as the program left it on the caller's own console, as it
        # would without quorvin, and quorvin sets it back after a pseudo
        # console.
        in_cmd("title before the run", r"(?m)^\S*>\s*$")
        terminal.type(f"{quorvin} /inline talker osc-title changed out titled sleep 1500 "
                      "& echo RAN")
        screens.append(shell(r"(?m)^titled"))
        during = terminal.title()
        screens.append(shell(r"\nRAN\s"))
        after, expected = terminal.title(), "before the run" if closed else "changed"
        if (during, after) != ("changed", expected):
            problems.append(f"the title was {during!r} during the run and {after!r} after it, "
                            f"not 'changed' and {expected!r}")
        if "after the run" not in in_cmd("echo after the run", r"\nafter the run"):
            problems.append("cmd.exe read no line after the run")
        terminal.type("exit")
        terminal.wait_for(r"#\s*$")
        return problems, "\n----\n".join(screens)

    return failures


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
