#include "relay/pipes.h"
#include "platform.h"

#include <ntsecapi.h> // RtlGenRandom

// What each pipe carries, as quorvin serves it, and the name it ends in.
static const DWORD DIRECTIONS[PIPES] = {PIPE_ACCESS_OUTBOUND, PIPE_ACCESS_INBOUND,
                                        PIPE_ACCESS_INBOUND, PIPE_ACCESS_DUPLEX};
static const wchar_t *const SUFFIXES[PIPES] = {L".in", L".out", L".err", L".end"};
// Bytes that each pipe holds on its way, and that one read takes.
enum { PIPE_BUFFER = 65536 };
// "\\.\pipe\quorvin." and the id and a suffix.
enum { PIPE_NAME_CAPACITY = 64 };

static bool name_pipe(const wchar_t *id, int which, wchar_t name[PIPE_NAME_CAPACITY])
{
    size_t length = 0;
    return append(name, length, PIPE_NAME_CAPACITY, L"\\\\.\\pipe\\quorvin.") &&
           append(name, length, PIPE_NAME_CAPACITY, id) &&
           append(name, length, PIPE_NAME_CAPACITY, SUFFIXES[which]);
}

static void close_all(HANDLE pipes[PIPES])
{
    for (int which = 0; which < PIPES; ++which) {
        if (pipes[which] != nullptr && pipes[which] != INVALID_HANDLE_VALUE)
            CloseHandle(pipes[which]);
        pipes[which] = nullptr;
    }
}

// One read or write on the end pipe, which is opened for overlapped use on
// both sides: each side both reads it and writes it, and a synchronous read
// would hold up a write on the same handle. True when it moved any bytes,
// their count in `done`.
static bool transfer(HANDLE pipe, void *bytes, DWORD count, DWORD &done, bool writing, HANDLE event)
{
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    done = 0;
    const BOOL now = writing ? WriteFile(pipe, bytes, count, nullptr, &overlapped)
                             : ReadFile(pipe, bytes, count, nullptr, &overlapped);
    return (now || GetLastError() == ERROR_IO_PENDING) &&
           GetOverlappedResult(pipe, &overlapped, &done, TRUE) && done > 0;
}

// ---- The caller's side

// A DACL that grants the Administrators group alone, whichever account
// holds it: a raised administrator's token always does; the caller's own
// unraised one holds it for denying only, if at all, and so is not granted.
static bool administrators_only(SECURITY_DESCRIPTOR &descriptor)
{
    static DWORD sid[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];
    static DWORD acl[64];
    DWORD sid_size = sizeof sid;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sid_size) &&
           InitializeAcl(reinterpret_cast<ACL *>(acl), sizeof acl, ACL_REVISION) &&
           AddAccessAllowedAce(reinterpret_cast<ACL *>(acl), ACL_REVISION,
                               FILE_GENERIC_READ | FILE_GENERIC_WRITE, sid) &&
           InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL *>(acl), FALSE);
}

bool make_pipes(wchar_t id[PIPE_ID_CAPACITY], HANDLE pipes[PIPES])
{
    static const char HEX[] = "0123456789abcdef";
    unsigned char random[PIPE_ID_LENGTH / 2];
    SECURITY_DESCRIPTOR descriptor;
    id[0] = L'\0';
    if (!RtlGenRandom(random, sizeof random) || !administrators_only(descriptor))
        return false;
    for (int i = 0; i < PIPE_ID_LENGTH / 2; ++i) {
        id[2 * i] = static_cast<wchar_t>(HEX[random[i] >> 4]);
        id[2 * i + 1] = static_cast<wchar_t>(HEX[random[i] & 15]);
    }
    id[PIPE_ID_LENGTH] = L'\0';
    SECURITY_ATTRIBUTES security = {sizeof security, &descriptor, FALSE};
    // Over the network, an administrator of another machine may hold the
    // group too: such clients are refused where Windows can (Vista on).
    const DWORD remote = (GetVersion() & 0xFF) >= 6 ? PIPE_REJECT_REMOTE_CLIENTS : 0;
    for (int which = 0; which < PIPES; ++which) {
        wchar_t name[PIPE_NAME_CAPACITY];
        // The first instance, or none: a pipe of that name that someone
        // else made first is never served. The other three carry one way
        // each, a thread each, and are read and written synchronously.
        const DWORD overlapped = which == PIPE_END ? FILE_FLAG_OVERLAPPED : 0;
        pipes[which] =
            name_pipe(id, which, name)
                ? CreateNamedPipeW(name,
                                   DIRECTIONS[which] | FILE_FLAG_FIRST_PIPE_INSTANCE | overlapped,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | remote, 1,
                                   PIPE_BUFFER, PIPE_BUFFER, 0, &security)
                : INVALID_HANDLE_VALUE;
        if (pipes[which] == INVALID_HANDLE_VALUE) {
            close_all(pipes);
            id[0] = L'\0';
            return false;
        }
    }
    return true;
}

bool relay_joins(HANDLE pipes[PIPES], HANDLE relay)
{
    // The relay opens the end pipe last, once it holds the other three; a
    // relay that reached the caller's process never opens any.
    OVERLAPPED connecting = {};
    connecting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool joined = false;
    if (connecting.hEvent != nullptr) {
        joined = ConnectNamedPipe(pipes[PIPE_END], &connecting) != FALSE;
        const DWORD error = GetLastError();
        // Opened already, and perhaps closed again by a relay that was quick.
        joined = joined || error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
        if (!joined && error == ERROR_IO_PENDING) {
            const HANDLE either[] = {connecting.hEvent, relay};
            joined = WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0;
            DWORD none = 0;
            if (!joined)
                CancelIo(pipes[PIPE_END]);
            GetOverlappedResult(pipes[PIPE_END], &connecting, &none, TRUE);
        }
        CloseHandle(connecting.hEvent);
    }
    if (!joined)
        close_all(pipes);
    return joined;
}

typedef BOOL(WINAPI *pipe_client_function)(HANDLE pipe, ULONG *process_id);
typedef DWORD(WINAPI *process_id_function)(HANDLE process);

// Whether each pipe's client is `relay`.
static bool joined_by(HANDLE pipes[PIPES], HANDLE relay, ULONG &client)
{
    const pipe_client_function client_of =
        system_function<pipe_client_function>("kernel32.dll", "GetNamedPipeClientProcessId");
    const process_id_function id_of =
        system_function<process_id_function>("kernel32.dll", "GetProcessId");
    const DWORD relay_id = id_of != nullptr ? id_of(relay) : 0;
    for (int which = 0; which < PIPES; ++which) {
        client = 0;
        if (relay_id == 0 || client_of == nullptr || !client_of(pipes[which], &client) ||
            client != relay_id)
            return false;
    }
    return true;
}

// One of quorvin's standard handles and the pipe it goes to or comes from.
struct stream {
    HANDLE handle, pipe;
    bool to_pipe;
    HANDLE thread;
    char bytes[PIPE_BUFFER];
};
static stream streams[3];

// All of `count` bytes to `to`; false once it takes no more.
static bool write_all(HANDLE to, const char *bytes, DWORD count)
{
    for (DWORD done = 0; count > 0; bytes += done, count -= done)
        if (!WriteFile(to, bytes, count, &done, nullptr) || done == 0)
            return false;
    return true;
}

// Carries one stream until either side ends, then closes its pipe: the
// program then reads the end of its input, or fails to write more output
// that nobody reads any more. Only this thread uses the pipe from then on:
// a synchronous read never waits for another's write.
static DWORD WINAPI carry(void *parameter)
{
    stream &s = *static_cast<stream *>(parameter);
    const HANDLE from = s.to_pipe ? s.handle : s.pipe, to = s.to_pipe ? s.pipe : s.handle;
    bool flowing = from != nullptr;
    for (DWORD count = 0;
         flowing && ReadFile(from, s.bytes, PIPE_BUFFER, &count, nullptr) && count > 0;)
        flowing = write_all(to, s.bytes, count);
    CloseHandle(s.pipe);
    return 0;
}

int pipe_through(HANDLE pipes[PIPES], HANDLE relay)
{
    ULONG client = 0;
    if (!joined_by(pipes, relay, client))
        return report(EXIT_NOT_STARTED,
                      "quorvin's pipes were opened by process %lu, not by the relay; nothing "
                      "was started",
                      client);
    // Only now may the relay start the program.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char go = 1;
    DWORD done = 0;
    if (event == nullptr || !transfer(pipes[PIPE_END], &go, 1, done, true, event))
        return report(EXIT_NOT_STARTED, RELAY_GONE);

    static const DWORD STANDARD[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int which = 0; which < 3; ++which) {
        stream &s = streams[which];
        s.handle = GetStdHandle(STANDARD[which]);
        s.handle = s.handle != INVALID_HANDLE_VALUE ? s.handle : nullptr;
        s.pipe = pipes[which];
        s.to_pipe = which == PIPE_INPUT;
        s.thread = CreateThread(nullptr, 0, carry, &s, 0, nullptr);
        if (s.thread == nullptr)
            return report(EXIT_NOT_STARTED, "could not carry the program's handles: error %lu",
                          GetLastError());
    }
    // The status comes once the program has ended; its output may still be
    // on its way, and is all passed on first. Standard input is not waited
    // for: a program need not read it all.
    DWORD status = 0;
    const bool passed = transfer(pipes[PIPE_END], &status, sizeof status, done, false, event) &&
                        done == sizeof status;
    const HANDLE output[] = {streams[PIPE_OUTPUT].thread, streams[PIPE_ERROR].thread};
    WaitForMultipleObjects(2, output, TRUE, INFINITE);
    CloseHandle(relay);
    if (!passed)
        return report(EXIT_NOT_STARTED, RELAY_GONE);
    return static_cast<int>(status);
}

// ---- The relay's side

typedef BOOL(WINAPI *pipe_server_function)(HANDLE pipe, ULONG *process_id);

bool join_pipes(const wchar_t *id, DWORD caller, HANDLE pipes[PIPES])
{
    static const DWORD ACCESS[PIPES] = {GENERIC_READ, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                        GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                        GENERIC_READ | GENERIC_WRITE};
    const pipe_server_function server_of =
        system_function<pipe_server_function>("kernel32.dll", "GetNamedPipeServerProcessId");
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    for (int which = 0; which < PIPES; ++which) {
        wchar_t name[PIPE_NAME_CAPACITY];
        const bool end = which == PIPE_END;
        // Anonymous to the server: the caller must not be able to act as the
        // relay's account through the pipe. The program's three are its
        // standard handles, synchronous as programs expect.
        pipes[which] =
            name_pipe(id, which, name)
                ? CreateFileW(name, ACCESS[which], 0, end ? nullptr : &inheritable, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS |
                                  (end ? FILE_FLAG_OVERLAPPED : 0),
                              nullptr)
                : INVALID_HANDLE_VALUE;
        ULONG server = 0;
        if (pipes[which] == INVALID_HANDLE_VALUE || server_of == nullptr ||
            !server_of(pipes[which], &server) || server != caller) {
            close_all(pipes);
            return false;
        }
    }
    // quorvin's word that it made sure of the relay.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char go = 0;
    DWORD done = 0;
    const bool going = event != nullptr && transfer(pipes[PIPE_END], &go, 1, done, false, event);
    if (event != nullptr)
        CloseHandle(event);
    if (!going)
        close_all(pipes);
    return going;
}

// The read that watches for quorvin's end; quorvin writes nothing more.
static OVERLAPPED watching;
static char watched;

HANDLE watch_caller(HANDLE end)
{
    watching = {};
    watching.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watching.hEvent != nullptr && !ReadFile(end, &watched, 1, nullptr, &watching) &&
        GetLastError() != ERROR_IO_PENDING)
        SetEvent(watching.hEvent);
    return watching.hEvent;
}

void pass_status(HANDLE end, DWORD status)
{
    DWORD done = 0;
    CancelIo(end);
    GetOverlappedResult(end, &watching, &done, TRUE);
    ResetEvent(watching.hEvent);
    transfer(end, &status, sizeof status, done, true, watching.hEvent);
    CloseHandle(end);
}
