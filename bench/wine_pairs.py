"""Paired runs under Wine, each pair timed side by side in one session:

- quorvin.exe against floor.exe, a program of ours that makes the same
  single shell request with fixed arguments and computes nothing;
- quorvin.exe /inline against quorvin.exe /wait, for the same small program
  (talker.exe, which ends at once): what the relay costs;
- quorvin.exe /inline from a caller that no other process may open (the
  relay then reaches it through its pipes, as across accounts) against the
  same from an ordinary caller (the console path): for the same small
  program, and carrying 24 MB from standard input to standard output, by a
  program that reads and writes 64 KB at a time, and one that does 4 KB;
- the same small program, run in a terminal (a pseudo terminal that
  `script` makes), so that across accounts it runs on a pseudo console
  that quorvin shows in its own, against the console path;
- with --older DIR, the 24 MB across accounts (redirected: pipes) with this
  quorvin.exe against the one in DIR, an earlier build, and that build's
  own short runs across accounts against its console path, as above.

Prints, for each, the median, min and max of the per-pair wall-time ratios
(first / second) and the median times, then the file sizes.

usage: wine_pairs.py BUILD_DIR [PAIRS] [--older DIR]   (the 64-bit builds)
"""

import argparse
import pathlib
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "wine"))
from harness import wine_environment, windows_path  # noqa: E402

# (what, options of time_runs, first program and its command line, second
#  program and its line, how many pairs: None for as many as asked, and
#  whether the runs have a terminal)
COMPARISONS = [
    ("quorvin/floor", [], "quorvin.exe", "quorvin.exe echo_args.exe a b", "floor.exe",
     "floor.exe", None, False),
    ("inline/wait", [], "quorvin.exe", "quorvin.exe /inline talker.exe", "quorvin.exe",
     "quorvin.exe /wait talker.exe", None, False),
    ("pipes/console", ["--closed"], "quorvin.exe", "quorvin.exe /inline talker.exe", "quorvin.exe",
     "quorvin.exe /inline talker.exe", None, False),
    ("pipes/console, 24 MB, 64 KB writes", ["--closed", "--input", "big.bin"], "quorvin.exe",
     "quorvin.exe /inline talker.exe copy64", "quorvin.exe",
     "quorvin.exe /inline talker.exe copy64", 20, False),
    ("pipes/console, 24 MB, 4 KB writes", ["--closed", "--input", "big.bin"], "quorvin.exe",
     "quorvin.exe /inline talker.exe copy", "quorvin.exe", "quorvin.exe /inline talker.exe copy",
     20, False),
    ("pseudo console/console, in a terminal", ["--closed"], "quorvin.exe",
     "quorvin.exe /inline talker.exe out hello", "quorvin.exe",
     "quorvin.exe /inline talker.exe out hello", None, True),
]
OLDER = [
    ("pipes, 24 MB, 4 KB writes: this/older", ["--both-closed", "--input", "big.bin"],
     "quorvin.exe", "quorvin.exe /inline talker.exe copy", "older\\quorvin.exe",
     "quorvin.exe /inline talker.exe copy", 20, False),
    ("pipes, 24 MB, 64 KB writes: this/older", ["--both-closed", "--input", "big.bin"],
     "quorvin.exe", "quorvin.exe /inline talker.exe copy64", "older\\quorvin.exe",
     "quorvin.exe /inline talker.exe copy64", 20, False),
    ("older: pipes/console", ["--closed"], "older\\quorvin.exe",
     "quorvin.exe /inline talker.exe", "older\\quorvin.exe", "quorvin.exe /inline talker.exe",
     None, False),
    ("older: pseudo console/console, in a terminal", ["--closed"], "older\\quorvin.exe",
     "quorvin.exe /inline talker.exe out hello", "older\\quorvin.exe",
     "quorvin.exe /inline talker.exe out hello", None, True),
]
BIG = 24 * 1024 * 1024
# A pair's two times, in a terminal's output among escape sequences.
PAIR = re.compile(r"^(\d+) (\d+)$")
ESCAPES = re.compile(r"\x1b\[[0-9;?]*[a-zA-Z]|\r")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("pairs", nargs="?", default="200")
    parser.add_argument("--older", help="an earlier build's folder, with its quorvin.exe")
    options = parser.parse_args()
    build_dir = pathlib.Path(options.build_dir)
    with tempfile.TemporaryDirectory(prefix="quorvin-bench-") as tmp:
        work = pathlib.Path(tmp)
        for name in ("quorvin.exe", "floor.exe", "time_runs.exe", "echo_args.exe", "talker.exe"):
            shutil.copy(build_dir / name, work / name)
        comparisons = COMPARISONS
        if options.older:
            (work / "older").mkdir()
            shutil.copy(pathlib.Path(options.older) / "quorvin.exe", work / "older" / "quorvin.exe")
            comparisons = comparisons + OLDER
        (work / "big.bin").write_bytes(bytes(range(256)) * (BIG // 256))
        env = wine_environment(work / "prefix", "-all")
        for what, flags, first, first_line, second, second_line, fixed, terminal in comparisons:
            command = ["wine", "time_runs.exe", *flags, str(fixed or options.pairs),
                       windows_path(work / first), first_line, windows_path(work / second),
                       second_line]
            if terminal:
                command = ["script", "-qfec", shlex.join(command), "/dev/null"]
            run = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, check=True)
            lines = ESCAPES.sub("", run.stdout.decode(errors="replace")).splitlines()
            times = [tuple(map(float, m.groups())) for m in map(PAIR.match, lines) if m]
            ratios = [a / b for a, b in times]
            print(f"{what}: {len(times)} pairs; medians {statistics.median(a for a, _ in times) / 1000:.1f} ms "
                  f"and {statistics.median(b for _, b in times) / 1000:.1f} ms; ratio median "
                  f"{statistics.median(ratios):.3f}, min {min(ratios):.3f}, max {max(ratios):.3f}",
                  flush=True)
        subprocess.run(["wineserver", "-w"], env=env, check=False)
    for name in ("quorvin.exe", "floor.exe"):
        print(f"size of {name}: {(build_dir / name).stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
