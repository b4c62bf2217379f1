#include "relay/relay.h"
#include "relay/pipes.h"
#include "relay/pseudo_console.h"
#include "relay/relay_line.h"
#include "platform.h"

// What the caller's lines call the relay: the shell is asked to raise
// quorvin.exe itself.
#define RELAY_NAMED "quorvin.exe"

// The exit status of a relay that could not join the caller's pipes, with
// the error in its low 16 bits. Nothing else reaches the caller then, so
// the status says it, in the range that Windows keeps for applications' own
// codes (bit 29).
static const DWORD NOT_JOINED = 0x20000000;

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

typedef BOOL(WINAPI *compare_function)(HANDLE first, HANDLE second);

// Whether quorvin's standard output and error are one place: a file or a
// pipe that cmd's 2>&1 duplicated (Windows 10 on can tell), or both the
// console. Through pipes the program then writes both into one, in order.
static bool one_place(const relay_request &relay)
{
    const standard_kind output = relay.handles[STANDARD_OUTPUT].kind,
                        error = relay.handles[STANDARD_ERROR].kind;
    if (output == STANDARD_CONSOLE && error == STANDARD_CONSOLE)
        return true;
    const compare_function same =
        system_function<compare_function>("kernelbase.dll", "CompareObjectHandles");
    return output == STANDARD_FILE && error == STANDARD_FILE && same != nullptr &&
           same(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
}

// What the relay of another account is to give the program: quorvin's
// console as a pseudo console, or a console with its code pages; output and
// error as one stream (one pipe, or the pseudo console), where they are one
// place here; and, for standard input from a file, word of what the program
// left unread.
static go_ahead plan_the_pipes(const relay_request &relay)
{
    go_ahead go = {};
    describe_console(go);
    if (one_place(relay))
        go.flags |= GO_ONE_STREAM;
    if (relay.handles[STANDARD_INPUT].kind == STANDARD_FILE &&
        GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_DISK)
        go.flags |= GO_COUNT_INPUT;
    return go;
}

// How a relay that did not pass on its status through the pipes ended:
// its own status, once it has set quorvin's event; else, as far as quorvin
// can tell, why it could not.
static int relay_status(HANDLE relay, const char *named, HANDLE status_event, DWORD pipes_error)
{
    DWORD status = 0;
    if (!wait_for_status(relay, named, status))
        return EXIT_NOT_STARTED;
    if (WaitForMultipleObjects(1, &status_event, FALSE, 0) == WAIT_OBJECT_0)
        return static_cast<int>(status);
    if ((status & ~0xFFFFUL) == NOT_JOINED)
        return report(EXIT_NOT_STARTED, "the relay could not join quorvin's pipes: error %lu",
                      status & 0xFFFFUL);
    if (pipes_error != 0)
        return report(EXIT_NOT_STARTED, "%s; quorvin could not make its pipes: error %lu",
                      RELAY_GONE, pipes_error);
    return report(EXIT_NOT_STARTED, RELAY_GONE);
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
                           {},
                           {}};
    for (int which = 0; which < STANDARD_HANDLES; ++which)
        relay.handles[which] = describe(STANDARD_IDS[which]);
    // For a relay that runs as another account, and cannot open this
    // process; where none can be made, such a relay reaches no one.
    static HANDLE pipes[PIPES];
    const DWORD pipes_error = make_pipes(relay.pipes, relay.secret, pipes);
    if (pipes_error != 0)
        relay.pipes[0] = relay.secret[0] = L'\0';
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
    if (pipes_error == 0 && relay_joins(pipes, started)) {
        // The program is not on this console: Ctrl+Break, or Ctrl+C where
        // the program has no pseudo console, ends quorvin, which breaks the
        // pipes, and the relay ends the program.
        SetConsoleCtrlHandler(keep_waiting, FALSE);
        go_ahead go = plan_the_pipes(relay);
        return pipe_through(pipes, started, relay, go);
    }
    return relay_status(started, request.file, status_event, pipes_error);
}

// ---- The relay's side

// How the relay tells the caller that the status it ends with is its own
// (the program's, or its own failure, said where the caller reads it):
// the caller's event, or its end pipe. Neither until the caller's standard
// error is taken: before that, the caller says why the run failed. Through
// the pipes, the program's input pipe too, where the caller is to hear how
// much of its file input the program left.
static HANDLE status_event, status_pipe, counted_input;

// Every end of the relay that the caller hears of goes through here. A
// pseudo console is closed first, so that all it showed has reached the
// caller before the status does.
static int relay_ends(int status)
{
    if (status_event != nullptr)
        SetEvent(status_event);
    if (status_pipe != nullptr) {
        close_console();
        pass_status(status_pipe, static_cast<DWORD>(status), counted_input);
    }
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
    if (handle.kind == STANDARD_CONSOLE)
        return open_console(which == STANDARD_INPUT ? L"CONIN$" : L"CONOUT$", true);
    HANDLE taken = nullptr;
    DuplicateHandle(caller, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle.value)),
                    GetCurrentProcess(), &taken, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return taken;
}

// Names the handles in `taken` in `startup` as the only ones the program
// inherits, where Windows has such a list (Vista on). A console handle
// before Windows 8 is no kernel object (its low bits are set): the list
// refuses it, and the console hands it on itself. A handle named twice (one
// pipe for output and error) would be refused too.
static bool list_inherited(const HANDLE taken[STANDARD_HANDLES], STARTUPINFOEXW &startup)
{
    HANDLE listed[STANDARD_HANDLES];
    size_t count = 0;
    for (int which = 0; which < STANDARD_HANDLES; ++which) {
        const UINT_PTR value = reinterpret_cast<UINT_PTR>(taken[which]);
        if (value != 0 && (value & 3) != 3 &&
            (which != STANDARD_ERROR || taken[which] != taken[STANDARD_OUTPUT]))
            listed[count++] = taken[which];
    }
    startup.lpAttributeList = count > 0 ? attribute_list(listed, count, nullptr) : nullptr;
    startup.StartupInfo.cb = sizeof startup;
    return startup.lpAttributeList != nullptr;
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
    bool attached;                  // to a console, the caller's or one for the program
    HANDLE gone;                    // set once the caller has ended (or spoken)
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

// The caller by its pipes, where it runs as another account (relay/pipes.h),
// and a console for the program (relay/pseudo_console.h): the program's
// standard handles are the pseudo console's where the caller's are its
// console, the pipes elsewhere.
static int reach_through_the_pipes(const relay_reading &relay, caller_link &link)
{
    static HANDLE pipes[PIPES];
    static go_ahead go;
    if (relay.request.pipes[0] == L'\0')
        return relay_failed("open your process", ERROR_ACCESS_DENIED);
    const DWORD unjoined = join_pipes(relay.request, pipes, go);
    if (unjoined != 0)
        return static_cast<int>(NOT_JOINED | (unjoined & 0xFFFF));
    if ((link.gone = watch_caller(pipes[PIPE_END])) == nullptr)
        return relay_failed("watch for your end", GetLastError());
    SetStdHandle(STD_ERROR_HANDLE, pipes[PIPE_ERROR]);
    status_pipe = pipes[PIPE_END];
    counted_input = (go.flags & GO_COUNT_INPUT) != 0 ? pipes[PIPE_INPUT] : nullptr;
    // A pseudo console holds its own copies of its two pipes.
    DWORD unmade =
        give_console(go, pipes[PIPE_CONSOLE_INPUT], pipes[PIPE_CONSOLE_OUTPUT], link.attached);
    CloseHandle(pipes[PIPE_CONSOLE_INPUT]);
    CloseHandle(pipes[PIPE_CONSOLE_OUTPUT]);
    const bool pseudo = (go.flags & GO_PSEUDO_CONSOLE) != 0;
    for (int which = 0; which < STANDARD_HANDLES && unmade == 0; ++which) {
        const standard_handle &handle = relay.request.handles[which];
        if (pseudo && handle.kind == STANDARD_CONSOLE) {
            if ((link.taken[which] = take_handle(nullptr, handle, which)) == nullptr)
                unmade = GetLastError();
        } else {
            link.taken[which] = pipes[which];
        }
    }
    if (unmade != 0)
        return relay_failed("make a console for the program", unmade);
    if ((go.flags & GO_ONE_STREAM) != 0)
        link.taken[STANDARD_ERROR] = link.taken[STANDARD_OUTPUT];
    return EXIT_OK;
}

// Whether the caller has ended, now that link.gone is set: a caller of
// another account may have sent a word of its console instead.
static bool caller_has_ended()
{
    unsigned word = 0;
    if (status_pipe == nullptr || !hear_caller(status_pipe, word))
        return true;
    hear_console(word);
    return false;
}

// Waits up to `milliseconds` for the caller's end, or for `process` to end
// first (none: 0). True when the caller has ended.
static bool waits_for_the_caller(const caller_link &link, HANDLE process, DWORD milliseconds)
{
    const HANDLE ends[] = {link.gone, process};
    while (WaitForMultipleObjects(process != nullptr ? 2 : 1, ends, FALSE, milliseconds) ==
           WAIT_OBJECT_0)
        if (caller_has_ended())
            return true;
    return false;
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
    if (waits_for_the_caller(link, nullptr, 0))
        return end_with_the_caller(job, in_job, process.hProcess);
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.hProcess, EXIT_NOT_STARTED);
        return relay_failed("start the program", error);
    }
    CloseHandle(process.hThread);

    if (waits_for_the_caller(link, process.hProcess, INFINITE))
        return end_with_the_caller(job, in_job, process.hProcess);
    // Closing a pseudo console ends what is on it: what the program left
    // running there has it until it ends, or the caller does.
    while (others_on_console())
        if (waits_for_the_caller(link, nullptr, 50))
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
    return relay_ends(wait_for_end(process.hProcess, "the program"));
}

int run_relay()
{
    // No way to the caller until one is found.
    status_event = status_pipe = counted_input = nullptr;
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
