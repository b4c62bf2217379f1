"""Packs the release: quorvin-<version>-win64.zip and -win32.zip, each with
quorvin.exe, README.md and LICENSE, and SHA256SUMS over both.

The archives are byte for byte the same for the same inputs: a fixed entry
order, fixed times and attributes, and entries stored as they are (no
compressor whose output could change between versions).

When QUORVIN_SIGN_CERT (the certificate chain, PEM) and QUORVIN_SIGN_KEY (its
private key, PEM; QUORVIN_SIGN_KEY_PASSWORD if the key is encrypted) are set,
both executables are signed with Authenticode (SHA-256) before they are
packed. The signing time is SOURCE_DATE_EPOCH, or else the time of the
source tree's last commit, so that a signed release is reproducible too.
Every input is checked before anything is written, the tools that signing
needs and the certificate's validity and purpose included; on any error no
archive is left behind. The key and its password are handed to openssl and
osslsigncode through the environment and a pipe, never on a command line,
in output or in a file.

With QUORVIN_DOWNLOAD_URL set to the address of the folder that will hold
the release's files, it also writes the winget, Scoop and Chocolatey
packages into OUT_DIR/packages from the very archives it made
(scripts/packages.py), dated by the same time as a signature; an address
that is not one is refused first.

usage: release.py VERSION SOURCE_DIR BUILD_DIR OUT_DIR
"""

import calendar
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import packages

FIXED_TIME = (1980, 1, 1, 0, 0, 0)
PLATFORMS = ("win32", "win64")
SIGNING = ("QUORVIN_SIGN_CERT", "QUORVIN_SIGN_KEY")
PASSWORD = "QUORVIN_SIGN_KEY_PASSWORD"


class ReleaseError(Exception):
    pass


def add(archive, name, content):
    entry = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    entry.create_system = 0  # MS-DOS, as Windows tools expect
    entry.external_attr = 0
    entry.compress_type = zipfile.ZIP_STORED
    archive.writestr(entry, content)


def run(command, what, **options):
    """Runs a tool, or raises with what failed and the tool's own words."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                          **options)
    if done.returncode != 0:
        said = done.stderr.decode(errors="replace").strip().splitlines()
        raise ReleaseError(what + (f" ({said[-1]})" if said else ""))
    return done.stdout


def signing_inputs(environment):
    """(certificate, key) paths when the release is to be signed, else None."""
    given = [name for name in SIGNING if environment.get(name)]
    if not given:
        if environment.get(PASSWORD):
            raise ReleaseError(f"{PASSWORD} is set, but {SIGNING[0]} and {SIGNING[1]} are not")
        return None
    if len(given) == 1:
        missing = SIGNING[1 - SIGNING.index(given[0])]
        raise ReleaseError(f"{given[0]} is set but {missing} is not: set both to sign, or neither")
    paths = [pathlib.Path(environment[name]) for name in SIGNING]
    for name, path in zip(SIGNING, paths):
        try:
            path.read_bytes()
        except OSError as error:
            raise ReleaseError(f"{name}: cannot read {path}: {error.strerror}") from None
    return paths


def check_tools(environment):
    """Every program that signing runs must be there before anything runs."""
    needed = {"openssl": "to check the key and the certificate",
              "osslsigncode": "to sign the executables"}
    if not environment.get("SOURCE_DATE_EPOCH"):
        needed["git"] = "to take the signing time from the last commit (or set SOURCE_DATE_EPOCH)"
    for tool, why in needed.items():
        if shutil.which(tool, path=environment.get("PATH")) is None:
            raise ReleaseError(f"{tool} is needed {why} and was not found")


def _certificate_time(text):
    """Seconds since the epoch of a time as openssl prints it ('Jan  2 03:04:05 2026 GMT')."""
    return calendar.timegm(time.strptime(text.strip(), "%b %d %H:%M:%S %Y %Z"))


def _day(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(seconds))


def check_certificate(certificate, when, environment):
    """The certificate must be valid now and at the signing time, and allow
    code signing if it names what its key may be used for."""
    shown = run(["openssl", "x509", "-in", str(certificate), "-noout", "-startdate", "-enddate",
                 "-ext", "extendedKeyUsage"],
                f"{SIGNING[0]}: {certificate} is not a PEM certificate", env=environment).decode()
    dates = dict(re.findall(r"^(notBefore|notAfter)=(.+)$", shown, re.MULTILINE))
    start, end = _certificate_time(dates["notBefore"]), _certificate_time(dates["notAfter"])
    valid = f"it is valid from {_day(start)} to {_day(end)}"
    if not start <= time.time() <= end:
        raise ReleaseError(f"{SIGNING[0]}: the certificate in {certificate} is not valid now; "
                           f"{valid}")
    if not start <= int(when) <= end:
        raise ReleaseError(
            f"{SIGNING[0]}: the certificate in {certificate} is not valid at the signing time, "
            f"{_day(int(when))}; {valid}. Without a time stamp, Windows accepts a signature "
            f"only while its certificate is valid")
    usage = re.search(r"X509v3 Extended Key Usage:.*?\n\s*(.+)", shown)
    if usage and "Code Signing" not in usage.group(1):
        raise ReleaseError(f"{SIGNING[0]}: the certificate in {certificate} is not for code "
                           f"signing (its extended key usage is {usage.group(1).strip()})")


def check_key_pair(certificate, key, environment):
    """The key must open (with the password, if any) and belong to the certificate."""
    # openssl reads the password from the environment itself; an empty one
    # stands for none, so that it never waits for one on the terminal.
    password = f"env:{PASSWORD}" if environment.get(PASSWORD) else "pass:"
    certified = run(["openssl", "x509", "-in", str(certificate), "-noout", "-pubkey"],
                    f"{SIGNING[0]}: {certificate} is not a PEM certificate", env=environment)
    held = run(["openssl", "pkey", "-in", str(key), "-pubout", "-passin", password],
               f"{SIGNING[1]}: {key} cannot be read as a PEM private key"
               + (f" with the password in {PASSWORD}" if environment.get(PASSWORD)
                  else f" (if it is encrypted, set {PASSWORD})"), env=environment)
    if certified != held:
        raise ReleaseError(f"{SIGNING[1]}: {key} is not the key of the certificate in {certificate}")


def release_time(source_dir, environment):
    """SOURCE_DATE_EPOCH, or the last commit's time: what signs the files and
    dates the packages."""
    if environment.get("SOURCE_DATE_EPOCH"):
        value = environment["SOURCE_DATE_EPOCH"]
        # ASCII digits only: str.isdigit() also takes '²' and other digits
        # that int() refuses.
        if not (value.isascii() and value.isdigit()):
            raise ReleaseError(f"SOURCE_DATE_EPOCH must be a number of seconds, not {value!r}")
        return value
    done = subprocess.run(["git", "-C", str(source_dir), "log", "-1", "--format=%ct"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if done.returncode != 0 or not (done.stdout.strip().isascii() and done.stdout.strip().isdigit()):
        raise ReleaseError("no release time: set SOURCE_DATE_EPOCH, or release from a git "
                           "checkout so that the last commit's time is used")
    return done.stdout.decode().strip()


def sign(executable, certificate, key, when, environment, out):
    command = ["osslsigncode", "sign", "-certs", str(certificate), "-key", str(key),
               "-h", "sha256", "-n", "quorvin", "-time", when, "-in", str(executable),
               "-out", str(out)]
    password = environment.get(PASSWORD)
    if password:
        command[2:2] = ["-readpass", "/dev/stdin"]
    run(command, f"osslsigncode could not sign {executable}",
        input=password.encode() if password else b"")


def pack(version, readme, licence, executables, out_dir):
    sums = []
    for platform in PLATFORMS:
        name = f"quorvin-{version}-{platform}.zip"
        path = out_dir / name
        with zipfile.ZipFile(path, "w") as archive:
            add(archive, "quorvin.exe", executables[platform])
            add(archive, "README.md", readme)
            add(archive, "LICENSE", licence)
        sums.append(f"{hashlib.sha256(path.read_bytes()).hexdigest()}  {name}\n")
    (out_dir / "SHA256SUMS").write_text("".join(sums))
    return sums


def release(version, source_dir, build_dir, out_dir, environment):
    # The version is set once, in CMakeLists.txt; the README that ships with
    # it must name the same one.
    readme = (source_dir / "README.md").read_bytes()
    named = re.search(rb"^Current version: (\S+)$", readme, re.MULTILINE)
    if not named or named.group(1).decode() != version:
        raise ReleaseError(f"README.md must say 'Current version: {version}'")
    licence = (source_dir / "LICENSE").read_bytes()
    executables = {platform: build_dir / platform / "quorvin.exe" for platform in PLATFORMS}
    folder = None
    if environment.get(packages.VARIABLE):
        try:
            folder = packages.download_folder(environment[packages.VARIABLE], version)
            packages.copyright_of(licence)
        except packages.PackageError as error:
            raise ReleaseError(str(error)) from None
        day = time.strftime("%Y-%m-%d", time.gmtime(int(release_time(source_dir, environment))))

    signing = signing_inputs(environment)
    with tempfile.TemporaryDirectory(prefix="quorvin-release-") as tmp:
        if signing:
            certificate, key = signing
            check_tools(environment)
            check_key_pair(certificate, key, environment)
            when = release_time(source_dir, environment)
            check_certificate(certificate, when, environment)
            for platform in PLATFORMS:
                signed = pathlib.Path(tmp) / f"{platform}.exe"
                sign(executables[platform], certificate, key, when, environment, signed)
                executables[platform] = signed
        contents = {platform: path.read_bytes() for platform, path in executables.items()}
    out_dir.mkdir(parents=True, exist_ok=True)
    sums = pack(version, readme, licence, contents, out_dir)
    if folder is None:
        print(f"release: no packages written: {packages.VARIABLE} is not set (the address of "
              f"the folder that will hold these files)")
    else:
        archives = {platform: (out_dir / f"quorvin-{version}-{platform}.zip").read_bytes()
                    for platform in PLATFORMS}
        written = packages.write(version, folder, archives, licence, day, out_dir)
        print(f"release: packages for {folder} written to {written}")
    return sums


def main(version, source_dir, build_dir, out_dir):
    out_dir = pathlib.Path(out_dir)
    # What an earlier run left is removed first, so that a release that fails
    # leaves no archive at all rather than an older one.
    for name in [f"quorvin-{version}-{platform}.zip" for platform in PLATFORMS] + ["SHA256SUMS"]:
        (out_dir / name).unlink(missing_ok=True)
    shutil.rmtree(out_dir / "packages", ignore_errors=True)
    try:
        sums = release(version, pathlib.Path(source_dir), pathlib.Path(build_dir), out_dir,
                       dict(os.environ))
    except ReleaseError as error:
        print(f"release: {error}; no archive was written", file=sys.stderr)
        return 1
    for line in sums:
        print(line, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
