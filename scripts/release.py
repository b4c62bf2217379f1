"""Packs the release: quorvin-<version>-win64.zip and -win32.zip, each with
quorvin.exe, README.md and LICENSE, and SHA256SUMS over both.

The archives are byte for byte the same for the same inputs: a fixed entry
order, fixed times and attributes, and entries stored as they are (no
compressor whose output could change between versions).

usage: release.py VERSION SOURCE_DIR BUILD_DIR OUT_DIR
"""

import hashlib
import pathlib
import re
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def add(archive, name, content):
    entry = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    entry.create_system = 0  # MS-DOS, as Windows tools expect
    entry.external_attr = 0
    entry.compress_type = zipfile.ZIP_STORED
    archive.writestr(entry, content)


def main(version, source_dir, build_dir, out_dir):
    source_dir, build_dir, out_dir = map(pathlib.Path, (source_dir, build_dir, out_dir))
    # The version is set once, in CMakeLists.txt; the README that ships with
    # it must name the same one.
    readme = (source_dir / "README.md").read_bytes()
    named = re.search(rb"^Current version: (\S+)$", readme, re.MULTILINE)
    if not named or named.group(1).decode() != version:
        print(f"release: README.md must say 'Current version: {version}'", file=sys.stderr)
        return 1
    out_dir.mkdir(parents=True, exist_ok=True)
    sums = []
    for platform in ("win32", "win64"):
        name = f"quorvin-{version}-{platform}.zip"
        path = out_dir / name
        with zipfile.ZipFile(path, "w") as archive:
            add(archive, "quorvin.exe", (build_dir / platform / "quorvin.exe").read_bytes())
            add(archive, "README.md", readme)
            add(archive, "LICENSE", (source_dir / "LICENSE").read_bytes())
        sums.append(f"{hashlib.sha256(path.read_bytes()).hexdigest()}  {name}\n")
    (out_dir / "SHA256SUMS").write_text("".join(sums))
    for line in sums:
        print(line, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
