"""The signed release, with a key and certificate made here for the test:

- it is built twice, from two copies of the tree, and comes out the same;
- both executables in it verify against the certificate, and a copy with
  one byte changed does not;
- the signed executables still start programs under Wine;
- without SOURCE_DATE_EPOCH the signing time is that of the last commit;
- every bad input (a missing tool, a certificate out of date or not for code
  signing among them) stops the release with its own message, leaves no
  archive, and shows neither the key nor its password.

usage: signing_test.py SOURCE_DIR BUILD_DIR VERSION
       (BUILD_DIR holds the Wine test helpers in win64/ and win32/)
"""

import io
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "wine"))
import harness  # noqa: E402
from e2e_test import check_launch, join, versions_for  # noqa: E402
from reproducible_test import build_release, copy_tree  # noqa: E402

PASSWORD = "correct horse 7"
EPOCH = "1765700000"


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


CA_CONFIGURATION = """
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
[code_signing]
extendedKeyUsage = codeSigning
[server]
extendedKeyUsage = serverAuth
"""


def make_certificate(folder, name, key, start, end, usage="code_signing"):
    """A self-signed certificate for `key`, valid from `start` to `end`
    (YYYYMMDDHHMMSSZ), with the extended key usage of a section above."""
    (folder / "ca.cnf").write_text(CA_CONFIGURATION)
    (folder / "index.txt").write_text("")
    (folder / "serial").write_text("01\n")
    openssl("req", "-new", "-key", key, "-out", f"{name}.csr", "-subj", "/CN=quorvin test signer",
            cwd=folder)
    openssl("ca", "-batch", "-selfsign", "-config", "ca.cnf", "-keyfile", key, "-in", f"{name}.csr",
            "-out", f"{name}.pem", "-startdate", start, "-enddate", end, "-extensions", usage,
            "-notext", cwd=folder)


def make_keys(folder):
    """The key (plain, and encrypted with PASSWORD) and its certificate, valid
    from 2000 until a month from now, so that a signing time from the last
    commit or from SOURCE_DATE_EPOCH falls inside it; a key of no
    certificate; and certificates of the key that the release must refuse."""
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
            "-out", "plain.pem", cwd=folder)
    openssl("pkey", "-in", "plain.pem", "-aes256", "-passout", f"pass:{PASSWORD}",
            "-out", "key.pem", cwd=folder)
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
            "-out", "other.pem", cwd=folder)
    month_ahead = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + 30 * 86400))
    make_certificate(folder, "cert", "plain.pem", "20000101000000Z", month_ahead)
    make_certificate(folder, "expired", "plain.pem", "20200101000000Z", "20210101000000Z")
    make_certificate(folder, "future", "plain.pem", "20990101000000Z", "21000101000000Z")
    make_certificate(folder, "server", "plain.pem", "20000101000000Z", month_ahead, "server")


def signing_environment(keys, **changes):
    env = {name: value for name, value in os.environ.items()
           if not name.startswith("QUORVIN_SIGN") and name != "SOURCE_DATE_EPOCH"}
    env.update(QUORVIN_SIGN_CERT=str(keys / "cert.pem"), QUORVIN_SIGN_KEY=str(keys / "key.pem"),
               QUORVIN_SIGN_KEY_PASSWORD=PASSWORD, SOURCE_DATE_EPOCH=EPOCH)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def pack_release(source, build_release_dir, version, out, environment):
    """Runs the release packing alone, on executables that are already built."""
    return subprocess.run(
        [sys.executable, str(source / "scripts" / "release.py"), version, str(source),
         str(build_release_dir), str(out)],
        env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL, timeout=120)


def verifies(exe, certificate):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(certificate), "-in", str(exe)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def signed_executables(outputs, version):
    found = {}
    for platform in ("win64", "win32"):
        archive = zipfile.ZipFile(io.BytesIO(outputs[f"dist/quorvin-{version}-{platform}.zip"]))
        found[platform] = archive.read("quorvin.exe")
    return found


def check_signatures(executables, keys, tmp):
    problems = []
    for platform, content in executables.items():
        exe = tmp / f"signed-{platform}.exe"
        exe.write_bytes(content)
        if not verifies(exe, keys / "cert.pem"):
            problems.append(f"{platform}: the signed executable does not verify")
        changed = bytearray(content)
        changed[len(changed) // 4] ^= 0x01  # in the code, under the signature's hash
        exe.write_bytes(bytes(changed))
        if verifies(exe, keys / "cert.pem"):
            problems.append(f"{platform}: a changed copy still verifies")
    return problems


def check_signed_runs(executables, build_dir, tmp):
    problems = []
    for platform, content in executables.items():
        helpers = pathlib.Path(build_dir) / platform
        folder = tmp / f"run-{platform}"
        folder.mkdir()
        for helper in harness.HELPERS:
            shutil.copy(helpers / helper, folder / helper)
        (folder / "quorvin.exe").write_bytes(content)
        reason = harness.why_wine_cannot_run(folder)
        if reason:
            print(f"skipped: the signed {platform} executable under Wine: {reason}")
            continue
        version = versions_for(folder)[-1]
        case = harness.Case("signed", version, b"quorvin.exe echo_args.exe a", records=True)
        result = harness.run_cases(folder, [case])["signed"]
        problems += [f"{platform} under Wine: {problem}" for problem in
                     check_launch(result, version, b"echo_args.exe", join([b"a"]), [b"a"])]
    return problems


def bad_inputs(keys):
    """(what, environment changes, what the message must say)"""
    return [
        ("only the certificate", {"QUORVIN_SIGN_KEY": None},
         "QUORVIN_SIGN_CERT is set but QUORVIN_SIGN_KEY is not"),
        ("only the key", {"QUORVIN_SIGN_CERT": None},
         "QUORVIN_SIGN_KEY is set but QUORVIN_SIGN_CERT is not"),
        ("only a password", {"QUORVIN_SIGN_CERT": None, "QUORVIN_SIGN_KEY": None},
         "QUORVIN_SIGN_KEY_PASSWORD is set, but"),
        ("a missing certificate", {"QUORVIN_SIGN_CERT": str(keys / "none.pem")},
         "QUORVIN_SIGN_CERT: cannot read"),
        ("an unreadable key", {"QUORVIN_SIGN_KEY": str(keys)}, "QUORVIN_SIGN_KEY: cannot read"),
        ("a certificate that is none", {"QUORVIN_SIGN_CERT": str(keys / "plain.pem")},
         "is not a PEM certificate"),
        ("a key of another certificate",
         {"QUORVIN_SIGN_KEY": str(keys / "other.pem"), "QUORVIN_SIGN_KEY_PASSWORD": None},
         "is not the key of the certificate"),
        ("a wrong password", {"QUORVIN_SIGN_KEY_PASSWORD": "wrong horse"},
         "with the password in QUORVIN_SIGN_KEY_PASSWORD"),
        ("an encrypted key without its password", {"QUORVIN_SIGN_KEY_PASSWORD": None},
         "if it is encrypted, set QUORVIN_SIGN_KEY_PASSWORD"),
        ("a signing time that is no time", {"SOURCE_DATE_EPOCH": "yesterday"},
         "SOURCE_DATE_EPOCH must be a number"),
        # A digit to str.isdigit(), but no number to int().
        ("a signing time in superscript digits", {"SOURCE_DATE_EPOCH": "17\u00b2"},
         "SOURCE_DATE_EPOCH must be a number"),
        ("an expired certificate", {"QUORVIN_SIGN_CERT": str(keys / "expired.pem")},
         "is not valid now; it is valid from 2020-01-01 00:00:00 UTC to 2021-01-01"),
        ("a certificate not yet valid", {"QUORVIN_SIGN_CERT": str(keys / "future.pem")},
         "is not valid now; it is valid from 2099-01-01"),
        ("a signing time before the certificate", {"SOURCE_DATE_EPOCH": "900000000"},
         "is not valid at the signing time, 1998-07-09 16:00:00 UTC"),
        ("a certificate for servers", {"QUORVIN_SIGN_CERT": str(keys / "server.pem")},
         "is not for code signing (its extended key usage is TLS Web Server Authentication)"),
        ("no osslsigncode", {"PATH": tools_without(keys, "osslsigncode")},
         "osslsigncode is needed to sign the executables and was not found"),
        ("no openssl", {"PATH": tools_without(keys, "openssl")},
         "openssl is needed to check the key and the certificate and was not found"),
        ("no git for the signing time", {"PATH": tools_without(keys, "git"),
                                         "SOURCE_DATE_EPOCH": None},
         "git is needed to take the signing time from the last commit"),
    ]


def tools_without(keys, missing):
    """A PATH with every tool that signing runs, but `missing`."""
    folder = keys / f"without-{missing}"
    folder.mkdir(exist_ok=True)
    for tool in ("openssl", "osslsigncode", "git"):
        if tool != missing and not (folder / tool).exists():
            (folder / tool).symlink_to(shutil.which(tool))
    return str(folder)


def check_commit_time(source, build_release_dir, version, keys, tmp):
    """Without SOURCE_DATE_EPOCH, a release from a git checkout is signed at
    the time of its last commit."""
    committed = subprocess.run(["git", "-C", str(source), "log", "-1", "--format=%ct"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if committed.returncode != 0:
        print("skipped: the signing time from the last commit (the source is no git checkout)")
        return []
    out = tmp / "commit-dist"
    run = pack_release(source, build_release_dir, version, out,
                       signing_environment(keys, SOURCE_DATE_EPOCH=None))
    if run.returncode != 0:
        return [f"the release failed: {run.stderr!r}"]
    exe = tmp / "commit-time.exe"
    exe.write_bytes(zipfile.ZipFile(out / f"quorvin-{version}-win64.zip").read("quorvin.exe"))
    shown = subprocess.run(["osslsigncode", "verify", "-CAfile", str(keys / "cert.pem"),
                            "-in", str(exe)], stdout=subprocess.PIPE).stdout.decode()
    expected = time.strftime("%b %e %H:%M:%S %Y GMT", time.gmtime(int(committed.stdout)))
    return [] if f"Signing time: {expected}" in shown else [f"signing time in {shown!r}"]


def check_bad_inputs(source, build_release_dir, version, keys, tmp):
    problems = []
    # Lines of the keys themselves, which must never be shown.
    secrets = [PASSWORD, "wrong horse"] + [
        line for name in ("plain.pem", "key.pem", "other.pem")
        for line in (keys / name).read_text().splitlines() if "-----" not in line]
    for what, changes, message in bad_inputs(keys):
        out = tmp / "bad-dist"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        # An archive from an earlier run must not survive a failed one.
        (out / f"quorvin-{version}-win64.zip").write_bytes(b"stale")
        run = pack_release(source, build_release_dir, version, out,
                           signing_environment(keys, **changes))
        said = (run.stdout + run.stderr).decode(errors="replace")
        if run.returncode == 0:
            problems.append(f"{what}: the release succeeded")
        if message not in said or "no archive was written" not in said:
            problems.append(f"{what}: said {said!r}")
        if any(out.iterdir()):
            problems.append(f"{what}: left {sorted(p.name for p in out.iterdir())}")
        if any(secret in said for secret in secrets):
            problems.append(f"{what}: showed the key or its password")
    return problems


def main(source, build_dir, version):
    source = pathlib.Path(source).resolve()
    passed = failures = 0

    def report(name, problems):
        nonlocal passed, failures
        passed, failures = passed + (not problems), failures + bool(problems)
        print(("FAIL " if problems else "ok   ") + name + "".join(f"\n  {p}" for p in problems))

    with tempfile.TemporaryDirectory(prefix="quorvin-signing-") as tmp:
        tmp = pathlib.Path(tmp)
        keys = tmp / "keys"
        keys.mkdir()
        make_keys(keys)

        trees = [tmp / "a", tmp / "second" / "copy of the tree"]
        builds = []
        for tree in trees:
            tree.mkdir(parents=True)
            copy_tree(source, tree)
            builds.append(build_release(tree, signing_environment(keys)))
        report("two signed releases are identical",
               [f"{name} differs" for name in sorted(set(builds[0]) | set(builds[1]))
                if builds[0].get(name) != builds[1].get(name)])

        executables = signed_executables(builds[0], version)
        report("both signed executables verify, and changed copies do not",
               check_signatures(executables, keys, tmp))
        report("the signed executables launch under Wine",
               check_signed_runs(executables, build_dir, tmp))
        report("without SOURCE_DATE_EPOCH the last commit's time signs",
               check_commit_time(source, trees[0] / "build-release", version, keys, tmp))
        report("bad signing inputs stop the release",
               check_bad_inputs(source, trees[0] / "build-release", version, keys, tmp))

    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
