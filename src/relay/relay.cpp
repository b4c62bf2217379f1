#include "relay/relay.h"
#include "relay/relay_line.h"
#include "platform.h"

// Ctrl+C and Ctrl+Break reach every process on the console: the program is
// the one to act on them, while both copies of quorvin go on waiting for its
// status. A handler, unlike ignoring the events outright, is not inherited
// by the program.
static BOOL WINAPI keep_waiting(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

static const char TOO_LONG[] = "quorvin: a path is too long for /inline; nothing was started";

// The caller's standard handles, in the order of the relay line.
static const DWORD STANDARD_IDS[STANDARD_HANDLES] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                                     STD_ERROR_HANDLE};

// When `process` was created, or zero when that cannot be read.
static FILETIME creation_time(HANDLE process)
{
    FILETIME created = {}, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    return created;
}

// ---- The caller's side

static standard_handle describe(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return {STANDARD_NONE, 0};
    if (GetConsoleMode(handle, &mode))
        return {STANDARD_CONSOLE, 0};
    return {STANDARD_FILE, static_cast<unsigned>(reinterpret_cast<UINT_PTR>(handle))};
}

int run_inline(const launch_request &request, found_kind found, const wchar_t *program,
               unsigned code_page)
{
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    static wchar_t self[PATH_CAPACITY], folder[PATH_CAPACITY], parameters[PARAMETER_LINE_CAPACITY],
        line[RELAY_LINE_CAPACITY];
    const DWORD folder_length = GetCurrentDirectoryW(PATH_CAPACITY, folder);
    const DWORD self_length = GetModuleFileNameW(nullptr, self, PATH_CAPACITY);
    if (found == NAME_TOO_LONG || folder_length == 0 || folder_length >= PATH_CAPACITY ||
        self_length == 0 || self_length >= PATH_CAPACITY)
        return report(EXIT_REFUSED, TOO_LONG);
    if (found == FOUND_FOLDER)
        return report(EXIT_NOT_STARTED, "quorvin: \"%s\" is a folder, not a program", request.file);
    if (found != FOUND_FILE)
        return report(EXIT_NOT_STARTED, "quorvin: \"%s\" was not found%s", request.file,
                      found == FOUND_NOTHING ? " in the current folder or on PATH" : "");
    if (!starts_as_a_program(program))
        return report(EXIT_NOT_STARTED,
                      "quorvin: \"%s\" is not a program; name its program after /wait",
                      request.file);

    const FILETIME created = creation_time(GetCurrentProcess());
    relay_request relay = {static_cast<unsigned>(GetCurrentProcessId()),
                           static_cast<unsigned>(created.dwHighDateTime),
                           static_cast<unsigned>(created.dwLowDateTime),
                           {}};
    for (int which = 0; which < STANDARD_HANDLES; ++which)
        relay.handles[which] = describe(STANDARD_IDS[which]);
    if (MultiByteToWideChar(CP_ACP, 0, request.parameters, -1, parameters,
                            PARAMETER_LINE_CAPACITY) <= 0 ||
        !write_relay_line(relay, folder, program, parameters, line))
        return report(EXIT_REFUSED, TOO_LONG);

    // The shell carries the relay line in quorvin's code page, where the
    // paths in it must be spelled exactly too.
    static char narrow_line[RELAY_LINE_CAPACITY * 3], narrow_self[PATH_CAPACITY * 3];
    if (narrow_exactly(code_page, line, -1, narrow_line, sizeof narrow_line) < 0 ||
        narrow_exactly(code_page, self, -1, narrow_self, sizeof narrow_self) < 0)
        return report(EXIT_REFUSED, UNSPELLABLE, "a path holds", code_page);
    // Hidden: the console that the shell gives the relay is never used, and
    // must not flash.
    return start_through_the_shell(request.verb, narrow_self, narrow_line, SW_HIDE, true,
                                   request.file);
}

// ---- The relay's side

// The one way the relay fails: its line goes to the caller's standard error
// once the relay holds it, and nowhere before. "You" is the caller.
static int relay_failed(const char *what, DWORD error)
{
    return report(EXIT_NOT_STARTED,
                  "quorvin: the relay could not %s: error %lu; nothing was started", what,
                  static_cast<unsigned long>(error));
}

// One of the caller's standard handles, taken into the relay inheritable, so
// that the program gets it; null when it cannot be (the last error says
// why). A console handle is opened by name rather than taken from the
// relay's standard handles, which attaching need not change; before Windows
// 8 console handles cannot be duplicated, but these can be inherited.
static HANDLE take_handle(HANDLE caller, const standard_handle &handle, int which)
{
    if (handle.kind == STANDARD_CONSOLE) {
        SECURITY_ATTRIBUTES inheritable = {};
        inheritable.nLength = sizeof inheritable;
        inheritable.bInheritHandle = TRUE;
        const HANDLE opened = CreateFileW(
            which == STANDARD_INPUT ? L"CONIN$" : L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
        return opened != INVALID_HANDLE_VALUE ? opened : nullptr;
    }
    HANDLE taken = nullptr;
    DuplicateHandle(caller, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle.value)),
                    GetCurrentProcess(), &taken, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return taken;
}

typedef BOOL(WINAPI *initialize_list_function)(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                               DWORD flags, SIZE_T *size);
typedef BOOL(WINAPI *update_list_function)(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                           DWORD_PTR attribute, void *value, SIZE_T size,
                                           void *previous, SIZE_T *returned);
// Names `handles` (`count` of them) in `startup` as the only ones the program
// inherits, where Windows has such a list (Vista on).
static bool list_inherited(HANDLE handles[], SIZE_T count, STARTUPINFOEXW &startup)
{
    const initialize_list_function initialize = system_function<initialize_list_function>(
        "kernel32.dll", "InitializeProcThreadAttributeList");
    const update_list_function update =
        system_function<update_list_function>("kernel32.dll", "UpdateProcThreadAttribute");
    // Room for a list of one attribute, of which Windows needs less.
    static __attribute__((aligned(16))) char list[256];
    SIZE_T size = sizeof list;
    const LPPROC_THREAD_ATTRIBUTE_LIST attributes =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list);
    if (count == 0 || (GetVersion() & 0xFF) < 6 || initialize == nullptr || update == nullptr ||
        !initialize(attributes, 1, 0, &size) ||
        !update(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                nullptr, nullptr))
        return false;
    startup.lpAttributeList = attributes;
    startup.StartupInfo.cb = sizeof startup;
    return true;
}

// Sees to it that the program inherits the handles in `taken` and no other,
// and returns whether it inherits any. A list names them where Windows has
// one; elsewhere the relay leaves no other handle of its own inheritable.
// Its handles are those it was started with, in its starter's values (a
// caller's quorvin, or the service of Windows that raises programs, which
// hands on none), and those it opened since: the first 16,384 values hold
// them all.
static bool inherit_only(HANDLE taken[STANDARD_HANDLES], STARTUPINFOEXW &startup, DWORD &flags)
{
    static HANDLE listed[STANDARD_HANDLES];
    SIZE_T count = 0;
    bool any = false;
    for (int which = 0; which < STANDARD_HANDLES; ++which) {
        // A console handle before Windows 8 is no kernel object (its low
        // bits are set) and has no place in the list: the console hands it
        // on itself.
        const UINT_PTR value = reinterpret_cast<UINT_PTR>(taken[which]);
        any = any || value != 0;
        if (value != 0 && (value & 3) != 3)
            listed[count++] = taken[which];
    }
    if (list_inherited(listed, count, startup)) {
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        return true;
    }
    for (UINT_PTR value = 4; value < 0x10000; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (handle != taken[0] && handle != taken[1] && handle != taken[2])
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
    return any;
}

int run_relay()
{
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    static relay_reading relay;
    if (!read_relay_line(GetCommandLineW(), relay))
        return report(EXIT_REFUSED,
                      "quorvin: " RELAY_MARKER " is /inline's own; nothing was started");

    // The relay's own standard error is on the hidden console that it leaves
    // for the caller's, where the caller has one.
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    FreeConsole();
    // The caller by its id, held from here on, so that the id cannot pass to
    // another process while the relay attaches and takes handles; and made
    // sure of by its creation time, in case it had passed already.
    const HANDLE caller = OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE,
                                      FALSE, relay.request.caller);
    if (caller == nullptr)
        return relay_failed("open your process", GetLastError());
    const FILETIME created = creation_time(caller);
    if (created.dwHighDateTime != relay.request.created_high ||
        created.dwLowDateTime != relay.request.created_low)
        return relay_failed("open your process", ERROR_INVALID_HANDLE);
    const bool attached = AttachConsole(relay.request.caller) != FALSE;
    const DWORD attach_error = GetLastError();

    // Standard error first: once the relay has it, its messages reach the
    // caller.
    HANDLE taken[STANDARD_HANDLES] = {};
    for (int which = STANDARD_ERROR; which >= 0; --which) {
        const standard_handle &handle = relay.request.handles[which];
        if (handle.kind == STANDARD_CONSOLE && !attached)
            return relay_failed("attach to your console", attach_error);
        if (handle.kind != STANDARD_NONE &&
            (taken[which] = take_handle(caller, handle, which)) == nullptr)
            return relay_failed(handle.kind == STANDARD_CONSOLE ? "open your console"
                                                                : "take your handles",
                                GetLastError());
        if (which == STANDARD_ERROR)
            SetStdHandle(STD_ERROR_HANDLE, taken[which]);
    }

    // The program's command line is the rest of the relay's own, from the
    // program's opening quote: the caller's text, with no conversion between.
    // CreateProcessW may write into the line it is given, and nothing reads
    // the relay's own any more.
    wchar_t *const command = const_cast<wchar_t *>(relay.command);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = taken[STANDARD_INPUT];
    startup.StartupInfo.hStdOutput = taken[STANDARD_OUTPUT];
    startup.StartupInfo.hStdError = taken[STANDARD_ERROR];
    // Without a console of the caller's the program gets none either, rather
    // than a window of its own. Suspended until it is in the job below.
    DWORD flags = CREATE_SUSPENDED | (attached ? 0 : DETACHED_PROCESS);
    const bool inherit = inherit_only(taken, startup, flags);
    // A job, so that the relay can end the program and all it started should
    // the caller end first (killed by a time-out, say): the system started
    // the relay outside the caller's tree, where nothing else reaches it.
    // Should the relay itself be ended, closing the job ends them too.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // Named as well as quoted, so that CreateProcessW searches nowhere. The
    // environment is the relay's: see the README on what that holds.
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(relay.program, command, nullptr, nullptr, inherit, flags, nullptr,
                        relay.folder, &startup.StartupInfo, &process)) {
        const DWORD error = GetLastError();
        // CreateProcessW's answer for a folder that is not there, as a drive
        // letter mapped to a network share is not for a raised program.
        return relay_failed(error == ERROR_DIRECTORY
                                ? "use this folder (no mapped drives here: use \\\\server\\share)"
                                : "start the program",
                            error);
    }
    // Before Windows 8 a process already in a job (the relay's, where the
    // relay is in one) cannot join another: then the program alone is ended.
    const bool in_job = AssignProcessToJobObject(job, process.hProcess) != FALSE;
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    const HANDLE ends[] = {process.hProcess, caller};
    if (WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        if (!in_job || !TerminateJobObject(job, EXIT_NOT_STARTED))
            TerminateProcess(process.hProcess, EXIT_NOT_STARTED);
        return report(EXIT_NOT_STARTED, "quorvin: the caller ended; the relay ended the program");
    }
    // What the program leaves running when it ends goes on, as it would
    // have without the relay.
    limits.BasicLimitInformation.LimitFlags = 0;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return wait_for_end(process.hProcess, "the program");
}
