// Starts quorvin.exe with exact raw command lines, the way a Windows caller
// would, so the tests see the platform's own splitting. Runs under Wine, or
// on Windows itself.
//
// usage: run_raw [--records-beside] [--deadline SECONDS] FOLDER CASES_FILE OUT_DIR
// FOLDER holds quorvin.exe, its twin and the test programs; FOLDER\on_path
// goes in front of PATH for every case. Each line of CASES_FILE is
// "<name> <program> <version> <record> <effect> <folder> <input> <output>
// <kill> <caller> <hex command line>":
// - program: the file in FOLDER to start, quorvin.exe or its twin, or a
//   full path (C:\windows\system32\cmd.exe, say), for a caller of quorvin's;
// - version: the Windows version that Wine is to report to it and to
//   quorvin.exe (winxp, win10, ...), or '-' to leave the system's own;
// - record: 1 when the case starts echo_args.exe, else 0;
// - effect: a file that sleeper.exe leaves in FOLDER, whose presence the
//   moment quorvin has ended is noted; or 'read:NAME', a file of FOLDER
//   that the case writes, read the moment quorvin has ended, as cmd's type
//   would, into OUT_DIR\<name>.read; '-' for none;
// - folder: the current folder to start quorvin in, as the hex digits of its
//   UTF-16LE path below FOLDER, or '-' for FOLDER itself;
// - input: quorvin's standard input: '-' run_raw's own, 'none', 'file:NAME'
//   a file in FOLDER, 'pipe:NAME' a pipe that carries that file's bytes
//   (all of them, for as long as its reader reads), or 'held' a pipe that
//   carries nothing and stays open until quorvin has ended;
// - output: quorvin's standard output: 'file' or 'pipe', both ending up in
//   OUT_DIR\<name>.out, or 'gone', a pipe whose reader has closed it;
// - kill: 'kill' to end quorvin with TerminateProcess (status 1), as a task
//   manager or a CI time-out would, once its standard output file holds a
//   whole line; '-' to let it end;
// - caller: 'closed' to start quorvin with a security descriptor whose DACL
//   is empty, so that no other process may open it, as Windows refuses a
//   raised program of another account the caller's process; '-' for none;
// - the command line goes to CreateProcessA as it stands, or, when its hex
//   digits follow a 'w', is read as UTF-16LE and goes to CreateProcessW, as
//   from a Unicode caller. In a narrow one, "{pid}" and "{created}" stand
//   for run_raw's own process id and creation time, as the relay line gives
//   them, "{event}" for an event of run_raw's, by its handle value, and
//   "{folder}" for FOLDER.
// quorvin's standard error goes to OUT_DIR\<name>.err;
// OUT_DIR\<name>.status holds its exit status, the id of its main thread,
// whether the effect was there (1, 0 or -), and 'timeout' or '-'.
//
// Each case runs in a job of run_raw's, and nothing of a case is waited for
// longer than its deadline (120 s) from its start: past that, run_raw says what
// the case waited for and which processes were running, ends the case's job,
// and records the time-out. Lines "run_raw: begin NAME" and "run_raw: end
// NAME" on standard error frame each case as it runs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <tlhelp32.h>

#include "closed_process.h"

#include <utility>

enum { LINE_CAPACITY = 70000, COMMAND_CAPACITY = 33000 };
// Long enough for a program to start under a cold Wine, or behind an
// antivirus scan on Windows.
enum { RECORD_WAIT_MS = 60000 };
// How long a case may take in all, whatever it waits for, unless
// --deadline says otherwise.
static DWORD case_deadline_ms = 120000;
enum { START_ATTEMPTS = 3 };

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

static SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};

static HANDLE create_output(const char *dir, const char *name, const char *suffix)
{
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s%s", dir, name, suffix);
    return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct drain {
    HANDLE from, to;
    bool closes; // `to`, once `from` has ended
};

// Copies `from` to `to` until every writer of `from` has closed it, or `to`
// takes no more.
static DWORD WINAPI drain_pipe(void *parameter)
{
    const drain *pipe = static_cast<drain *>(parameter);
    static char bytes[2][65536];
    char *const buffer = bytes[pipe->closes];
    DWORD count = 0, written = 0;
    while (ReadFile(pipe->from, buffer, sizeof bytes[0], &count, nullptr) && count > 0 &&
           WriteFile(pipe->to, buffer, count, &written, nullptr))
        ;
    if (pipe->closes)
        CloseHandle(pipe->to);
    return 0;
}

// Standard input as the case asks: run_raw's own, none, a file, a pipe
// that a thread of run_raw's (`feeder`) fills with a file's bytes and closes
// behind them (a reader that goes away ends the filling), or a pipe that
// carries nothing while run_raw holds its other end (`held`).
static HANDLE open_input(const char *folder, const char *input, drain &feed, HANDLE &feeder,
                         HANDLE &held)
{
    feeder = held = nullptr;
    if (strcmp(input, "-") == 0)
        return GetStdHandle(STD_INPUT_HANDLE);
    if (strcmp(input, "none") == 0)
        return nullptr;
    HANDLE read_end;
    if (strcmp(input, "held") == 0) {
        if (!CreatePipe(&read_end, &held, &inheritable, 0))
            return INVALID_HANDLE_VALUE;
        SetHandleInformation(held, HANDLE_FLAG_INHERIT, 0);
        return read_end;
    }
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", folder, strchr(input, ':') + 1);
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, &inheritable,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (strncmp(input, "file:", 5) == 0 || file == INVALID_HANDLE_VALUE)
        return file;
    SetHandleInformation(file, HANDLE_FLAG_INHERIT, 0);
    feed = {file, nullptr, true};
    if (!CreatePipe(&read_end, &feed.to, &inheritable, 65536)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    SetHandleInformation(feed.to, HANDLE_FLAG_INHERIT, 0);
    feeder = CreateThread(nullptr, 0, drain_pipe, &feed, 0, nullptr);
    return read_end;
}

// Whether this runs under Wine, whose ntdll says so.
static bool under_wine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Whether a console host of Wine's runs: the hidden one that Wine 8 starts
// for a program started without a window inherits every inheritable handle
// of that program's starter, and lives a moment longer than the program.
static bool console_host_runs()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more && !found;
         more = Process32Next(snapshot, &entry))
        found = _stricmp(entry.szExeFile, "conhost.exe") == 0;
    CloseHandle(snapshot);
    return found;
}

// Opens the file at `path` as cmd's type does.
static HANDLE open_as_type(const char *path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads the file `name` of FOLDER as cmd's type opens it, the moment the
// case has ended, into OUT_DIR\<case>.read. Where it is still held, under
// Wine alone: while Wine's console host runs, it is read again once no
// console host is left (or `limit` milliseconds have passed); else a host
// may just have ended between the open and the look, and it is read again
// within a tenth of a second. Anything that holds it longer fails the read;
// on Windows nothing is waited for.
static const char *read_written(const char *folder, const char *out, const char *case_name,
                                const char *name, DWORD limit)
{
    char path[MAX_PATH], kept[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", folder, name);
    snprintf(kept, sizeof kept, "%s\\%s.read", out, case_name);
    HANDLE file = open_as_type(path);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION && under_wine()) {
        const bool host = console_host_runs();
        for (DWORD waited = 0; console_host_runs() && waited < limit; waited += 10)
            Sleep(10);
        file = open_as_type(path);
        for (int again = 0; file == INVALID_HANDLE_VALUE && !host &&
                            GetLastError() == ERROR_SHARING_VIOLATION && again < 10;
             ++again) {
            Sleep(10);
            file = open_as_type(path);
        }
        fprintf(stderr, "run_raw: note: %s: %s was held %s\n", case_name, name,
                host ? "while Wine's console host ran" : "as a console host may have ended");
    }
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "run_raw: note: %s: cannot read %s: error %lu\n", case_name, name,
                static_cast<unsigned long>(GetLastError()));
        return "0";
    }
    static char bytes[65536];
    DWORD count = 0, written = 0;
    ReadFile(file, bytes, sizeof bytes, &count, nullptr);
    CloseHandle(file);
    const HANDLE copy =
        CreateFileA(kept, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    WriteFile(copy, bytes, count, &written, nullptr);
    CloseHandle(copy);
    return "1";
}

// The milliseconds left of a case that began at `started`.
static DWORD left_of(DWORD started)
{
    const DWORD spent = GetTickCount() - started;
    return spent < case_deadline_ms ? case_deadline_ms - spent : 0;
}

static DWORD at_most(DWORD wait, DWORD started)
{
    return wait < left_of(started) ? wait : left_of(started);
}

// Says, on standard error, every process that runs now: under Wine those of
// the session's prefix, on Windows the machine's.
static void list_processes()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        fprintf(stderr, "run_raw:   process %lu (started by %lu): %s\n",
                static_cast<unsigned long>(entry.th32ProcessID),
                static_cast<unsigned long>(entry.th32ParentProcessID), entry.szExeFile);
    CloseHandle(snapshot);
}

// A case that waited past its deadline: says for what and what still ran,
// and ends every process of the case's job. Returns false, for the case's
// record.
static bool time_out(const char *case_name, const char *what, HANDLE job)
{
    fprintf(stderr, "run_raw: time-out: %s waited %u s for %s; still running:\n", case_name,
            static_cast<unsigned>(case_deadline_ms / 1000), what);
    list_processes();
    fflush(stderr);
    TerminateJobObject(job, 1);
    return false;
}

// Waits for `thread` within the case's time; past it, says so and ends the
// case, and the thread's blocked read or write is cancelled. Whether it
// ended in time.
static bool join_thread(HANDLE thread, DWORD started, const char *case_name, const char *what,
                        HANDLE job)
{
    if (WaitForSingleObject(thread, left_of(started)) == WAIT_OBJECT_0)
        return true;
    time_out(case_name, what, job);
    CancelSynchronousIo(thread);
    WaitForSingleObject(thread, 5000);
    return false;
}

// Whether the file at `path` ends a line: holds something, and a line feed
// last.
static bool ends_a_line(const char *path)
{
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char last = 0;
    DWORD count = 0;
    const bool read = SetFilePointer(file, -1, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
                      ReadFile(file, &last, 1, &count, nullptr) && count == 1;
    CloseHandle(file);
    return read && last == '\n';
}

// A job for one case's processes, which a child may leave as it asks to
// (as the relay's own job lets it).
static HANDLE make_job()
{
    const HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (job != nullptr)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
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
    char name[64], program[64], version[32], effect[64], folder[1024], input[128], output[16],
        kill[16], caller[16];
    int record;
    bool wide;
    char *command;
};

// Puts run_raw's own process id and creation time (the two halves of a
// FILETIME), an event's handle value and FOLDER in place of "{pid}",
// "{created}", "{event}" and "{folder}" in a narrow command line.
static void fill_in_self(char *command, const char *folder)
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    static const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char pid[16], time[24], event_value[24];
    snprintf(pid, sizeof pid, "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    snprintf(time, sizeof time, "%lu %lu", static_cast<unsigned long>(created.dwHighDateTime),
             static_cast<unsigned long>(created.dwLowDateTime));
    snprintf(event_value, sizeof event_value, "%lu",
             static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(event)));
    for (const auto &[mark, value] : {std::pair<const char *, const char *>{"{pid}", pid},
                                      {"{created}", time},
                                      {"{event}", event_value},
                                      {"{folder}", folder}}) {
        for (char *at; (at = strstr(command, mark)) != nullptr;) {
            memmove(at + strlen(value), at + strlen(mark), strlen(at + strlen(mark)) + 1);
            memcpy(at, value, strlen(value));
        }
    }
}

// Tells Wine which Windows to report to `program` (a name or a path) and,
// where it is a caller of quorvin's, to quorvin.exe as well.
static bool set_reported_versions(const char *program, const char *version)
{
    const char *name = strrchr(program, '\\') ? strrchr(program, '\\') + 1 : program;
    return set_reported_version(name, version) &&
           (name == program || set_reported_version("quorvin.exe", version));
}

// Starts `exe` for the case, narrow or wide, as its command line says,
// suspended.
static BOOL start(const char *exe, const test_case &c, const wchar_t *current,
                  STARTUPINFOA &startup, PROCESS_INFORMATION &process)
{
    SECURITY_ATTRIBUTES *const security =
        strcmp(c.caller, "closed") == 0 ? closed_process() : nullptr;
    if (strcmp(c.caller, "closed") == 0 && security == nullptr)
        return FALSE;
    if (c.wide) {
        wchar_t wide_exe[MAX_PATH];
        STARTUPINFOW wide_startup;
        ZeroMemory(&wide_startup, sizeof wide_startup);
        wide_startup.cb = sizeof wide_startup;
        wide_startup.dwFlags = startup.dwFlags;
        wide_startup.hStdInput = startup.hStdInput;
        wide_startup.hStdOutput = startup.hStdOutput;
        wide_startup.hStdError = startup.hStdError;
        return MultiByteToWideChar(CP_ACP, 0, exe, -1, wide_exe, MAX_PATH) > 0 &&
               CreateProcessW(wide_exe, reinterpret_cast<wchar_t *>(c.command), security, nullptr,
                              TRUE, CREATE_SUSPENDED, nullptr, current, &wide_startup, &process);
    }
    char narrow_current[MAX_PATH * 3];
    return WideCharToMultiByte(CP_ACP, 0, current, -1, narrow_current, sizeof narrow_current,
                               nullptr, nullptr) > 0 &&
           CreateProcessA(exe, c.command, security, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                          narrow_current, &startup, &process);
}

static bool run_case(const char *folder, const char *out, const test_case &c, bool records_beside)
{
    char log[MAX_PATH];
    snprintf(log, sizeof log, "%s\\%s.log", out, c.name);
    SetEnvironmentVariableA("QUORVIN_TEST_LOG", records_beside ? nullptr : log);
    // Left by an earlier case that was not to start anything.
    if (records_beside)
        keep_record(folder, out, c.name, ".stray", 0);

    char exe[MAX_PATH];
    if (strchr(c.program, ':') != nullptr)
        snprintf(exe, sizeof exe, "%s", c.program);
    else
        snprintf(exe, sizeof exe, "%s\\%s", folder, c.program);
    wchar_t current[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, folder, -1, current, MAX_PATH);
    if (strcmp(c.folder, "-") != 0) {
        wcscat(current, L"\\");
        decode_hex(c.folder, reinterpret_cast<char *>(current + wcslen(current)),
                   sizeof current - wcslen(current) * sizeof *current);
    }
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    drain feed = {};
    HANDLE feeder = nullptr, held = nullptr;
    startup.hStdInput = open_input(folder, c.input, feed, feeder, held);
    startup.hStdError = create_output(out, c.name, ".err");
    // A pipe for standard output, drained into the same file as before.
    drain pipe = {nullptr, create_output(out, c.name, ".out"), false};
    HANDLE drainer = nullptr;
    startup.hStdOutput = pipe.to;
    if (strcmp(c.output, "pipe") == 0 &&
        CreatePipe(&pipe.from, &startup.hStdOutput, &inheritable, 0)) {
        SetHandleInformation(pipe.from, HANDLE_FLAG_INHERIT, 0);
        drainer = CreateThread(nullptr, 0, drain_pipe, &pipe, 0, nullptr);
    }
    HANDLE reader = nullptr;
    if (strcmp(c.output, "gone") == 0 && CreatePipe(&reader, &startup.hStdOutput, &inheritable, 0))
        CloseHandle(reader);
    // Lines that Wine's trace prints between these two markers, from the
    // thread named in the status file, belong to this case.
    fprintf(stderr, "run_raw: begin %s\n", c.name);
    fflush(stderr);
    const DWORD started_at = GetTickCount();
    const HANDLE job = make_job();
    PROCESS_INFORMATION process;
    BOOL started = FALSE;
    // Wine now and then loses a new process before any of its code has run
    // ("failed to map the shared user data": the host's randomised layout
    // took that fixed address), and CreateProcess fails with
    // ERROR_INTERNAL_ERROR: 4 in 24,000 starts on two loaded cores. Such a
    // start tested nothing, so it is made again, and said.
    for (int attempt = 1; attempt <= START_ATTEMPTS; ++attempt) {
        started = start(exe, c, current, startup, process);
        if (started || GetLastError() != ERROR_INTERNAL_ERROR || attempt == START_ATTEMPTS)
            break;
        fprintf(stderr,
                "run_raw: note: %s: Wine lost %s while loading it (error %lu); "
                "starting it again\n",
                c.name, c.program, static_cast<unsigned long>(ERROR_INTERNAL_ERROR));
    }
    const DWORD start_error = started ? 0 : GetLastError();
    DWORD status = 0xFFFFFFFF;
    DWORD thread = 0;
    const char *effect_seen = "-";
    bool in_time = true;
    if (started) {
        // Where it cannot join the job (a run_raw in a job of Windows 7's),
        // a time-out can end quorvin alone.
        AssignProcessToJobObject(job, process.hProcess);
        ResumeThread(process.hThread);
        thread = process.dwThreadId;
        if (strcmp(c.kill, "kill") == 0) {
            // A whole line: a byte alone may be the first of a line that
            // cmd.exe writes in two.
            char written[MAX_PATH];
            snprintf(written, sizeof written, "%s\\%s.out", out, c.name);
            while (!ends_a_line(written) && left_of(started_at) > 0)
                Sleep(50);
            if (ends_a_line(written))
                TerminateProcess(process.hProcess, 1);
            else
                in_time = time_out(c.name, "a whole line on quorvin's standard output", job);
        }
        if (WaitForSingleObject(process.hProcess, left_of(started_at)) != WAIT_OBJECT_0) {
            in_time = time_out(c.name, "quorvin to end", job);
            WaitForSingleObject(process.hProcess, 5000);
        }
        if (strncmp(c.effect, "read:", 5) == 0) {
            effect_seen = read_written(folder, out, c.name, c.effect + 5,
                                       at_most(RECORD_WAIT_MS, started_at));
        } else if (strcmp(c.effect, "-") != 0) {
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
    if (strcmp(c.input, "-") != 0 && startup.hStdInput != nullptr)
        CloseHandle(startup.hStdInput);
    if (held != nullptr)
        CloseHandle(held);
    // Its reader gone, the feeder's next write fails. A thread that does not
    // end in time keeps what it uses.
    const bool fed = feeder == nullptr || join_thread(feeder, started_at, c.name,
                                                      "the feeder of standard input to end", job);
    if (feeder != nullptr && fed) {
        CloseHandle(feeder);
        CloseHandle(feed.from);
    }
    if (strcmp(c.output, "gone") == 0)
        CloseHandle(pipe.to);
    const bool drained =
        drainer == nullptr ||
        join_thread(drainer, started_at, c.name,
                    "every writer of quorvin's standard output pipe to close it", job);
    if (drainer != nullptr && drained) {
        CloseHandle(drainer);
        CloseHandle(pipe.from);
        CloseHandle(pipe.to);
    }
    in_time = in_time && fed && drained;
    if (started && c.record && records_beside)
        keep_record(folder, out, c.name, ".log", at_most(RECORD_WAIT_MS, started_at));
    CloseHandle(job);
    fprintf(stderr, "run_raw: end %s\n", c.name);
    fflush(stderr);

    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s.status", out, c.name);
    FILE *status_file = fopen(path, "wb");
    if (status_file == nullptr) {
        fprintf(stderr, "run_raw: cannot write %s\n", path);
        return false;
    }
    fprintf(status_file, "%lu %lx %s %s\n", static_cast<unsigned long>(status),
            static_cast<unsigned long>(thread), effect_seen, in_time ? "-" : "timeout");
    fclose(status_file);
    if (!started)
        fprintf(stderr, "run_raw: %s could not start %s: error %lu\n", c.name, exe,
                static_cast<unsigned long>(start_error));
    return started != FALSE;
}

int main(int argc, char **argv)
{
    const bool records_beside = argc > 1 && strcmp(argv[1], "--records-beside") == 0;
    if (records_beside) {
        --argc;
        ++argv;
    }
    if (argc > 2 && strcmp(argv[1], "--deadline") == 0) {
        case_deadline_ms = static_cast<DWORD>(strtoul(argv[2], nullptr, 10)) * 1000;
        argc -= 2;
        argv += 2;
    }
    if (argc != 4 || case_deadline_ms == 0) {
        fputs("usage: run_raw [--records-beside] [--deadline SECONDS] FOLDER CASES_FILE OUT_DIR\n",
              stderr);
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
    // The tests' own folder of programs, first on PATH.
    static char path[32768];
    const int used = snprintf(path, sizeof path, "%s\\on_path;", argv[1]);
    GetEnvironmentVariableA("PATH", path + used, static_cast<DWORD>(sizeof path) - used);
    SetEnvironmentVariableA("PATH", path);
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
        const bool read = sscanf(line, "%63s %63s %31s %d %63s %1023s %127s %15s %15s %15s %69999s",
                                 c.name, c.program, c.version, &c.record, c.effect, c.folder,
                                 c.input, c.output, c.kill, c.caller, hex) >= 10;
        c.wide = hex[0] == 'w';
        c.command = command;
        const bool decoded = read && decode_hex(c.wide ? hex + 1 : hex, command, sizeof command);
        if (decoded && !c.wide)
            fill_in_self(command, argv[1]);
        if (!decoded || !set_reported_versions(c.program, c.version) ||
            !run_case(argv[1], argv[3], c, records_beside)) {
            fprintf(stderr, "run_raw: case failed to run: %s", line);
            ++failures;
        }
    }
    fclose(cases);
    return failures == 0 ? 0 : 1;
}
