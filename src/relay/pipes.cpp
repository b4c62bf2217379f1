#include "relay/pipes.h"
#include "platform.h"

typedef BOOL(WINAPI *pipe_end_function)(HANDLE pipe, ULONG *process_id);

DWORD join_pipes(const relay_request &request, HANDLE pipes[PIPES], go_ahead &go)
{
    const pipe_end_function server_of =
        system_function<pipe_end_function>("kernel32.dll", "GetNamedPipeServerProcessId");
    for (int which = 0; which < PIPES; ++which) {
        wchar_t name[PIPE_NAME_CAPACITY];
        // Anonymous to the server: the caller must not be able to act as the
        // relay's account through the pipe. The program's are synchronous,
        // as programs expect of their standard handles, and inheritable.
        const bool end = which == PIPE_END;
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, which <= PIPE_ERROR};
        pipes[which] = name_pipe(request.pipes, which, name)
                           ? CreateFileW(name, RELAY_ACCESS[which], 0, &inheritable, OPEN_EXISTING,
                                         SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS |
                                             (end ? FILE_FLAG_OVERLAPPED : 0),
                                         nullptr)
                           : INVALID_HANDLE_VALUE;
        ULONG server = 0;
        const DWORD error =
            pipes[which] == INVALID_HANDLE_VALUE ? GetLastError()
            : server_of == nullptr || !server_of(pipes[which], &server) || server != request.caller
                ? ERROR_ACCESS_DENIED
                : 0;
        if (error != 0) {
            close_pipes(pipes);
            return error;
        }
    }
    // quorvin's word that it made sure of the relay, with the secret that
    // only the relay line and quorvin know.
    DWORD error = receive_message(pipes[PIPE_END], &go, sizeof go) ? 0 : GetLastError();
    for (int i = 0; i < PIPE_ID_LENGTH; ++i)
        error = error == 0 && go.secret[i] != request.secret[i] ? ERROR_ACCESS_DENIED : error;
    if (error != 0)
        close_pipes(pipes);
    return error;
}

// The read that watches for what quorvin sends next, a word of its
// console, or its end.
static OVERLAPPED watching;
static unsigned watched;

static void watch(HANDLE end)
{
    if (!ReadFile(end, &watched, sizeof watched, nullptr, &watching) &&
        GetLastError() != ERROR_IO_PENDING)
        SetEvent(watching.hEvent);
}

HANDLE watch_caller(HANDLE end)
{
    watching = {};
    watching.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watching.hEvent != nullptr)
        watch(end);
    return watching.hEvent;
}

bool hear_caller(HANDLE end, unsigned &word)
{
    DWORD done = 0;
    if (!GetOverlappedResult(end, &watching, &done, TRUE) || done != sizeof watched)
        return false;
    word = watched;
    ResetEvent(watching.hEvent);
    watch(end);
    return true;
}

void pass_status(HANDLE end, DWORD status, HANDLE input)
{
    DWORD done = 0;
    CancelIo(end);
    GetOverlappedResult(end, &watching, &done, TRUE);
    // What quorvin still sends once it knows the program has ended, and what
    // the program left in the pipe: it ends when quorvin closes its end.
    if (send_message(end, &status, sizeof status) && input != nullptr) {
        static char bytes[PIPE_BUFFER];
        DWORD unread = 0;
        for (DWORD count = 0; ReadFile(input, bytes, sizeof bytes, &count, nullptr) && count > 0;)
            unread += count;
        send_message(end, &unread, sizeof unread);
    }
    CloseHandle(end);
}
