# Tries an installed quorvin as a new shell would find it, for the release
# workflow on Windows (.github/workflows/release.yml); it has not been run
# where quorvin is made, which has no Windows.
#
# Installed: `quorvin` must resolve, on PATH as the registry now has it, to
# a file below -Folder; the quorvin.exe at -Executable (the installed file
# itself, where -Folder holds a link or a shim) must be the -Machine build;
# and /?, /wait (status 7) and /inline (its output) must work through it.
# With -Gone: `quorvin` must resolve nowhere any more.
param(
    [string]$Folder,
    [string]$Executable,
    [ValidateSet('x64', 'x86')][string]$Machine,
    [switch]$Gone
)
$ErrorActionPreference = 'Stop'

# PATH as a new shell gets it: the machine's, then the user's.
$env:PATH = [Environment]::GetEnvironmentVariable('Path', 'Machine') + ';' +
    [Environment]::GetEnvironmentVariable('Path', 'User')
$found = Get-Command quorvin -CommandType Application -ErrorAction SilentlyContinue |
    Select-Object -First 1

if ($Gone) {
    if ($found) { throw "quorvin is still found after its removal: $($found.Source)" }
    Write-Output 'quorvin is gone from PATH'
    exit 0
}
if (-not $found) { throw 'quorvin is not found on PATH as a new shell would have it' }
$resolved = [IO.Path]::GetFullPath($found.Source)
if (-not $resolved.StartsWith([IO.Path]::GetFullPath($Folder) + '\', 'OrdinalIgnoreCase')) {
    throw "quorvin resolves to $resolved, not to a file below $Folder"
}
Write-Output "quorvin resolves to $resolved"

# The machine of the installed executable, from its PE header.
$bytes = [IO.File]::ReadAllBytes($Executable)
$header = [BitConverter]::ToInt32($bytes, 0x3C)
$machines = @{ 0x8664 = 'x64'; 0x014C = 'x86' }
$actual = $machines[[int][BitConverter]::ToUInt16($bytes, $header + 4)]
if ($actual -ne $Machine) { throw "$Executable is the $actual build, not the $Machine one" }

& $resolved /?
if ($LASTEXITCODE -ne 0) { throw "quorvin /? exited with $LASTEXITCODE" }
& $resolved /wait cmd /c exit 7
if ($LASTEXITCODE -ne 7) { throw "quorvin /wait cmd /c exit 7 exited with $LASTEXITCODE" }
$said = & $resolved /inline cmd /c echo reached through /inline
if ($LASTEXITCODE -ne 0 -or "$said" -notmatch 'reached through /inline') {
    throw "quorvin /inline exited with $LASTEXITCODE and wrote '$said'"
}
Write-Output "quorvin ($Machine) works: /?, /wait and /inline"
