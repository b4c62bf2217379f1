"""Checks a quorvin.exe as the Windows loader sees it, by reading the PE file.

usage: check_executable.py EXE x64|x86 --version X.Y.Z [--mutations]

Each check prints ok or FAIL. With --mutations the checks are shown to bite:
for each check, a copy of EXE changed in one way that the check exists to
catch must fail that check, and that check alone.
"""

import argparse
import struct
import sys

MACHINES = {"x64": 0x8664, "x86": 0x014C}
# The newest subsystem version that Windows XP loads: XP is 5.1, XP x64 5.2.
XP_VERSIONS = {"x64": (5, 2), "x86": (5, 1)}
CONSOLE_SUBSYSTEM = 3
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, NO_SEH = 0x0020, 0x0040, 0x0100, 0x0400
SECTION_EXECUTABLE, SECTION_WRITABLE = 0x20000000, 0x80000000
IMPORT_DIRECTORY, RESOURCE_DIRECTORY, BASE_RELOCATION_DIRECTORY = 1, 2, 5
RT_VERSION, RT_MANIFEST = 16, 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
# The size budget of one quorvin.exe, resources included.
SIZE_BUDGET = 28672
# No execution level (quorvin runs with its caller's rights), and UTF-8 as the
# code page where Windows knows the setting (10 version 1903 on). The element
# that carries it names its own namespace: XP refuses to start a program
# whose manifest has an element it does not know in the assembly's.
MANIFEST = (b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
            b'<application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings>'
            b'<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">'
            b'UTF-8</activeCodePage></windowsSettings></application></assembly>')
# SHELL32 and ole32 are loaded by name, once the DLL search is narrowed, and
# only when quorvin asks the shell for something: the loader loads just these
# three, which Windows always takes from System32 (ADVAPI32 makes the pipes
# of /inline, and is loaded by the shell in any case).
ALLOWED_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll"}
# KERNEL32 functions that Windows XP exports (a subset, checked against its
# documentation; extend it only with functions XP is known to have).
KERNEL32_ON_XP = {
    "AddAtomA", "CloseHandle", "GetACP", "GetCommandLineW", "CreateFileA", "GetExitCodeProcess",
    "WaitForSingleObject", "CreateProcessA", "DeleteCriticalSection", "AttachConsole",
    "FreeConsole", "OpenProcess", "DuplicateHandle", "SetHandleInformation", "CreateProcessW",
    "CreateFileW", "SearchPathW", "GetFullPathNameW", "GetCurrentDirectoryW",
    "SetConsoleCtrlHandler", "GetConsoleMode", "WriteConsoleW", "SetStdHandle",
    "GetEnvironmentVariableW", "GetModuleFileNameW", "AssignProcessToJobObject",
    "CreateJobObjectW", "SetInformationJobObject", "TerminateJobObject", "GetFileAttributesW",
    "GetProcessTimes", "ResumeThread", "WaitForMultipleObjects", "CreateEventW", "SetEvent",
    "FindFirstFileW", "FindClose", "CancelIo", "ConnectNamedPipe", "CreateNamedPipeW",
    "CreateThread", "GetOverlappedResult", "ReadFile", "ResetEvent", "CreatePipe",
    "GenerateConsoleCtrlEvent", "GetConsoleCP", "GetConsoleOutputCP", "GetConsoleProcessList",
    "GetConsoleScreenBufferInfo", "GetFileType", "ReadConsoleInputW", "SetConsoleCP",
    "SetConsoleMode", "SetConsoleOutputCP", "SetFilePointerEx", "GetConsoleTitleW",
    "SetConsoleTitleW", "CreateFileMappingW", "GetEnvironmentStringsW", "GetSystemDirectoryW",
    "MapViewOfFile", "QueryInformationJobObject", "SetLastError", "UnmapViewOfFile",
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

# ADVAPI32 functions that Windows XP exports (a subset, as above);
# SystemFunction036 is RtlGenRandom.
ADVAPI32_ON_XP = {
    "AddAccessAllowedAce", "CreateWellKnownSid", "InitializeAcl", "InitializeSecurityDescriptor",
    "SetSecurityDescriptorDacl", "SystemFunction036",
}

# msvcrt.dll functions that Windows XP's msvcrt.dll exports (a subset; extend
# it only with functions XP is known to have). The 32-bit XP's lacks
# __iob_func, which the x64 one (and the x64 C headers) use instead of _iob.
MSVCRT_ON_XP = {
    "__getmainargs", "__initenv", "__p__acmdln", "__p__commode", "__p__fmode",
    "__set_app_type", "__setusermatherr", "_XcptFilter", "_acmdln", "_amsg_exit", "_cexit",
    "_commode", "_exit", "_fmode", "_initterm", "_iob", "_onexit", "_vsnprintf", "abort", "calloc",
    "exit",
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
        self.file_header = pe + 4
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, self.symbol_table, self.symbol_count, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = self.optional_header = pe + 24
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
        self.section_flags = {}
        for i in range(sections):
            name, virtual_size, address, raw_size, raw_pointer = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            name = name.rstrip(b"\0").decode()
            self.sections.append((name, address, max(virtual_size, raw_size), raw_pointer))
            self.section_flags[name] = (struct.unpack_from("<I", data, table + 40 * i + 36)[0],
                                        table + 40 * i + 36)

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
        return [found[:-1] for found in self.resources_where()]

    def resources_where(self):
        """As resources(), with the file offset of each one's bytes last."""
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
                    found.append((*path, key, self.data[start:start + data_size], start))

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
    # Code in a section that can also be written is code that can be changed.
    writable_code = [name for name, (flags, _) in pe.section_flags.items()
                     if flags & SECTION_EXECUTABLE and flags & SECTION_WRITABLE]
    results["no_writable_code"] = (None if not writable_code
                                   else f"writable and executable: {writable_code}")
    # A 32-bit image that installs no structured exception handler says so,
    # and Windows then runs none that an overwritten stack might name.
    results["no_seh"] = (None if arch == "x64" or pe.dll_characteristics & NO_SEH
                         else f"DllCharacteristics {pe.dll_characteristics:#06x} without NO_SEH")
    debug = [name for name, *_ in pe.sections if name.startswith(".debug") or name.startswith("/")]
    results["stripped"] = (None if pe.symbol_table == 0 and pe.symbol_count == 0 and not debug
                           else f"symbols {pe.symbol_count}, debug sections {debug}")

    imports = pe.imports()
    problems = []
    dlls = {name.lower(): functions for name, functions in imports.items()}
    if set(dlls) - ALLOWED_DLLS:
        problems.append(f"imports from {sorted(set(dlls) - ALLOWED_DLLS)}")
    msvcrt_on_xp = MSVCRT_ON_XP_X64 if arch == "x64" else MSVCRT_ON_XP
    for dll, on_xp in (("kernel32.dll", KERNEL32_ON_XP), ("msvcrt.dll", msvcrt_on_xp),
                       ("advapi32.dll", ADVAPI32_ON_XP)):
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


def _put(data, fmt, offset, *values):
    struct.pack_into(fmt, data, offset, *values)
    return data


def _clear_characteristic(flag):
    def mutate(pe, data):
        return _put(data, "<H", pe.optional_header + 70, pe.dll_characteristics & ~flag)
    return mutate


def _rename_import(pe, data):
    # A function that XP's KERNEL32 lacks, spelt with as many letters as one
    # that quorvin imports, in place of it.
    at = bytes(data).index(b"MultiByteToWideChar\0")
    data[at:at + 19] = b"InitOnceExecuteOnce"
    return data


def _ask_for_administrator(pe, data):
    """The manifest asks for an execution level, in as many bytes."""
    (_, _, _, manifest, at), = [r for r in pe.resources_where() if r[0] == RT_MANIFEST]
    start, end = manifest.index(b"<application"), manifest.index(b"</assembly>")
    level = (b'<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>'
             b'<requestedExecutionLevel level="requireAdministrator"/></requestedPrivileges>'
             b'</security></trustInfo>')
    data[at + start:at + end] = level.ljust(end - start)
    return data


def _drop_version_resource(pe, data):
    # The root directory's entry for the version type names another type.
    rva, _ = pe.directories[RESOURCE_DIRECTORY]
    root = pe.offset(rva)
    named, numbered = struct.unpack_from("<HH", data, root + 12)
    for i in range(named + numbered):
        if struct.unpack_from("<I", data, root + 16 + 8 * i)[0] == RT_VERSION:
            return _put(data, "<I", root + 16 + 8 * i, 10)  # RT_RCDATA
    raise ValueError("no version resource to drop")


def _writable_code(pe, data):
    flags, at = pe.section_flags[".text"]
    return _put(data, "<I", at, flags | SECTION_WRITABLE)


# (what the copy gets, the check that exists to catch it, the architectures
#  it applies to)
MUTATIONS = [
    ("a byte over the size budget", "size",
     lambda pe, data: data + bytes(SIZE_BUDGET + 1 - len(data))),
    ("another machine (ARM)", "machine",
     lambda pe, data: _put(data, "<H", pe.file_header, 0x01C4)),
    ("the GUI subsystem", "console",
     lambda pe, data: _put(data, "<H", pe.optional_header + 68, 2)),
    ("subsystem version 6.0", "xp_versions",
     lambda pe, data: _put(data, "<HH", pe.optional_header + 48, 6, 0)),
    ("no ASLR", "aslr_dep", _clear_characteristic(DYNAMIC_BASE)),
    ("no DEP", "aslr_dep", _clear_characteristic(NX_COMPAT)),
    ("no relocations", "aslr_dep", lambda pe, data: _put(
        data, "<I", pe.optional_header + (112 if pe.is_64 else 96) + 8 * BASE_RELOCATION_DIRECTORY + 4,
        0)),
    ("a symbol table", "stripped",
     lambda pe, data: _put(data, "<II", pe.file_header + 8, 0x200, 1)),
    ("an import that XP lacks", "imports", _rename_import),
    ("an execution level in the manifest", "manifest", _ask_for_administrator),
    ("no version resource", "version", _drop_version_resource),
    ("a writable .text", "no_writable_code", _writable_code),
    ("structured exception handlers allowed", "no_seh", _clear_characteristic(NO_SEH), ("x86",)),
]


def show_mutations_are_caught(data, arch, version):
    failures = 0
    mutations = [m[:3] for m in MUTATIONS if arch in (m[3] if len(m) > 3 else (arch,))]
    for what, check, mutate in mutations:
        changed = bytes(mutate(PeFile(data), bytearray(data)))
        results = run_checks(PeFile(changed), arch, version, len(changed))
        failed = sorted(name for name, problem in results.items() if problem)
        caught = failed == [check]
        failures += not caught
        print(f"{'ok  ' if caught else 'FAIL'} {what}: failed {failed}"
              + (f" ({results[check][:100]})" if results[check] else ""))
    print(f"{len(mutations) - failures} changes caught, {failures} not")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("arch", choices=sorted(MACHINES))
    parser.add_argument("--version", required=True)
    parser.add_argument("--mutations", action="store_true")
    options = parser.parse_args()

    with open(options.exe, "rb") as file:
        data = file.read()
    if options.mutations:
        return show_mutations_are_caught(data, options.arch, options.version)
    results = run_checks(PeFile(data), options.arch, options.version, len(data))
    for name, problem in results.items():
        print(f"{'ok  ' if problem is None else 'FAIL'} {name}" + (f": {problem}" if problem else ""))
    failed = sum(problem is not None for problem in results.values())
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
