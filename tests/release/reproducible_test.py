"""Builds the release twice, from two copies of the source tree in folders
of different names and depths, and checks that both executables and all
files in dist/ come out byte for byte the same.

usage: reproducible_test.py SOURCE_DIR VERSION
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile


def copy_tree(source, target):
    """Copies the files git knows of (tracked, or new and not ignored)."""
    names = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        cwd=source, stdout=subprocess.PIPE, check=True).stdout.split(b"\0")
    for name in filter(None, names):
        name = name.decode()
        if (source / name).is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, target / name)


def build_release(tree, environment=None):
    subprocess.run(["cmake", "--workflow", "--preset", "release"], cwd=tree, check=True,
                   stdout=subprocess.DEVNULL, env=environment)
    outputs = {f"dist/{p.name}": p.read_bytes() for p in sorted((tree / "dist").iterdir())}
    for platform in ("win64", "win32"):
        exe = tree / "build-release" / platform / "quorvin.exe"
        outputs[f"{platform}/quorvin.exe"] = exe.read_bytes()
    return outputs


def main(source, version):
    source = pathlib.Path(source).resolve()
    with tempfile.TemporaryDirectory(prefix="quorvin-repro-") as tmp:
        trees = [pathlib.Path(tmp) / "a", pathlib.Path(tmp) / "second" / "copy of the tree"]
        builds = []
        for tree in trees:
            tree.mkdir(parents=True)
            copy_tree(source, tree)
            builds.append(build_release(tree))

    expected = {f"dist/quorvin-{version}-win64.zip", f"dist/quorvin-{version}-win32.zip",
                "dist/SHA256SUMS", "win64/quorvin.exe", "win32/quorvin.exe"}
    passed = failed = 0
    for name in sorted(expected | set(builds[0]) | set(builds[1])):
        first, second = builds[0].get(name), builds[1].get(name)
        if name not in expected:
            problem = "not expected in the release"
        elif first is None or second is None:
            problem = "missing from a build"
        elif first != second:
            problem = "differs between the two builds"
        else:
            problem = None
        print(f"{'ok  ' if problem is None else 'FAIL'} {name}" + (f": {problem}" if problem else ""))
        passed, failed = passed + (problem is None), failed + (problem is not None)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
