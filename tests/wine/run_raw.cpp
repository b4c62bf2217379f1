// Starts quorvin.exe under Wine with exact raw command lines, the way a
// Windows caller would, so the tests see the platform's own splitting.
//
// usage: run_raw QUORVIN_EXE CASES_FILE OUT_DIR
// Each line of CASES_FILE is "<name> <wine version> <hex command line>". The
// command line is given to CreateProcessA as it stands, or, when its hex
// digits follow a 'w', read as UTF-16LE and given to CreateProcessW the way a
// Unicode caller would.
// For each case the Windows version Wine reports to quorvin.exe is set, then
// quorvin runs with QUORVIN_TEST_LOG=OUT_DIR\<name>.log and its standard
// output and error going to OUT_DIR\<name>.out and .err; its exit status is
// written to OUT_DIR\<name>.status, with the id of its main thread.
#include <stdio.h>
#include <string.h>
#include <windows.h>

enum { LINE_CAPACITY = 70000, COMMAND_CAPACITY = 33000 };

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

static bool run_case(const char *exe, const char *dir, const char *name, char *command, bool wide)
{
    char log[MAX_PATH];
    snprintf(log, sizeof log, "%s\\%s.log", dir, name);
    SetEnvironmentVariableA("QUORVIN_TEST_LOG", log);

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = create_output(dir, name, ".out");
    startup.hStdError = create_output(dir, name, ".err");
    // Lines that Wine's trace prints between these two markers, from the
    // thread named in the status file, belong to this case.
    fprintf(stderr, "run_raw: begin %s\n", name);
    fflush(stderr);
    PROCESS_INFORMATION process;
    BOOL started;
    if (wide) {
        wchar_t wide_exe[MAX_PATH];
        STARTUPINFOW wide_startup;
        ZeroMemory(&wide_startup, sizeof wide_startup);
        wide_startup.cb = sizeof wide_startup;
        wide_startup.dwFlags = startup.dwFlags;
        wide_startup.hStdInput = startup.hStdInput;
        wide_startup.hStdOutput = startup.hStdOutput;
        wide_startup.hStdError = startup.hStdError;
        started = MultiByteToWideChar(CP_ACP, 0, exe, -1, wide_exe, MAX_PATH) > 0 &&
                  CreateProcessW(wide_exe, reinterpret_cast<wchar_t *>(command), nullptr, nullptr,
                                 TRUE, 0, nullptr, nullptr, &wide_startup, &process);
    } else {
        started = CreateProcessA(exe, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process);
    }
    DWORD status = 0xFFFFFFFF;
    DWORD thread = 0;
    if (started) {
        thread = process.dwThreadId;
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    fprintf(stderr, "run_raw: end %s\n", name);
    fflush(stderr);

    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s.status", dir, name);
    FILE *out = fopen(path, "wb");
    if (out == nullptr)
        return false;
    fprintf(out, "%lu %lx\n", static_cast<unsigned long>(status),
            static_cast<unsigned long>(thread));
    fclose(out);
    return started != FALSE;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fputs("usage: run_raw QUORVIN_EXE CASES_FILE OUT_DIR\n", stderr);
        return 2;
    }
    const char *exe = argv[1];
    const char *exe_name = strrchr(exe, '\\') ? strrchr(exe, '\\') + 1 : exe;
    FILE *cases = fopen(argv[2], "rb");
    if (cases == nullptr) {
        fprintf(stderr, "run_raw: cannot open %s\n", argv[2]);
        return 2;
    }
    static char line[LINE_CAPACITY];
    // Aligned for reading as UTF-16 too.
    alignas(wchar_t) static char command[COMMAND_CAPACITY];
    int failures = 0;
    while (fgets(line, sizeof line, cases)) {
        char name[64], version[32], hex[LINE_CAPACITY];
        hex[0] = '\0';
        const bool read = sscanf(line, "%63s %31s %69999s", name, version, hex) >= 2;
        const bool wide = hex[0] == 'w';
        if (!read || !decode_hex(wide ? hex + 1 : hex, command, sizeof command) ||
            !set_reported_version(exe_name, version) ||
            !run_case(exe, argv[3], name, command, wide)) {
            fprintf(stderr, "run_raw: case failed to run: %s", line);
            ++failures;
        }
    }
    fclose(cases);
    return failures == 0 ? 0 : 1;
}
