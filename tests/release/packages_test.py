"""The packages that the release writes, checked for what a user relies on:
each manager's manifest names this release's two archives by their URL and
SHA-256, the 64-bit executable for the 64-bit architecture and the 32-bit
one for the 32-bit one (read from the PE header inside the archive), this
version, and the command quorvin; Scoop's autoupdate gives the same URLs
for this version. Each also carries what its repository's moderators look
for (links to the project, its issues, licence and release notes, the
copyright as LICENSE gives it, the release date, notes for the user; for
Scoop, CRLF line ends and why there is no shim; for Chocolatey, the
licence and verification under legal\\). Addresses that are not a forge's
release folder are refused before anything is written, and without one no
package is written.

Runs the release's packing (scripts/release.py) on the executables already
built. Reaches no network.

usage: packages_test.py SOURCE_DIR BUILD_DIR VERSION
"""

import hashlib
import io
import json
import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

import yaml

ADDRESS = "https://forge.example/someone/quorvin/releases/download/v{version}"
PAGE = "https://forge.example/someone/quorvin"
# The release's time (SOURCE_DATE_EPOCH), and the day the packages give.
EPOCH, DAY = "1781784000", "2026-06-18"
MACHINES = {0x8664: "64-bit", 0x014C: "32-bit"}
# The architecture each archive is for.
ARCHIVES = {"win64": "64-bit", "win32": "32-bit"}


def release(source, build, out, address):
    environment = dict(os.environ)
    environment.pop("QUORVIN_DOWNLOAD_URL", None)
    for name in ("QUORVIN_SIGN_CERT", "QUORVIN_SIGN_KEY", "QUORVIN_SIGN_KEY_PASSWORD"):
        environment.pop(name, None)
    if address is not None:
        environment["QUORVIN_DOWNLOAD_URL"] = address
    environment["SOURCE_DATE_EPOCH"] = EPOCH
    return subprocess.run([sys.executable, str(source / "scripts" / "release.py"), VERSION,
                           str(source), str(build), str(out)], env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)


def machine_in(archive):
    """The architecture of the quorvin.exe at the archive's root."""
    with zipfile.ZipFile(io.BytesIO(archive)) as unpacked:
        exe = unpacked.read("quorvin.exe")
    header = struct.unpack_from("<I", exe, 0x3C)[0]
    if exe[header:header + 4] != b"PE\0\0":
        return "not a PE file"
    return MACHINES.get(struct.unpack_from("<H", exe, header + 4)[0], "another machine")


# What each manager's manifest says of each archive: {architecture: (url,
# sha256, archive bytes)}, and its version and command.

def winget(packages):
    folder = packages / "winget"
    files = {name: yaml.safe_load((folder / name).read_text())
             for name in ("Quorvin.Quorvin.yaml", "Quorvin.Quorvin.installer.yaml",
                          "Quorvin.Quorvin.locale.en-US.yaml")}
    installer = files["Quorvin.Quorvin.installer.yaml"]
    names = {"x64": "64-bit", "x86": "32-bit"}
    archives = {names.get(item["Architecture"], item["Architecture"]):
                (item["InstallerUrl"], item["InstallerSha256"].lower(), None)
                for item in installer["Installers"]}
    versions = {doc["PackageVersion"] for doc in files.values()}
    nested = installer["NestedInstallerFiles"]
    command = (installer["InstallerType"], installer["NestedInstallerType"],
               [(f["RelativeFilePath"], f["PortableCommandAlias"]) for f in nested])
    return archives, versions, command == ("zip", "portable", [("quorvin.exe", "quorvin")])


def scoop(packages):
    manifest = json.loads((packages / "scoop" / "quorvin.json").read_text())
    names = {"64bit": "64-bit", "32bit": "32-bit"}
    archives = {names[arch]: (item["url"], item["hash"], None)
                for arch, item in manifest["architecture"].items()}
    # Later releases: the templates, filled in with this version, give this
    # release's addresses again.
    updates = {names[arch]: item["url"].replace("$version", VERSION)
               for arch, item in manifest["autoupdate"]["architecture"].items()}
    follows = all(updates.get(arch) == url for arch, (url, _, _) in archives.items())
    # quorvin.exe at the archive's root, its folder on PATH: no shim.
    command = manifest.get("env_add_path") == "." and "bin" not in manifest
    return archives, {manifest["version"]}, follows and command


def chocolatey(packages):
    folder = packages / "chocolatey"
    tree = ElementTree.parse(folder / "quorvin.nuspec")
    space = {"n": "http://schemas.microsoft.com/packaging/2015/06/nuspec.xsd"}
    version = tree.findtext("n:metadata/n:version", namespaces=space)
    identifier = tree.findtext("n:metadata/n:id", namespaces=space)
    script = (folder / "tools" / "chocolateyInstall.ps1").read_text()
    verification = (folder / "legal" / "VERIFICATION.txt").read_text()
    # The install script unpacks FileFullPath on 32-bit Windows and
    # FileFullPath64 on 64-bit; it checks each against the hash it names.
    chosen = dict(re.findall(r"(FileFullPath(?:64)?)\s*=\s*Join-Path \$tools '([^']+)'", script))
    archives = {}
    for key, arch in (("FileFullPath64", "64-bit"), ("FileFullPath", "32-bit")):
        name = chosen.get(key, "")
        checked = re.search(rf"'{re.escape(name)}' = '([0-9a-f]+)'", script)
        urls = [url for url in re.findall(r"https://\S+", verification) if url.endswith(name)]
        content = (folder / "tools" / name).read_bytes() if name else b""
        archives[arch] = (urls[0] if len(urls) == 1 else None,
                          checked.group(1) if checked else None, content)
        if hashlib.sha256(content).hexdigest() not in verification:
            archives[arch] = (None, None, content)
    return archives, {version}, identifier == "quorvin" and "Get-ChocolateyUnzip" in script


MANAGERS = {"winget": winget, "scoop": scoop, "chocolatey": chocolatey}


# What each manager's manifest must carry beyond the archives: (what, the
# value found, the value wanted, or a test of it).

def winget_carries(packages, copyright_line):
    folder = packages / "winget"
    installer = yaml.safe_load((folder / "Quorvin.Quorvin.installer.yaml").read_text())
    locale = yaml.safe_load((folder / "Quorvin.Quorvin.locale.en-US.yaml").read_text())
    notes = locale.get("InstallationNotes") or ""
    return [
        ("the identifier's publisher", locale.get("Publisher"),
         locale["PackageIdentifier"].split(".")[0]),
        ("ReleaseDate", str(installer.get("ReleaseDate")), DAY),
        ("PublisherUrl", locale.get("PublisherUrl"), PAGE),
        ("PublisherSupportUrl", locale.get("PublisherSupportUrl"), f"{PAGE}/issues"),
        ("LicenseUrl", locale.get("LicenseUrl"), f"{PAGE}/blob/v{VERSION}/LICENSE"),
        ("Copyright", locale.get("Copyright"), copyright_line),
        ("Author", bool(locale.get("Author")), True),
        ("ReleaseNotesUrl", locale.get("ReleaseNotesUrl"), f"{PAGE}/releases/tag/v{VERSION}"),
        ("InstallationNotes on PATH and --scope machine",
         "new terminal" in notes and "--scope machine" in notes, True),
    ]


def scoop_carries(packages, copyright_line):
    path = packages / "scoop" / "quorvin.json"
    manifest = json.loads(path.read_text())
    raw = path.read_bytes()
    notes = " ".join(manifest.get("notes") or [])
    checkver = manifest.get("checkver") or {}
    return [
        ("why no shim", "shim" in manifest.get("##", ""), True),
        ("notes on PATH and an administrators-only folder",
         "new terminal" in notes and "--global" in notes, True),
        ("checkver by the project's releases",
         checkver.get("github") == PAGE or checkver.get("url") == f"{PAGE}/releases/latest", True),
        ("homepage", manifest.get("homepage"), PAGE),
        ("CRLF line ends", raw.count(b"\n") == raw.count(b"\r\n") > 0, True),
    ]


def chocolatey_carries(packages, copyright_line):
    folder = packages / "chocolatey"
    tree = ElementTree.parse(folder / "quorvin.nuspec")
    space = {"n": "http://schemas.microsoft.com/packaging/2015/06/nuspec.xsd"}

    def field(name):
        return tree.findtext(f"n:metadata/n:{name}", namespaces=space)

    legal = folder / "legal"
    licence = (legal / "LICENSE.txt").read_text() if (legal / "LICENSE.txt").exists() else ""
    verification = ((legal / "VERIFICATION.txt").read_text()
                    if (legal / "VERIFICATION.txt").exists() else "")
    shipped = [f.get("src") for f in tree.findall("n:files/n:file", namespaces=space)]
    return [
        ("packageSourceUrl", (field("packageSourceUrl") or "").startswith(PAGE), True),
        ("projectSourceUrl", field("projectSourceUrl"), PAGE),
        ("docsUrl", (field("docsUrl") or "").startswith(PAGE), True),
        ("bugTrackerUrl", field("bugTrackerUrl"), f"{PAGE}/issues"),
        ("releaseNotes", field("releaseNotes"), f"{PAGE}/releases/tag/v{VERSION}"),
        ("copyright", field("copyright"), copyright_line),
        ("owners", bool(field("owners")), True),
        ("a title that is not the id", (field("title") or "").lower() != field("id").lower(),
         True),
        ("legal\\LICENSE.txt from the licence's address",
         licence.startswith(f"From: {PAGE}/blob/v{VERSION}/LICENSE") and copyright_line in licence,
         True),
        ("legal\\VERIFICATION.txt", "SHA-256" in verification and "LICENSE.txt" in verification,
         True),
        ("nothing of legal\\ in tools\\", (folder / "tools" / "VERIFICATION.txt").exists(), False),
        ("legal\\ in the package", "legal\\**" in shipped, True),
    ]


CARRIES = {"winget": winget_carries, "scoop": scoop_carries, "chocolatey": chocolatey_carries}


def check_packages(out):
    """Problems with the packages in `out`, by manager."""
    address = ADDRESS.format(version=VERSION)
    expected = {}
    for platform, arch in ARCHIVES.items():
        name = f"quorvin-{VERSION}-{platform}.zip"
        content = (out / name).read_bytes()
        expected[arch] = (f"{address}/{name}", hashlib.sha256(content).hexdigest(), content)
    listed = {line.split()[1]: line.split()[0] for line in (out / "SHA256SUMS").read_text().splitlines()}
    problems = {}
    for manager, read in MANAGERS.items():
        found = []
        try:
            archives, versions, command = read(out / "packages")
        except (OSError, KeyError, TypeError, ValueError, yaml.YAMLError) as error:
            problems[manager] = [f"unreadable: {error!r}"]
            continue
        if set(archives) != set(expected):
            found.append(f"architectures {sorted(archives)}")
        for arch, (url, digest, content) in archives.items():
            if arch not in expected:
                continue
            want_url, want_digest, want_content = expected[arch]
            if url != want_url:
                found.append(f"{arch}: address {url}")
            if digest != want_digest or listed.get(url.rsplit("/", 1)[-1] if url else "") != digest:
                found.append(f"{arch}: SHA-256 {digest}")
            # An archive in the package must be the release's, and hold the
            # executable for its architecture; one named by address is read
            # from the release.
            archive = content if content is not None else want_content
            if content is not None and content != want_content:
                found.append(f"{arch}: the archive inside is not the release's")
            if machine_in(archive) != arch:
                found.append(f"{arch}: quorvin.exe inside is {machine_in(archive)}")
        if versions != {VERSION}:
            found.append(f"versions {versions}")
        if not command:
            found.append("quorvin.exe is not put on PATH as quorvin")
        copyright_line = re.search(r"^Copyright .+$", (SOURCE / "LICENSE").read_text(),
                                   re.MULTILINE).group(0)
        found += [f"{what}: {seen!r}, not {wanted!r}"
                  for what, seen, wanted in CARRIES[manager](out / "packages", copyright_line)
                  if seen != wanted]
        if found:
            problems[manager] = found
    return problems


BAD_ADDRESSES = [
    ("plain http", "http://forge.example/someone/quorvin/releases/download/v{version}"),
    ("credentials in it", "https://user:secret@forge.example/q/releases/download/v{version}"),
    ("a query", "https://forge.example/q/releases/download/v{version}?x=1"),
    ("a fragment", "https://forge.example/q/releases/download/v{version}#files"),
    ("a quote", 'https://forge.example/q/releases/download/v{version}"'),
    ("a blank", "https://forge.example/q/my releases/v{version}"),
    ("no host", "https:///q/releases/download/v{version}"),
    ("no version", "https://forge.example/q/releases/latest"),
    ("not an address", "forge.example/q/v{version}"),
    ("no forge's shape", "https://downloads.example/quorvin/{version}"),
    ("no project before the release folder", "https://forge.example/releases/download/v{version}"),
]


def bucket_line_ends(source):
    """Problems with the line ends that git gives bucket/'s manifests."""
    attributes = (source / ".gitattributes").read_text() if (source / ".gitattributes").exists() else ""
    return [] if re.search(r"^bucket/\*\.json\s.*\beol=crlf\b", attributes, re.MULTILINE) \
        else [f"no CRLF for bucket/*.json in .gitattributes: {attributes!r}"]


def main(source, build, version):
    global VERSION, SOURCE
    VERSION = version
    source, build = pathlib.Path(source), pathlib.Path(build)
    SOURCE = source
    failures = 0

    def report(name, problems):
        nonlocal failures
        failures += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '} {name}" + (f": {problems}" if problems else ""))

    with tempfile.TemporaryDirectory(prefix="quorvin-packages-") as tmp:
        out = pathlib.Path(tmp) / "dist"
        run = release(source, build, out, ADDRESS.format(version=version) + "/")
        if run.returncode != 0:
            report("release with an address", [run.stderr.strip()])
        else:
            problems = check_packages(out)
            for manager in MANAGERS:
                report(f"{manager}: this release's archives, and what its moderators look for",
                       problems.get(manager, []))

        for what, address in BAD_ADDRESSES:
            bad = pathlib.Path(tmp) / "bad"
            run = release(source, build, bad, address.format(version=version))
            written = sorted(p.name for p in bad.rglob("*")) if bad.exists() else []
            said = run.stderr.strip()
            report(f"refuses an address with {what}",
                   [] if run.returncode == 1 and not written and "QUORVIN_DOWNLOAD_URL" in said
                   else [run.returncode, written, said])

        plain = pathlib.Path(tmp) / "plain"
        run = release(source, build, plain, None)
        lines = [line for line in run.stdout.splitlines() if "no packages written" in line]
        report("without an address, says so and writes the archives alone",
               [] if run.returncode == 0 and len(lines) == 1 and not (plain / "packages").exists()
               and (plain / "SHA256SUMS").exists() else [run.returncode, run.stdout, run.stderr])
        report("the bucket's manifests keep CRLF line ends", bucket_line_ends(source))
    total = len(MANAGERS) + len(BAD_ADDRESSES) + 2
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0


VERSION = ""
SOURCE = pathlib.Path()

if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
