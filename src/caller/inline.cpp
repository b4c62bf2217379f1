#include "caller/inline.h"
#include "caller/console.h"
#include "caller/pipes.h"
#include "link/relay_line.h"

// What the caller's lines call the relay: the shell is asked to raise
// quorvin.exe itself.
#define RELAY_NAMED "quorvin.exe"

// The caller's standard handles, in the order of the relay line.
static const DWORD STANDARD_IDS[STANDARD_HANDLES] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                                     STD_ERROR_HANDLE};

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

// Serves the pipes that the relay joined: every client must be `relay`.
// Sends `go` with the secret of `request` (and `environment`, of as many
// units as `go` says, where there is one), carries quorvin's standard
// handles (those of `request`'s kinds that the program meets as pipes), and
// its console where `go` gives the program a pseudo console, until the
// relay has passed on a status and the program's output has ended; returns
// that status. A failure is said, as ever, with status 1.
static int serve_the_relay(HANDLE pipes[PIPES], HANDLE relay, const relay_request &request,
                           go_ahead &go, const wchar_t *environment)
{
    ULONG client = 0;
    if (!served_to(pipes, relay, client))
        return report(EXIT_NOT_STARTED,
                      "quorvin's pipes were opened by process %lu, not by the relay; nothing "
                      "was started",
                      client);
    for (int i = 0; i < PIPE_ID_LENGTH; ++i)
        go.secret[i] = request.secret[i];
    // The console's modes are set before the relay may start anything.
    if ((go.flags & GO_PSEUDO_CONSOLE) != 0 &&
        !share_console(pipes[PIPE_CONSOLE_INPUT], pipes[PIPE_CONSOLE_OUTPUT], pipes[PIPE_END]))
        go.flags &= ~GO_PSEUDO_CONSOLE;
    const bool shared = (go.flags & GO_PSEUDO_CONSOLE) != 0;
    // Only now may the relay start the program; with /env, what the
    // environment block is comes first.
    if (!send_message(pipes[PIPE_END], &go, sizeof go) ||
        (environment != nullptr &&
         !send_message(pipes[PIPE_END], environment,
                       static_cast<DWORD>(go.environment_units * sizeof *environment)))) {
        restore_console();
        return report(EXIT_NOT_STARTED, RELAY_GONE);
    }
    if (shared)
        start_typing();
    if (!carry_streams(pipes, request, shared)) {
        if (shared)
            stop_typing();
        restore_console();
        return EXIT_NOT_STARTED;
    }

    // The status comes once the program has ended; then no key and no more
    // input is passed on. Its output may still be on its way, and is all
    // passed on first.
    DWORD status = 0;
    const bool passed = receive_message(pipes[PIPE_END], &status, sizeof status);
    if (shared)
        stop_typing();
    stop_input();
    if (passed && (go.flags & GO_COUNT_INPUT) != 0)
        give_back_input(pipes[PIPE_END]);
    wait_for_output();
    if (shared)
        wait_for_screen();
    restore_console();
    CloseHandle(relay);
    if (!passed)
        return report(EXIT_NOT_STARTED, RELAY_GONE);
    return static_cast<int>(status);
}

// What /inline cannot run in this console, said; EXIT_OK for a program.
static int refuse_what_cannot_run(const launch_request &request, found_kind found,
                                  const wchar_t *program)
{
    if (found == FOUND_FOLDER)
        return report(EXIT_NOT_STARTED, "\"%s\" is a folder, not a program", request.file);
    if (found != FOUND_FILE)
        return report(EXIT_NOT_STARTED, "\"%s\" was not found%s", request.file,
                      found == FOUND_NOTHING ? " in the current folder or on PATH" : "");
    if (!starts_as_a_program(program))
        return report(EXIT_NOT_STARTED, "\"%s\" is not a program; name its program after /wait",
                      request.file);
    return EXIT_OK;
}

// /env: quorvin's environment block, every variable as quorvin has it, in
// `block`, with its length in `units`, and for a relay of this account a
// file mapping of it in `relay.environment`. EXIT_OK, or the failure, said:
// no block, a block longer than /env passes, or no mapping. The block lives
// as long as quorvin.
static int pass_the_environment(relay_request &relay, const wchar_t *&block, size_t &units)
{
    block = GetEnvironmentStringsW();
    if (block == nullptr)
        return report(EXIT_NOT_STARTED, "could not pass the environment: error %lu",
                      GetLastError());
    units = environment_length(block, ENVIRONMENT_CAPACITY);
    if (units == 0)
        return report(EXIT_REFUSED,
                      "the environment is longer than the %u characters that /env passes; "
                      "nothing was started",
                      static_cast<unsigned>(ENVIRONMENT_CAPACITY));
    const DWORD bytes = static_cast<DWORD>(units * sizeof *block);
    const HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
    wchar_t *const view =
        mapping != nullptr ? static_cast<wchar_t *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))
                           : nullptr;
    if (view == nullptr)
        return report(EXIT_NOT_STARTED, "could not pass the environment: error %lu",
                      GetLastError());
    for (size_t i = 0; i < units; ++i)
        view[i] = block[i];
    UnmapViewOfFile(view);
    relay.environment = static_cast<unsigned>(reinterpret_cast<UINT_PTR>(mapping));
    return EXIT_OK;
}

int run_inline(const launch_request &request, found_kind found, const wchar_t *program,
               const wchar_t *parameters, bool environment)
{
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    static wchar_t self[PATH_CAPACITY], folder[PATH_CAPACITY], line[RELAY_LINE_CAPACITY];
    const DWORD folder_length = GetCurrentDirectoryW(PATH_CAPACITY, folder);
    const DWORD self_length = GetModuleFileNameW(nullptr, self, PATH_CAPACITY);
    if (folder_length == 0 || folder_length >= PATH_CAPACITY || self_length == 0 ||
        self_length >= PATH_CAPACITY)
        return report(EXIT_REFUSED, TOO_LONG);
    const int refused = refuse_what_cannot_run(request, found, program);
    if (refused != EXIT_OK)
        return refused;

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
                           0,
                           {}};
    for (int which = 0; which < STANDARD_HANDLES; ++which)
        relay.handles[which] = describe(STANDARD_IDS[which]);
    const wchar_t *block = nullptr;
    size_t units = 0;
    const int passed = environment ? pass_the_environment(relay, block, units) : EXIT_OK;
    if (passed != EXIT_OK)
        return passed;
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
        go.environment_units = static_cast<unsigned>(units);
        return serve_the_relay(pipes, started, relay, go, block);
    }
    return relay_status(started, request.file, status_event, pipes_error);
}
