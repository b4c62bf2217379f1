"""Paired runs under Wine of quorvin.exe against floor.exe, a program of ours
that makes the same single ShellExecuteA call with fixed arguments and
computes nothing. Prints the median, min and max of the per-pair wall-time
ratios (quorvin / floor) and both file sizes.

usage: wine_pairs.py BUILD_DIR [PAIRS]   (BUILD_DIR holds the 64-bit build)
"""

import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "wine"))
from harness import wine_environment, windows_path  # noqa: E402


def main(build_dir, pairs="200"):
    build_dir = pathlib.Path(build_dir)
    with tempfile.TemporaryDirectory(prefix="quorvin-bench-") as tmp:
        work = pathlib.Path(tmp)
        for name in ("quorvin.exe", "floor.exe", "time_runs.exe", "echo_args.exe"):
            shutil.copy(build_dir / name, work / name)
        env = wine_environment(work / "prefix", "-all")
        # The same request from both: quorvin works it out from its command line.
        run = subprocess.run(
            ["wine", "time_runs.exe", pairs,
             windows_path(work / "quorvin.exe"), "quorvin.exe echo_args.exe a b",
             windows_path(work / "floor.exe"), "floor.exe"],
            cwd=work, env=env, stdout=subprocess.PIPE, check=True)
        subprocess.run(["wineserver", "-w"], env=env, check=False)
    times = [tuple(map(float, line.split())) for line in run.stdout.decode().splitlines()]
    ratios = [a / b for a, b in times]
    print(f"pairs: {len(times)}")
    print(f"quorvin.exe median {statistics.median(a for a, _ in times) / 1000:.2f} ms, "
          f"floor.exe median {statistics.median(b for _, b in times) / 1000:.2f} ms")
    print(f"wall-time ratio quorvin/floor: median {statistics.median(ratios):.3f}, "
          f"min {min(ratios):.3f}, max {max(ratios):.3f}")
    for name in ("quorvin.exe", "floor.exe"):
        print(f"size of {name}: {(build_dir / name).stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
