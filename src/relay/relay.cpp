#include "relay/relay.h"
#include "relay/pipes.h"
#include "relay/relay_line.h"
#include "platform.h"

// What the caller's lines call the relay: the shell is asked to raise
// quorvin.exe itself.
#define RELAY_NAMED "quorvin.exe"

// Ctrl+C and Ctrl+Break reach every process on the console: the program is
// the one to act on them, while both copies of quorvin go on waiting for its
// status. A handler, unlike ignoring the events outright, is not inherited
// by the program.
static BOOL WINAPI keep_waiting(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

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
               const wchar_t *parameters)
{
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    static wchar_t self[PATH_CAPACITY], folder[PATH_CAPACITY], line[RELAY_LINE_CAPACITY];
    const DWORD folder_length = GetCurrentDirectoryW(PATH_CAPACITY, folder);
    const DWORD self_length = GetModuleFileNameW(nullptr, self, PATH_CAPACITY);
    if (folder_length == 0 || folder_length >= PATH_CAPACITY || self_length == 0 ||
        self_length >= PATH_CAPACITY)
        return report(EXIT_REFUSED, TOO_LONG);
    if (found == FOUND_FOLDER)
        return report(EXIT_NOT_STARTED, "\"%s\" is a folder, not a program", request.file);
    if (found != FOUND_FILE)
        return report(EXIT_NOT_STARTED, "\"%s\" was not found%s", request.file,
                      found == FOUND_NOTHING ? " in the current folder or on PATH" : "");
    if (!starts_as_a_program(program))
        return report(EXIT_NOT_STARTED, "\"%s\" is not a program; name its program after /wait",
                      request.file);

    // Set by the relay once the status it ends with is the program's, or
    // its own failure, said on this standard error. Should none be made,
    // the relay cannot take it, and the run fails.
    const HANDLE status_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const FILETIME created = creation_time(GetCurrentProcess());
    relay_request relay = {static_cast<unsigned>(GetCurrentProcessId()),
                           static_cast<unsigned>(created.dwHighDateTime),
                           static_cast<unsigned>(created.dwLowDateTime),
                           static_cast<unsigned>(reinterpret_cast<UINT_PTR>(status_event)),
                           {},
                           {}};
    for (int which = 0; which < STANDARD_HANDLES; ++which)
        relay.handles[which] = describe(STANDARD_IDS[which]);
    // For a relay that runs as another account, and cannot open this
    // process; where none can be made, such a relay reaches no one.
    static HANDLE pipes[PIPES];
    const bool piped = make_pipes(relay.pipes, pipes);
    if (!write_relay_line(relay, folder, program, parameters, line))
        return report(EXIT_REFUSED, TOO_LONG);
    // Hidden: the console that the shell gives the relay is never used, and
    // must not flash. What the shell starts, or refuses, is quorvin.exe.
    HANDLE started = nullptr;
    const int status =
        start_through_the_shell(request.verb, self, line, SW_HIDE, RELAY_NAMED, &started);
    if (status != EXIT_OK)
        return status;
    if (started == nullptr)
        return report(EXIT_NOT_STARTED, NO_PROCESS_TO_WAIT_FOR, RELAY_NAMED);
    if (piped && relay_joins(pipes, started)) {
        // The program is not on this console: Ctrl+C and Ctrl+Break end
        // quorvin, which breaks the pipes, and the relay ends the program.
        SetConsoleCtrlHandler(keep_waiting, FALSE);
        return pipe_through(pipes, started);
    }
    return wait_for_end(started, request.file, status_event);
}

// ---- The relay's side

// How the relay tells the caller that the status it ends with is its own
// (the program's, or its own failure, said where the caller reads it):
// the caller's event, or its end pipe. Neither until the caller's standard
// error is taken: before that, the caller says why the run failed.
static HANDLE status_event, status_pipe;

// Every end of the relay that the caller hears of goes through here.
static int relay_ends(int status)
{
    if (status_event != nullptr)
        SetEvent(status_event);
    if (status_pipe != nullptr)
        pass_status(status_pipe, static_cast<DWORD>(status));
    return status;
}

// The one way the relay fails: its line goes to the caller's standard error
// once the relay holds it, and nowhere before. "You" is the caller.
static int relay_failed(const char *what, DWORD error)
{
    return relay_ends(report(EXIT_NOT_STARTED,
                             "the relay could not %s: error %lu; nothing was started", what,
                             static_cast<unsigned long>(error)));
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

// Names the handles in `taken` in `startup` as the only ones the program
// inherits, where Windows has such a list (Vista on). A console handle
// before Windows 8 is no kernel object (its low bits are set): the list
// refuses it, and the console hands it on itself.
static bool list_inherited(const HANDLE taken[STANDARD_HANDLES], STARTUPINFOEXW &startup)
{
    static HANDLE listed[STANDARD_HANDLES];
    SIZE_T count = 0;
    for (int which = 0; which < STANDARD_HANDLES; ++which) {
        const UINT_PTR value = reinterpret_cast<UINT_PTR>(taken[which]);
        if (value != 0 && (value & 3) != 3)
            listed[count++] = taken[which];
    }
    const initialize_list_function initialize = system_function<initialize_list_function>(
        "kernel32.dll", "InitializeProcThreadAttributeList");
    const update_list_function update =
        system_function<update_list_function>("kernel32.dll", "UpdateProcThreadAttribute");
    // Room for a list of one attribute, of which Windows needs less.
    static __attribute__((aligned(16))) char list[256];
    SIZE_T size = sizeof list;
    const LPPROC_THREAD_ATTRIBUTE_LIST attributes =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list);
    if (count == 0 || initialize == nullptr || update == nullptr ||
        !initialize(attributes, 1, 0, &size) ||
        !update(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed, count * sizeof(HANDLE),
                nullptr, nullptr))
        return false;
    startup.lpAttributeList = attributes;
    startup.StartupInfo.cb = sizeof startup;
    return true;
}

// Where there is no list, no handle of the relay's but those in `taken`
// stays inheritable: those it was started with, in its starter's values (a
// caller's quorvin, or the service of Windows that raises programs, which
// hands on none), and those it opened since. The first 16,384 values hold
// them all.
static void uninherit_all_but(const HANDLE taken[STANDARD_HANDLES])
{
    for (UINT_PTR value = 4; value < 0x10000; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (handle != taken[0] && handle != taken[1] && handle != taken[2])
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
}

// The caller's way in, as the relay found it.
struct caller_link {
    HANDLE taken[STANDARD_HANDLES]; // the program's standard handles
    bool attached;                  // to the caller's console
    HANDLE gone;                    // set once the caller has ended
};

// The caller by its process: held from here on, so that its id cannot pass
// to another process while the relay attaches and takes handles, and made
// sure of by its creation time, in case it had passed already. EXIT_OK
// once reached, else how the relay failed.
static int reach_through_the_process(const relay_reading &relay, HANDLE caller, caller_link &link)
{
    const FILETIME created = creation_time(caller);
    if (created.dwHighDateTime != relay.request.created_high ||
        created.dwLowDateTime != relay.request.created_low)
        return relay_failed("open your process", ERROR_INVALID_HANDLE);
    link.attached = AttachConsole(relay.request.caller) != FALSE;
    const DWORD attach_error = GetLastError();
    // Setting the event is all the relay may do with it.
    HANDLE event = nullptr;
    if (!DuplicateHandle(
            caller, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(relay.request.status_event)),
            GetCurrentProcess(), &event, EVENT_MODIFY_STATE, FALSE, 0))
        return relay_failed("take your handles", GetLastError());

    // Standard error first: once the relay has it, its messages reach the
    // caller, and from then on the caller hears how the relay ended.
    for (int which = STANDARD_ERROR; which >= 0; --which) {
        const standard_handle &handle = relay.request.handles[which];
        if (handle.kind == STANDARD_CONSOLE && !link.attached)
            return relay_failed("attach to your console", attach_error);
        if (handle.kind != STANDARD_NONE &&
            (link.taken[which] = take_handle(caller, handle, which)) == nullptr)
            return relay_failed(handle.kind == STANDARD_CONSOLE ? "open your console"
                                                                : "take your handles",
                                GetLastError());
        if (which == STANDARD_ERROR) {
            SetStdHandle(STD_ERROR_HANDLE, link.taken[which]);
            status_event = event;
        }
    }
    link.gone = caller;
    return EXIT_OK;
}

// The caller by its pipes, where it runs as another account (relay/pipes.h).
static int reach_through_the_pipes(const relay_reading &relay, caller_link &link)
{
    static HANDLE pipes[PIPES];
    if (relay.request.pipes[0] == L'\0' ||
        !join_pipes(relay.request.pipes, relay.request.caller, pipes))
        return relay_failed("open your process", ERROR_ACCESS_DENIED);
    if ((link.gone = watch_caller(pipes[PIPE_END])) == nullptr)
        return relay_failed("watch for your end", GetLastError());
    for (int which = 0; which < STANDARD_HANDLES; ++which)
        link.taken[which] = pipes[which];
    SetStdHandle(STD_ERROR_HANDLE, pipes[PIPE_ERROR]);
    status_pipe = pipes[PIPE_END];
    return EXIT_OK;
}

// The caller ended before the program: the program, and all it started,
// are ended too.
static int end_with_the_caller(HANDLE job, bool in_job, HANDLE program)
{
    // Closing the job's one handle ends all it holds.
    if (!in_job || !CloseHandle(job))
        TerminateProcess(program, EXIT_NOT_STARTED);
    return report(EXIT_NOT_STARTED, "the caller ended; the relay ended the program");
}

// Starts the program in the caller's folder with the handles `link` took,
// and waits for it or for the caller's end, whichever comes first.
static int run_program(relay_reading &relay, const caller_link &link, bool vista)
{
    // A job, so that the relay can end the program and all it started should
    // the caller end first (killed by a time-out, say): the system started
    // the relay outside the caller's tree, where nothing else reaches it.
    // Should the relay itself be ended, closing the job ends them too. A
    // child that asks to leave the job (CREATE_BREAKAWAY_FROM_JOB, as
    // installers and build tools do) may, and is then the caller's no more.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (job == nullptr ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return relay_failed("make a job for the program", GetLastError());

    // The program's command line is the rest of the relay's own, from the
    // program's opening quote: the caller's text, with no conversion between.
    // CreateProcessW may write into the line it is given, and nothing reads
    // the relay's own any more.
    wchar_t *const command = const_cast<wchar_t *>(relay.command);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = link.taken[STANDARD_INPUT];
    startup.StartupInfo.hStdOutput = link.taken[STANDARD_OUTPUT];
    startup.StartupInfo.hStdError = link.taken[STANDARD_ERROR];
    // Without a console of the caller's the program gets one that nobody
    // sees, which the console programs it starts share, and so the handles
    // it hands them: detached, each of them would get a console of its own
    // and write there. Suspended until it is in the job.
    DWORD flags = CREATE_SUSPENDED | (link.attached ? 0 : CREATE_NO_WINDOW);
    const bool inherit =
        link.taken[0] != nullptr || link.taken[1] != nullptr || link.taken[2] != nullptr;
    if (vista && list_inherited(link.taken, startup))
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    else
        uninherit_all_but(link.taken);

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
    // A caller that has ended since the relay reached it gets no program.
    if (WaitForMultipleObjects(1, &link.gone, FALSE, 0) == WAIT_OBJECT_0)
        return end_with_the_caller(job, in_job, process.hProcess);
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.hProcess, EXIT_NOT_STARTED);
        return relay_failed("start the program", error);
    }
    CloseHandle(process.hThread);

    const HANDLE ends[] = {process.hProcess, link.gone};
    if (WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        return end_with_the_caller(job, in_job, process.hProcess);
    // What the program leaves running when it ends goes on, as it would
    // have without the relay; should that be refused, closing the job ends
    // it, and the run has not done what it was asked to.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return relay_ends(report(EXIT_NOT_STARTED,
                                 "the relay could not free what the program started: "
                                 "error %lu",
                                 GetLastError()));
    return relay_ends(wait_for_end(process.hProcess, "the program", nullptr));
}

int run_relay()
{
    // No way to the caller until one is found.
    status_event = status_pipe = nullptr;
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    static relay_reading relay;
    if (!read_relay_line(GetCommandLineW(), relay))
        return report(EXIT_REFUSED, RELAY_MARKER " is /inline's own; nothing was started");

    // The relay's own standard error is on the hidden console that it leaves
    // for the caller's, where the caller has one.
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    FreeConsole();
    // Rights to wait for the caller, to read its creation time (the limited
    // right from Vista on), and to take its handles and its event. Windows
    // refuses them to a relay that runs as another account: such a relay
    // reaches the caller through its pipes, or not at all.
    const bool vista = (GetVersion() & 0xFF) >= 6;
    const HANDLE caller =
        OpenProcess(SYNCHRONIZE | PROCESS_DUP_HANDLE |
                        (vista ? PROCESS_QUERY_LIMITED_INFORMATION : PROCESS_QUERY_INFORMATION),
                    FALSE, relay.request.caller);
    const DWORD error = GetLastError();
    caller_link link = {};
    const int reached = caller != nullptr ? reach_through_the_process(relay, caller, link)
                        : error == ERROR_ACCESS_DENIED ? reach_through_the_pipes(relay, link)
                                                       : relay_failed("open your process", error);
    if (reached != EXIT_OK)
        return reached;
    return run_program(relay, link, vista);
}
