// Starts quorvin.exe with exact raw command lines, the way a Windows caller
// would, so the tests see the platform's own splitting. Runs under Wine, or
// on Windows itself.
//
// usage: run_raw [--records-beside] FOLDER CASES_FILE OUT_DIR
// FOLDER holds quorvin.exe, its twin and the test programs. Each line of
// CASES_FILE is "<name> <program> <version> <record> <effect> <hex command
// line>":
// - program: the file in FOLDER to start, quorvin.exe or its twin;
// - version: the Windows version that Wine is to report to it (winxp,
//   win10, ...), or '-' to leave the system's own;
// - record: 1 when the case starts echo_args.exe, else 0;
// - effect: a file that sleeper.exe leaves in FOLDER, whose presence the
//   moment quorvin has ended is noted; '-' for none;
// - the command line goes to CreateProcessA as it stands, or, when its hex
//   digits follow a 'w', is read as UTF-16LE and goes to CreateProcessW, as
//   from a Unicode caller.
// quorvin's standard output and error go to OUT_DIR\<name>.out and .err;
// OUT_DIR\<name>.status holds its exit status, the id of its main thread and
// whether the effect was there (1, 0 or -).
// echo_args.exe's record of a case ends up in OUT_DIR\<name>.log. By
// default quorvin runs with QUORVIN_TEST_LOG naming that file, which the
// started program inherits, and nothing waits for it. A program raised on
// Windows does not inherit its caller's environment, though: with
// --records-beside, echo_args.exe leaves its record beside itself, and each
// case that starts it waits for the record and moves it; one that appears
// for a case that was to start nothing is kept as OUT_DIR\<name>.stray,
// under the name of the case before which it was found.
// OUT_DIR\system.txt gets the major version and the ANSI code page of the
// system that run_raw runs on, which cases run with '-' for a version meet.
#include <stdio.h>
#include <string.h>
#include <windows.h>

enum { LINE_CAPACITY = 70000, COMMAND_CAPACITY = 33000 };
// Long enough for a program to start under a cold Wine, or behind an
// antivirus scan on Windows.
enum { RECORD_WAIT_MS = 60000 };

// Decodes into `out` and ends it with two NULs, which terminate it as a
// narrow and as a wide string alike.
static bool decode_hex(const char *hex, char *out, size_t capacity)
{
    size_t n = 0;
    for (; hex[0] && hex[1]; hex += 2) {
        unsigned value;
        if (n + 2 >= capacity || sscanf(hex, "%2x", &value) != 1)
            return false;
        out[n++] = static_cast<char>(value);
    }
    out[n] = out[n + 1] = '\0';
    return true;
}

static bool set_reported_version(const char *exe_name, const char *version)
{
    if (strcmp(version, "-") == 0)
        return true;
    char key[MAX_PATH];
    snprintf(key, sizeof key, "Software\\Wine\\AppDefaults\\%s", exe_name);
    HKEY handle;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG result =
        RegSetValueExA(handle, "Version", 0, REG_SZ, reinterpret_cast<const BYTE *>(version),
                       static_cast<DWORD>(strlen(version) + 1));
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}

static HANDLE create_output(const char *dir, const char *name, const char *suffix)
{
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s%s", dir, name, suffix);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

static bool exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Moves echo_args.record from FOLDER to OUT_DIR\<name><suffix>, waiting up
// to `wait_ms` for it to appear.
static void keep_record(const char *folder, const char *out, const char *name, const char *suffix,
                        DWORD wait_ms)
{
    char record[MAX_PATH], kept[MAX_PATH];
    snprintf(record, sizeof record, "%s\\echo_args.record", folder);
    snprintf(kept, sizeof kept, "%s\\%s%s", out, name, suffix);
    for (DWORD waited = 0; !exists(record) && waited < wait_ms; waited += 50)
        Sleep(50);
    if (exists(record))
        MoveFileA(record, kept);
}

struct test_case {
    char name[64], program[64], version[32], effect[64];
    int record;
    bool wide;
    char *command;
};

static bool run_case(const char *folder, const char *out, const test_case &c, bool records_beside)
{
    char log[MAX_PATH];
    snprintf(log, sizeof log, "%s\\%s.log", out, c.name);
    SetEnvironmentVariableA("QUORVIN_TEST_LOG", records_beside ? nullptr : log);
    // Left by an earlier case that was not to start anything.
    if (records_beside)
        keep_record(folder, out, c.name, ".stray", 0);

    char exe[MAX_PATH];
    snprintf(exe, sizeof exe, "%s\\%s", folder, c.program);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = create_output(out, c.name, ".out");
    startup.hStdError = create_output(out, c.name, ".err");
    // Lines that Wine's trace prints between these two markers, from the
    // thread named in the status file, belong to this case.
    fprintf(stderr, "run_raw: begin %s\n", c.name);
    fflush(stderr);
    PROCESS_INFORMATION process;
    BOOL started;
    if (c.wide) {
        wchar_t wide_exe[MAX_PATH];
        STARTUPINFOW wide_startup;
        ZeroMemory(&wide_startup, sizeof wide_startup);
        wide_startup.cb = sizeof wide_startup;
        wide_startup.dwFlags = startup.dwFlags;
        wide_startup.hStdInput = startup.hStdInput;
        wide_startup.hStdOutput = startup.hStdOutput;
        wide_startup.hStdError = startup.hStdError;
        started = MultiByteToWideChar(CP_ACP, 0, exe, -1, wide_exe, MAX_PATH) > 0 &&
                  CreateProcessW(wide_exe, reinterpret_cast<wchar_t *>(c.command), nullptr, nullptr,
                                 TRUE, 0, nullptr, nullptr, &wide_startup, &process);
    } else {
        started = CreateProcessA(exe, c.command, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process);
    }
    DWORD status = 0xFFFFFFFF;
    DWORD thread = 0;
    const char *effect_seen = "-";
    if (started) {
        thread = process.dwThreadId;
        WaitForSingleObject(process.hProcess, INFINITE);
        if (strcmp(c.effect, "-") != 0) {
            char effect[MAX_PATH];
            snprintf(effect, sizeof effect, "%s\\%s", folder, c.effect);
            effect_seen = exists(effect) ? "1" : "0";
        }
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    if (started && c.record && records_beside)
        keep_record(folder, out, c.name, ".log", RECORD_WAIT_MS);
    fprintf(stderr, "run_raw: end %s\n", c.name);
    fflush(stderr);

    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s.status", out, c.name);
    FILE *status_file = fopen(path, "wb");
    if (status_file == nullptr)
        return false;
    fprintf(status_file, "%lu %lx %s\n", static_cast<unsigned long>(status),
            static_cast<unsigned long>(thread), effect_seen);
    fclose(status_file);
    return started != FALSE;
}

int main(int argc, char **argv)
{
    const bool records_beside = argc == 5 && strcmp(argv[1], "--records-beside") == 0;
    if (records_beside) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        fputs("usage: run_raw [--records-beside] FOLDER CASES_FILE OUT_DIR\n", stderr);
        return 2;
    }
    char system[MAX_PATH];
    snprintf(system, sizeof system, "%s\\system.txt", argv[3]);
    FILE *system_file = fopen(system, "wb");
    if (system_file == nullptr) {
        fprintf(stderr, "run_raw: cannot write %s\n", system);
        return 2;
    }
    fprintf(system_file, "%u %u\n", static_cast<unsigned>(GetVersion() & 0xFF), GetACP());
    fclose(system_file);
    FILE *cases = fopen(argv[2], "rb");
    if (cases == nullptr) {
        fprintf(stderr, "run_raw: cannot open %s\n", argv[2]);
        return 2;
    }
    static char line[LINE_CAPACITY];
    static char hex[LINE_CAPACITY];
    // Aligned for reading as UTF-16 too.
    alignas(wchar_t) static char command[COMMAND_CAPACITY];
    int failures = 0;
    while (fgets(line, sizeof line, cases)) {
        test_case c;
        hex[0] = '\0';
        const bool read = sscanf(line, "%63s %63s %31s %d %63s %69999s", c.name, c.program,
                                 c.version, &c.record, c.effect, hex) >= 5;
        c.wide = hex[0] == 'w';
        c.command = command;
        if (!read || !decode_hex(c.wide ? hex + 1 : hex, command, sizeof command) ||
            !set_reported_version(c.program, c.version) ||
            !run_case(argv[1], argv[3], c, records_beside)) {
            fprintf(stderr, "run_raw: case failed to run: %s", line);
            ++failures;
        }
    }
    fclose(cases);
    return failures == 0 ? 0 : 1;
}
