#include "relay/relay.h"
#include "platform.h"
#include "relay/console.h"
#include "relay/ending.h"
#include "relay/environment.h"
#include "relay/pipes.h"
#include "relay/program.h"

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
            end_through_event(event);
        }
    }
    if (relay.request.environment != 0 &&
        (link.environment = take_environment(caller, relay.request.environment)) == nullptr)
        return relay_failed("take your environment", GetLastError());
    link.gone = caller;
    return EXIT_OK;
}

// The caller by its pipes, where it runs as another account (relay/pipes.h),
// and a console for the program (relay/console.h): the program's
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
    SetStdHandle(STD_ERROR_HANDLE, pipes[PIPE_ERROR]);
    link.end = pipes[PIPE_END];
    end_through_pipe(pipes[PIPE_END],
                     (go.flags & GO_COUNT_INPUT) != 0 ? pipes[PIPE_INPUT] : nullptr);
    // With /env the block follows the go-ahead, before any word.
    if (go.environment_units != 0 &&
        (link.environment = receive_environment(pipes[PIPE_END], go.environment_units)) == nullptr)
        return relay_failed("take your environment", GetLastError());
    if ((link.gone = watch_caller(pipes[PIPE_END])) == nullptr)
        return relay_failed("watch for your end", GetLastError());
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

int run_relay()
{
    // No way to the caller until one is found.
    end_through_event(nullptr);
    end_through_pipe(nullptr, nullptr);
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
