"""Writes the package managers' manifests for a release, from its archives:
winget (a multi-file manifest), Scoop (an app manifest) and Chocolatey (a
package source with both archives inside). Called by release.py when
QUORVIN_DOWNLOAD_URL names the folder that will hold the release's files.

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
PUBLISHER = "the quorvin authors"
SUMMARY = "Starts a program with administrator rights from scripts and the command line"
DESCRIPTION = (
    "quorvin starts a program with administrator rights, through the Windows shell's "
    "consent prompt: quorvin [/wait | /inline] file [argument ...]. /wait waits for the "
    "program and exits with its status; /inline runs it in the caller's own console. "
    "One small executable, Windows XP to 11.")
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
    if version not in urllib.parse.urlsplit(folder).path:
        raise PackageError(f"{VARIABLE} must name the version {version} (as in "
                           f".../releases/download/v{version}), so that Scoop can find "
                           f"later releases; it is {address!r}")
    return folder


def _project_page(folder, version):
    """The project's page on a forge whose release files lie under
    <project>/releases/download/v<version>, or None."""
    suffix = f"/releases/download/v{version}"
    return folder[:-len(suffix)] if folder.endswith(suffix) else None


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


def winget(version, urls, hashes, page, out):
    common = [("PackageIdentifier", IDENTIFIER), ("PackageVersion", version)]
    end = [("ManifestVersion", WINGET_SCHEMA)]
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
                ("Installers", [[("Architecture", arch), ("InstallerUrl", urls[platform]),
                                 ("InstallerSha256", hashes[platform].upper())]
                                for platform, arch, _ in ARCHIVES]),
                ("ManifestType", "installer")] + end),
        f"{IDENTIFIER}.locale.en-US.yaml": _header("defaultLocale") + _yaml(
            common + [("PackageLocale", "en-US"), ("Publisher", PUBLISHER),
                      ("PackageName", "quorvin"), ("License", "MIT"),
                      ("ShortDescription", SUMMARY), ("Description", DESCRIPTION),
                      ("Moniker", "quorvin"), ("Tags", list(TAGS))]
            + ([("PackageUrl", page), ("ReleaseNotesUrl", f"{page}/releases/tag/v{version}")]
               if page else [])
            + [("ManifestType", "defaultLocale")] + end),
    }
    for name, text in files.items():
        (out / name).write_text(text, encoding="utf-8", newline="\n")


def scoop(version, folder, urls, hashes, page, out):
    # On PATH by its own folder, with no shim: Scoop's shims are programs of
    # their own between the caller and quorvin (see docs/releasing.md).
    template = folder.replace(version, "$version")
    manifest = {
        "version": version,
        "description": SUMMARY,
        "homepage": page or folder,
        "license": "MIT",
        "architecture": {
            scoop_arch: {"url": urls[platform], "hash": hashes[platform]}
            for platform, _, scoop_arch in ARCHIVES},
        "env_add_path": ".",
        "checkver": ({"url": f"{page}/releases/latest", "regex": r"/releases/tag/v([\d.]+)"}
                     if page else {"url": folder, "regex": r"quorvin-([\d.]+)-win64\.zip"}),
        "autoupdate": {
            "architecture": {
                scoop_arch: {"url": f"{template}/quorvin-$version-{platform}.zip"}
                for platform, _, scoop_arch in ARCHIVES},
            "hash": {"url": "$baseurl/SHA256SUMS"},
        },
    }
    (out / "quorvin.json").write_text(json.dumps(manifest, indent=4) + "\n", encoding="utf-8",
                                      newline="\n")


def _xml(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def chocolatey(version, urls, hashes, page, archives, licence, out):
    tools = out / "tools"
    tools.mkdir()
    # Chocolatey reads licenseUrl, not NuGet's license element.
    project = (f"    <projectUrl>{_xml(page)}</projectUrl>\n"
               f"    <licenseUrl>{_xml(page)}/blob/v{version}/LICENSE</licenseUrl>\n"
               if page else "")
    notes = (f"    <releaseNotes>{_xml(page)}/releases/tag/v{version}</releaseNotes>\n"
             if page else "")
    (out / "quorvin.nuspec").write_text(
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<package xmlns="http://schemas.microsoft.com/packaging/2015/06/nuspec.xsd">\n'
        "  <metadata>\n"
        "    <id>quorvin</id>\n"
        f"    <version>{version}</version>\n"
        "    <title>quorvin</title>\n"
        f"    <authors>{_xml(PUBLISHER)}</authors>\n"
        f"{project}"
        "    <requireLicenseAcceptance>false</requireLicenseAcceptance>\n"
        f"    <summary>{_xml(SUMMARY)}</summary>\n"
        f"    <description>{_xml(DESCRIPTION)}</description>\n"
        f"    <tags>{' '.join(TAGS)}</tags>\n"
        f"{notes}"
        "  </metadata>\n"
        "  <files>\n"
        '    <file src="tools\\**" target="tools" />\n'
        "  </files>\n"
        "</package>\n", encoding="utf-8", newline="\n")
    names = {platform: f"quorvin-{version}-{platform}.zip" for platform, _, _ in ARCHIVES}
    for platform, content in archives.items():
        (tools / names[platform]).write_bytes(content)
    (tools / "LICENSE.txt").write_bytes(licence)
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
        "Remove-Item (Join-Path $tools '*.zip') -Force\n",
        encoding="utf-8", newline="\r\n")
    (tools / "VERIFICATION.txt").write_text(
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
        "LICENSE.txt is the project's licence (MIT).\n",
        encoding="utf-8", newline="\r\n")


def write(version, folder, archives, licence, out_dir):
    """Writes dist/packages/{winget,scoop,chocolatey} from `archives`
    ({platform: bytes}) and returns the folder."""
    urls = {platform: f"{folder}/quorvin-{version}-{platform}.zip" for platform, _, _ in ARCHIVES}
    hashes = {platform: hashlib.sha256(content).hexdigest()
              for platform, content in archives.items()}
    page = _project_page(folder, version)
    packages = pathlib.Path(out_dir) / "packages"
    for name in ("winget", "scoop", "chocolatey"):
        (packages / name).mkdir(parents=True)
    winget(version, urls, hashes, page, packages / "winget")
    scoop(version, folder, urls, hashes, page, packages / "scoop")
    chocolatey(version, urls, hashes, page, archives, licence, packages / "chocolatey")
    return packages
