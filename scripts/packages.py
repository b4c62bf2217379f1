"""Writes the package managers' manifests for a release, from its archives:
winget (a multi-file manifest), Scoop (an app manifest) and Chocolatey (a
package source with both archives inside). Called by release.py when
QUORVIN_DOWNLOAD_URL names the folder that will hold the release's files,
on a forge that keeps them under <project>/releases/download/v<version>:
the project's page, issues and release notes are named from there.

Each manifest names the archives by their URL in that folder and their
SHA-256; nothing here reaches the network.
"""

import hashlib
import json
import pathlib
import re
import urllib.parse

VARIABLE = "QUORVIN_DOWNLOAD_URL"
IDENTIFIER = "Quorvin.Quorvin"
# winget's publisher is the identifier's first part; the authors are those
# whom LICENSE names.
PUBLISHER = "Quorvin"
AUTHORS = "the quorvin authors"
SUMMARY = "Starts a program with administrator rights from scripts and the command line"
DESCRIPTION = (
    "quorvin starts a program with administrator rights, through the Windows shell's "
    "consent prompt: quorvin [/wait | /inline [/env]] [/verbatim] file [argument ...]. /wait "
    "waits for the program and exits with its status; /inline runs it in the caller's own "
    "console, with /env in the caller's environment; /verbatim passes the arguments exactly as "
    "typed. One small executable, Windows XP to 11.")
# What each manager tells at install time.
PATH_NOTE = "Open a new terminal: quorvin is on PATH from there on."
WINGET_NOTE = (PATH_NOTE + " For quorvin in a folder that only administrators can write to, "
               "install from an administrator's prompt with --scope machine.")
SCOOP_NOTE = [PATH_NOTE, "Scoop installs quorvin for your account, in a folder that you (and any "
              "program running as you) can write to; --global does not make it administrators-"
              "only. For that, use winget with --scope machine, or Chocolatey."]
TAGS = ("admin", "elevation", "runas", "sudo", "uac", "command-line")
WINGET_SCHEMA = "1.12.0"
# The archives, by the architecture names of each package manager.
ARCHIVES = (("win64", "x64", "64bit"), ("win32", "x86", "32bit"))


class PackageError(Exception):
    pass


def download_folder(address, version):
    """The release folder's address without a final '/', or PackageError.

    Only an https address with a host and a path, nothing after the path,
    no credentials and no character that a manifest would have to escape;
    it must name the version, so that Scoop can follow later releases."""
    parsed = urllib.parse.urlsplit(address)
    if (parsed.scheme != "https" or not parsed.hostname or parsed.username is not None
            or parsed.query or parsed.fragment or address.endswith("?")
            or address.endswith("#") or not re.fullmatch(r"[A-Za-z0-9._~:/%+@-]+", address)):
        raise PackageError(f"{VARIABLE} must be an https address of a folder, with no "
                           f"credentials, query or fragment, not {address!r}")
    folder = address.rstrip("/")
    if _project_page(folder, version) is None:
        raise PackageError(f"{VARIABLE} must be a forge's release folder, "
                           f"<project>/releases/download/v{version}, which names the project's "
                           f"page for the manifests and lets Scoop find later releases; it is "
                           f"{address!r}")
    return folder


def _project_page(folder, version):
    """The project's page on a forge whose release files lie under
    <project>/releases/download/v<version>, or None."""
    suffix = f"/releases/download/v{version}"
    page = folder[:-len(suffix)] if folder.endswith(suffix) else ""
    return page if urllib.parse.urlsplit(page).path.strip("/") else None


def copyright_of(licence):
    """The licence's copyright line, as the manifests repeat it."""
    found = re.search(rb"^(Copyright .+)$", licence, re.MULTILINE)
    if not found:
        raise PackageError("LICENSE names no copyright holder")
    return found.group(1).decode("utf-8").strip()


def _yaml(pairs, indent=0):
    """A YAML mapping of the few kinds of value the manifests hold: plain
    strings, written double-quoted with JSON's escapes (a subset of YAML's),
    lists of strings or of mappings, and nested mappings."""
    lines, pad = [], " " * indent
    for key, value in pairs:
        if isinstance(value, str):
            lines.append(f"{pad}{key}: {json.dumps(value)}")
        elif value and isinstance(value[0], str):
            lines.append(f"{pad}{key}:")
            lines += [f"{pad}- {json.dumps(item)}" for item in value]
        else:
            lines.append(f"{pad}{key}:")
            for item in value:
                entry = _yaml(item, indent + 2).splitlines()
                lines.append(f"{pad}- {entry[0].lstrip()}")
                lines += entry[1:]
    return "\n".join(lines) + "\n"


def _header(kind):
    return (f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}."
            f"{WINGET_SCHEMA}.schema.json\n")


def winget(version, urls, hashes, release, out):
    common = [("PackageIdentifier", IDENTIFIER), ("PackageVersion", version)]
    end = [("ManifestVersion", WINGET_SCHEMA)]
    page = release["page"]
    files = {
        f"{IDENTIFIER}.yaml": _header("version") + _yaml(
            common + [("DefaultLocale", "en-US"), ("ManifestType", "version")] + end),
        f"{IDENTIFIER}.installer.yaml": _header("installer") + _yaml(
            common + [
                ("InstallerType", "zip"),
                ("NestedInstallerType", "portable"),
                ("NestedInstallerFiles", [[("RelativeFilePath", "quorvin.exe"),
                                           ("PortableCommandAlias", "quorvin")]]),
                ("Commands", ["quorvin"]),
                ("ReleaseDate", release["date"]),
                ("Installers", [[("Architecture", arch), ("InstallerUrl", urls[platform]),
                                 ("InstallerSha256", hashes[platform].upper())]
                                for platform, arch, _ in ARCHIVES]),
                ("ManifestType", "installer")] + end),
        f"{IDENTIFIER}.locale.en-US.yaml": _header("defaultLocale") + _yaml(
            common + [("PackageLocale", "en-US"), ("Publisher", PUBLISHER),
                      ("PublisherUrl", page), ("PublisherSupportUrl", f"{page}/issues"),
                      ("Author", AUTHORS), ("PackageName", "quorvin"), ("PackageUrl", page),
                      ("License", "MIT"), ("LicenseUrl", release["licence"]),
                      ("Copyright", release["copyright"]), ("ShortDescription", SUMMARY),
                      ("Description", DESCRIPTION), ("Moniker", "quorvin"), ("Tags", list(TAGS)),
                      ("ReleaseNotesUrl", release["notes"]), ("InstallationNotes", WINGET_NOTE),
                      ("ManifestType", "defaultLocale")] + end),
    }
    for name, text in files.items():
        (out / name).write_text(text, encoding="utf-8", newline="\n")


def scoop(version, folder, urls, hashes, release, out):
    template = folder.replace(version, "$version")
    page = release["page"]
    host = urllib.parse.urlsplit(page).hostname
    manifest = {
        "##": "On PATH by its own folder (env_add_path), not a shim: a shim is a program of "
              "its own between the shell and quorvin, which gets Ctrl+C and is what a time-out "
              "ends.",
        "version": version,
        "description": SUMMARY,
        "homepage": page,
        "license": "MIT",
        "notes": SCOOP_NOTE,
        "architecture": {
            scoop_arch: {"url": urls[platform], "hash": hashes[platform]}
            for platform, _, scoop_arch in ARCHIVES},
        "env_add_path": ".",
        "checkver": ({"github": page} if host == "github.com" else
                     {"url": f"{page}/releases/latest", "regex": r"/releases/tag/v([\d.]+)"}),
        "autoupdate": {
            "architecture": {
                scoop_arch: {"url": f"{template}/quorvin-$version-{platform}.zip"}
                for platform, _, scoop_arch in ARCHIVES},
            "hash": {"url": "$baseurl/SHA256SUMS"},
        },
    }
    # With the CRLF line ends that a bucket's checks want (see .gitattributes).
    (out / "quorvin.json").write_text(json.dumps(manifest, indent=4) + "\n", encoding="utf-8",
                                      newline="\r\n")


def _xml(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def chocolatey(version, urls, hashes, release, archives, licence, out):
    tools, legal = out / "tools", out / "legal"
    tools.mkdir()
    legal.mkdir()
    page = release["page"]
    # Chocolatey reads licenseUrl, not NuGet's license element.
    metadata = [("id", "quorvin"), ("version", version), ("title", "Quorvin: run as administrator"),
                ("authors", AUTHORS), ("owners", AUTHORS), ("projectUrl", page),
                ("packageSourceUrl", f"{page}/blob/v{version}/scripts/packages.py"),
                ("projectSourceUrl", page), ("docsUrl", f"{page}/blob/v{version}/README.md"),
                ("bugTrackerUrl", f"{page}/issues"), ("licenseUrl", release["licence"]),
                ("requireLicenseAcceptance", "false"), ("copyright", release["copyright"]),
                ("summary", SUMMARY), ("description", DESCRIPTION), ("tags", " ".join(TAGS)),
                ("releaseNotes", release["notes"])]
    (out / "quorvin.nuspec").write_text(
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<package xmlns="http://schemas.microsoft.com/packaging/2015/06/nuspec.xsd">\n'
        "  <metadata>\n"
        + "".join(f"    <{name}>{_xml(value)}</{name}>\n" for name, value in metadata)
        + "  </metadata>\n"
        "  <files>\n"
        '    <file src="tools\\**" target="tools" />\n'
        '    <file src="legal\\**" target="legal" />\n'
        "  </files>\n"
        "</package>\n", encoding="utf-8", newline="\n")
    names = {platform: f"quorvin-{version}-{platform}.zip" for platform, _, _ in ARCHIVES}
    for platform, content in archives.items():
        (tools / names[platform]).write_bytes(content)
    # The package carries the release's own archives; the install script
    # checks them against the hashes the release gave, then unpacks the one
    # for this Windows. Chocolatey puts a shim of quorvin.exe on PATH.
    (tools / "chocolateyInstall.ps1").write_text(
        "$ErrorActionPreference = 'Stop'\n"
        "$tools = Split-Path -Parent $MyInvocation.MyCommand.Definition\n"
        "$arguments = @{\n"
        "  PackageName    = $env:ChocolateyPackageName\n"
        "  Destination    = $tools\n"
        f"  FileFullPath   = Join-Path $tools '{names['win32']}'\n"
        f"  FileFullPath64 = Join-Path $tools '{names['win64']}'\n"
        "}\n"
        f"$expected = @{{ '{names['win32']}' = '{hashes['win32']}'; "
        f"'{names['win64']}' = '{hashes['win64']}' }}\n"
        "foreach ($name in $expected.Keys) {\n"
        "  $actual = (Get-FileHash -Algorithm SHA256 (Join-Path $tools $name)).Hash\n"
        "  if ($actual -ne $expected[$name]) { throw \"$name is not the release's archive\" }\n"
        "}\n"
        "Get-ChocolateyUnzip @arguments\n"
        "Remove-Item (Join-Path $tools '*.zip') -Force\n"
        f"Write-Host '{PATH_NOTE}'\n",
        encoding="utf-8", newline="\r\n")
    (legal / "LICENSE.txt").write_text(
        f"From: {release['licence']}\n\n" + licence.decode("utf-8"), encoding="utf-8",
        newline="\r\n")
    (legal / "VERIFICATION.txt").write_text(
        "VERIFICATION\n"
        "Verification is intended to assist the Chocolatey moderators and community\n"
        "in verifying that this package's contents are trustworthy.\n\n"
        "The two archives in tools\\ are the release's own, as published at:\n"
        + "".join(f"  {urls[platform]}\n" for platform, _, _ in ARCHIVES)
        + "\nTheir SHA-256, also in SHA256SUMS beside them:\n"
        + "".join(f"  {names[platform]}: {hashes[platform]}\n" for platform, _, _ in ARCHIVES)
        + "\nTo verify: download both archives and compare, in PowerShell:\n"
        "  Get-FileHash -Algorithm SHA256 quorvin-*.zip\n"
        "The install script checks the same hashes before it unpacks anything.\n"
        f"legal\\LICENSE.txt is the project's licence (MIT), from {release['licence']}\n"
        "(also LICENSE in each archive).\n",
        encoding="utf-8", newline="\r\n")


def write(version, folder, archives, licence, date, out_dir):
    """Writes dist/packages/{winget,scoop,chocolatey} from `archives`
    ({platform: bytes}), released on `date` (YYYY-MM-DD), and returns the
    folder."""
    urls = {platform: f"{folder}/quorvin-{version}-{platform}.zip" for platform, _, _ in ARCHIVES}
    hashes = {platform: hashlib.sha256(content).hexdigest()
              for platform, content in archives.items()}
    page = _project_page(folder, version)
    release = {"page": page, "date": date, "copyright": copyright_of(licence),
               "licence": f"{page}/blob/v{version}/LICENSE",
               "notes": f"{page}/releases/tag/v{version}"}
    packages = pathlib.Path(out_dir) / "packages"
    for name in ("winget", "scoop", "chocolatey"):
        (packages / name).mkdir(parents=True)
    winget(version, urls, hashes, release, packages / "winget")
    scoop(version, folder, urls, hashes, release, packages / "scoop")
    chocolatey(version, urls, hashes, release, archives, licence, packages / "chocolatey")
    return packages
