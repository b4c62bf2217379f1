"""Checks a quorvin.exe as the Windows loader sees it, by reading the PE file.

usage: check_executable.py EXE x64|x86 --version X.Y.Z [--expect-fail CHECK,...]

Each check prints ok or FAIL. With --expect-fail the named checks must fail
and all others pass: that is how the checks are shown to reject a wrong file.
"""

import argparse
import struct
import sys

MACHINES = {"x64": 0x8664, "x86": 0x014C}
# The newest subsystem version that Windows XP loads: XP is 5.1, XP x64 5.2.
XP_VERSIONS = {"x64": (5, 2), "x86": (5, 1)}
CONSOLE_SUBSYSTEM = 3
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT = 0x0020, 0x0040, 0x0100
IMPORT_DIRECTORY, RESOURCE_DIRECTORY, BASE_RELOCATION_DIRECTORY = 1, 2, 5
RT_VERSION, RT_MANIFEST = 16, 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
# The size budget of one quorvin.exe, resources included.
SIZE_BUDGET = 8192
MANIFEST = b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"/>'
ALLOWED_DLLS = {"kernel32.dll", "shell32.dll", "ole32.dll", "msvcrt.dll"}
# KERNEL32 functions that Windows XP exports (a subset, checked against its
# documentation; extend it only with functions XP is known to have).
KERNEL32_ON_XP = {
    "AddAtomA", "CloseHandle", "GetACP", "GetCommandLineW", "CreateFileA", "CreateProcessA", "DeleteCriticalSection",
    "EnterCriticalSection", "ExitProcess", "FindAtomA", "FreeLibrary", "GetAtomNameA",
    "GetCommandLineA", "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThreadId",
    "GetLastError", "GetModuleFileNameA", "GetModuleHandleA", "GetModuleHandleW",
    "GetProcAddress", "GetStartupInfoA", "GetStdHandle", "GetSystemTimeAsFileTime",
    "GetTickCount", "GetVersion", "GetVersionExA", "HeapAlloc", "HeapFree",
    "InitializeCriticalSection", "IsDBCSLeadByte", "IsDBCSLeadByteEx", "LeaveCriticalSection",
    "LoadLibraryA", "MultiByteToWideChar", "QueryPerformanceCounter", "RaiseException",
    "SetUnhandledExceptionFilter", "Sleep", "TerminateProcess", "TlsAlloc", "TlsFree",
    "TlsGetValue", "TlsSetValue", "UnhandledExceptionFilter", "VirtualProtect", "VirtualQuery",
    "WideCharToMultiByte", "WriteFile",
}

# msvcrt.dll functions that Windows XP's msvcrt.dll exports (a subset; extend
# it only with functions XP is known to have). The 32-bit XP's lacks
# __iob_func, which the x64 one (and the x64 C headers) use instead of _iob.
MSVCRT_ON_XP = {
    "__getmainargs", "__initenv", "__p__acmdln", "__p__commode", "__p__fmode",
    "__set_app_type", "__setusermatherr", "_XcptFilter", "_acmdln", "_amsg_exit", "_cexit",
    "_commode", "_exit", "_fmode", "_initterm", "_iob", "_onexit", "abort", "calloc", "exit",
    "fflush", "fprintf", "fputc", "fputs", "free", "fwrite", "malloc", "memcpy", "memset",
    "printf", "puts", "signal", "strcmp", "strlen", "strncmp", "vfprintf",
}
MSVCRT_ON_XP_X64 = MSVCRT_ON_XP | {"__C_specific_handler", "__iob_func"}


class PeFile:
    """The parts of a PE image that the checks need."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, self.symbol_table, self.symbol_count, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.is_64 = magic == 0x20B
        self.os_version = struct.unpack_from("<HH", data, optional + 40)
        self.subsystem_version = struct.unpack_from("<HH", data, optional + 48)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        directories = optional + (112 if self.is_64 else 96)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(count)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            name, virtual_size, address, raw_size, raw_pointer = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), address,
                                  max(virtual_size, raw_size), raw_pointer))

    def offset(self, rva):
        for _, address, size, raw_pointer in self.sections:
            if address <= rva < address + size:
                return raw_pointer + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode()

    def imports(self):
        """{dll name: [function names, or '#ordinal']}."""
        rva, size = self.directories[IMPORT_DIRECTORY]
        found, position = {}, self.offset(rva) if size else None
        while position is not None:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, position)
            if name == 0:
                break
            entry_size, ordinal_flag = (8, 1 << 63) if self.is_64 else (4, 1 << 31)
            entry = self.offset(lookup or thunks)
            functions = []
            while True:
                value = struct.unpack_from("<Q" if self.is_64 else "<I", self.data, entry)[0]
                if value == 0:
                    break
                functions.append(f"#{value & 0xFFFF}" if value & ordinal_flag
                                 else self.string(value + 2))
                entry += entry_size
            found[self.string(name)] = functions
            position += 20
        return found

    def resources(self):
        """[(type, name, language, bytes)], ids as numbers and names as text."""
        rva, size = self.directories[RESOURCE_DIRECTORY]
        if not size:
            return []
        base = self.offset(rva)
        found = []

        def walk(directory, path):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + [key])
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    found.append((*path, key, self.data[start:start + data_size]))

        walk(0, [])
        return found


def _align4(offset):
    return (offset + 3) & ~3


def read_version_info(block, start=0):
    """Walks a VS_VERSIONINFO tree: ({key path: text value}, fixed info)."""
    strings, fixed = {}, None

    def walk(at, path):
        nonlocal fixed
        length, value_length, is_text = struct.unpack_from("<HHH", block, at)
        end_of_key = at + 6
        while block[end_of_key:end_of_key + 2] != b"\0\0":
            end_of_key += 2
        key = block[at + 6:end_of_key].decode("utf-16-le")
        value = _align4(end_of_key + 2)
        size = value_length * 2 if is_text else value_length
        if is_text and value_length:
            strings["/".join(path + [key])] = (
                block[value:value + size].decode("utf-16-le").rstrip("\0"))
        elif value_length and struct.unpack_from("<I", block, value)[0] == FIXED_FILE_INFO_SIGNATURE:
            fixed = struct.unpack_from("<13I", block, value)
        child = _align4(value + size)
        while child < at + length:
            child_length = struct.unpack_from("<H", block, child)[0]
            if child_length == 0:
                break
            walk(child, path + [key])
            child = _align4(child + child_length)

    walk(start, [])
    return strings, fixed


def run_checks(pe, arch, version, size):
    """{check name: problem, or None when it holds}."""
    results = {}
    results["size"] = None if size <= SIZE_BUDGET else f"{size} bytes, over {SIZE_BUDGET}"
    results["machine"] = (None if pe.machine == MACHINES[arch]
                          else f"machine {pe.machine:#06x}")
    results["console"] = (None if pe.subsystem == CONSOLE_SUBSYSTEM
                          else f"subsystem {pe.subsystem}")
    xp = XP_VERSIONS[arch]
    results["xp_versions"] = (
        None if tuple(pe.subsystem_version) <= xp and tuple(pe.os_version) <= xp
        else f"subsystem version {pe.subsystem_version}, OS version {pe.os_version}")
    wanted = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if arch == "x64" else 0)
    relocations = pe.directories[BASE_RELOCATION_DIRECTORY][1]
    results["aslr_dep"] = (
        None if pe.dll_characteristics & wanted == wanted and relocations
        else f"DllCharacteristics {pe.dll_characteristics:#06x}, relocations {relocations}")
    debug = [name for name, *_ in pe.sections if name.startswith(".debug") or name.startswith("/")]
    results["stripped"] = (None if pe.symbol_table == 0 and pe.symbol_count == 0 and not debug
                           else f"symbols {pe.symbol_count}, debug sections {debug}")

    imports = pe.imports()
    problems = []
    dlls = {name.lower(): functions for name, functions in imports.items()}
    if set(dlls) - ALLOWED_DLLS:
        problems.append(f"imports from {sorted(set(dlls) - ALLOWED_DLLS)}")
    if dlls.get("shell32.dll") != ["ShellExecuteA"]:
        problems.append(f"SHELL32 imports {dlls.get('shell32.dll')}")
    if dlls.get("ole32.dll", ["CoInitializeEx"]) != ["CoInitializeEx"]:
        problems.append(f"OLE32 imports {dlls.get('ole32.dll')}")
    msvcrt_on_xp = MSVCRT_ON_XP_X64 if arch == "x64" else MSVCRT_ON_XP
    for dll, on_xp in (("kernel32.dll", KERNEL32_ON_XP), ("msvcrt.dll", msvcrt_on_xp)):
        not_on_xp = sorted(set(dlls.get(dll, [])) - on_xp)
        if not_on_xp:
            problems.append(f"{dll} imports not known on XP: {not_on_xp}")
    results["imports"] = "; ".join(problems) or None

    manifests = [(name, content) for kind, name, _, content in pe.resources()
                 if kind == RT_MANIFEST]
    results["manifest"] = (None if manifests == [(1, MANIFEST)]
                           else f"manifest resources {manifests}")

    versions = [content for kind, name, _, content in pe.resources() if kind == RT_VERSION]
    results["version"] = check_version(versions, version)
    return results


def check_version(blocks, version):
    if len(blocks) != 1:
        return f"{len(blocks)} version resources"
    strings, fixed = read_version_info(blocks[0])
    if fixed is None:
        return "no fixed file information"
    major, minor, patch = (int(part) for part in version.split("."))
    numbers = ((major << 16) | minor, patch << 16)
    if fixed[2:4] != numbers or fixed[4:6] != numbers:
        return f"file and product version numbers {fixed[2:6]}"
    table = "VS_VERSION_INFO/StringFileInfo/040904B0/"
    wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "quorvin",
              "OriginalFilename": "quorvin.exe"}
    found = {key[len(table):]: value for key, value in strings.items() if key.startswith(table)}
    wrong = {key: found.get(key) for key, value in wanted.items() if found.get(key) != value}
    if wrong or not found.get("FileDescription"):
        return f"version strings {found}"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("arch", choices=sorted(MACHINES))
    parser.add_argument("--version", required=True)
    parser.add_argument("--expect-fail", default="")
    options = parser.parse_args()
    expected_failures = set(filter(None, options.expect_fail.split(",")))

    with open(options.exe, "rb") as file:
        data = file.read()
    results = run_checks(PeFile(data), options.arch, options.version, len(data))
    unknown = expected_failures - set(results)
    if unknown:
        print(f"no such checks: {sorted(unknown)}")
        return 2
    passed = failed = 0
    for name, problem in results.items():
        as_expected = (problem is not None) == (name in expected_failures)
        verdict = ("ok  " if problem is None else "FAIL") + ("" if as_expected else " (unexpected)")
        print(f"{verdict} {name}" + (f": {problem}" if problem else ""))
        passed, failed = passed + as_expected, failed + (not as_expected)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
