#include "relay/pipes.h"
#include "relay/pseudo_console.h"
#include "platform.h"

#include <ntsecapi.h> // RtlGenRandom

// What each pipe carries, as quorvin serves it, and the name it ends in.
static const DWORD DIRECTIONS[PIPES] = {PIPE_ACCESS_OUTBOUND, PIPE_ACCESS_INBOUND,
                                        PIPE_ACCESS_INBOUND,  PIPE_ACCESS_OUTBOUND,
                                        PIPE_ACCESS_INBOUND,  PIPE_ACCESS_DUPLEX};
static const wchar_t *const SUFFIXES[PIPES] = {L".in",    L".out",    L".err",
                                               L".conin", L".conout", L".end"};
// The rights of the relay's ends: those of an anonymous pipe's read end, and
// of its write end but for FILE_APPEND_DATA, which on a pipe is the right to
// make another instance of it, and which no one is granted.
static const DWORD READ_END = FILE_GENERIC_READ | FILE_WRITE_ATTRIBUTES;
static const DWORD WRITE_END = (FILE_GENERIC_WRITE & ~FILE_APPEND_DATA) | FILE_READ_ATTRIBUTES;
static const DWORD RELAY_ACCESS[PIPES] = {READ_END, WRITE_END, WRITE_END,
                                          READ_END, WRITE_END, READ_END | WRITE_END};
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
// would hold up a write on the same handle. True when it moved all `count`
// bytes.
static bool transfer(HANDLE pipe, void *bytes, DWORD count, bool writing)
{
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    const BOOL now = overlapped.hEvent != nullptr &&
                     (writing ? WriteFile(pipe, bytes, count, nullptr, &overlapped)
                              : ReadFile(pipe, bytes, count, nullptr, &overlapped));
    const bool moved = (now || GetLastError() == ERROR_IO_PENDING) &&
                       GetOverlappedResult(pipe, &overlapped, &done, TRUE) && done == count;
    if (overlapped.hEvent != nullptr)
        CloseHandle(overlapped.hEvent);
    return moved;
}

// ---- The caller's side

// 128 bits from the system's random source for each of `id` and `secret`,
// as lower-case hex digits.
static bool random_hex(wchar_t id[PIPE_ID_CAPACITY], wchar_t secret[PIPE_ID_CAPACITY])
{
    static const char HEX[] = "0123456789abcdef";
    unsigned char random[PIPE_ID_LENGTH];
    if (!RtlGenRandom(random, sizeof random))
        return false;
    for (int i = 0; i < PIPE_ID_LENGTH; ++i) {
        wchar_t *const out =
            i < PIPE_ID_LENGTH / 2 ? id + 2 * i : secret + (2 * i - PIPE_ID_LENGTH);
        out[0] = static_cast<wchar_t>(HEX[random[i] >> 4]);
        out[1] = static_cast<wchar_t>(HEX[random[i] & 15]);
    }
    id[PIPE_ID_LENGTH] = secret[PIPE_ID_LENGTH] = L'\0';
    return true;
}

// A DACL that grants the Administrators group alone, whichever account
// holds it: a raised administrator's token always does; the caller's own
// unraised one holds it for denying only, if at all, and so is not granted.
// The pipes' owner, the caller's account, would hold READ_CONTROL and
// WRITE_DAC whatever the DACL says, so that a weaker process of that account
// could take a pipe's one instance; an entry for OWNER RIGHTS (S-1-3-4)
// that grants nothing takes them away (Vista on).
static bool administrators_only(SECURITY_DESCRIPTOR &descriptor)
{
    static DWORD administrators[SECURITY_MAX_SID_SIZE / sizeof(DWORD)];
    static const SID owner_rights = {SID_REVISION, 1, SECURITY_CREATOR_SID_AUTHORITY, {4}};
    static DWORD acl[64];
    DWORD size = sizeof administrators;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
           InitializeAcl(reinterpret_cast<ACL *>(acl), sizeof acl, ACL_REVISION) &&
           AddAccessAllowedAce(reinterpret_cast<ACL *>(acl), ACL_REVISION, 0,
                               const_cast<SID *>(&owner_rights)) &&
           AddAccessAllowedAce(reinterpret_cast<ACL *>(acl), ACL_REVISION, READ_END | WRITE_END,
                               administrators) &&
           InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL *>(acl), FALSE);
}

DWORD make_pipes(wchar_t id[PIPE_ID_CAPACITY], wchar_t secret[PIPE_ID_CAPACITY],
                 HANDLE pipes[PIPES])
{
    SECURITY_DESCRIPTOR descriptor;
    // RtlGenRandom leaves no error of its own.
    if (!random_hex(id, secret))
        return ERROR_GEN_FAILURE;
    if (!administrators_only(descriptor))
        return GetLastError();
    SECURITY_ATTRIBUTES security = {sizeof security, &descriptor, FALSE};
    // Over the network, an administrator of another machine may hold the
    // group too: such clients are refused. Windows before Vista, which
    // cannot, refuses to make the pipes; their relay runs as their caller,
    // and reaches it through its process.
    for (int which = 0; which < PIPES; ++which) {
        wchar_t name[PIPE_NAME_CAPACITY];
        // The first instance, or none: a pipe of that name that someone
        // else made first is never served. All but the end pipe carry one
        // way each, a thread each, and are read and written synchronously.
        const DWORD overlapped = which == PIPE_END ? FILE_FLAG_OVERLAPPED : 0;
        pipes[which] =
            name_pipe(id, which, name)
                ? CreateNamedPipeW(
                      name, DIRECTIONS[which] | FILE_FLAG_FIRST_PIPE_INSTANCE | overlapped,
                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                      1, PIPE_BUFFER, PIPE_BUFFER, 0, &security)
                : INVALID_HANDLE_VALUE;
        if (pipes[which] == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            close_all(pipes);
            return error;
        }
    }
    return 0;
}

bool relay_joins(HANDLE pipes[PIPES], HANDLE relay)
{
    // The relay opens the end pipe last, once it holds the others; a relay
    // that reached the caller's process never opens any.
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

typedef BOOL(WINAPI *pipe_end_function)(HANDLE pipe, ULONG *process_id);
typedef DWORD(WINAPI *process_id_function)(HANDLE process);

// Whether each pipe's client is `relay`; the first that is not, by its
// process id (0 where that cannot be read), in `client`.
static bool joined_by(HANDLE pipes[PIPES], HANDLE relay, ULONG &client)
{
    const pipe_end_function client_of =
        system_function<pipe_end_function>("kernel32.dll", "GetNamedPipeClientProcessId");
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

// One of quorvin's standard handles and the pipe it goes to or comes from,
// with how many of the bytes last read are not passed on yet.
struct stream {
    HANDLE handle, pipe;
    bool to_pipe;
    HANDLE thread;
    DWORD held;
    char bytes[PIPE_BUFFER];
};
static stream streams[3];
// Set once the program has ended: standard input is carried no further.
static volatile LONG input_stopped;

// All of `count` bytes to `to`, each taken off `held`; false once it takes
// no more.
static bool write_all(HANDLE to, const char *bytes, DWORD count, DWORD &held)
{
    for (DWORD done = 0; count > 0; bytes += done, count -= done, held -= done)
        if (!WriteFile(to, bytes, count, &done, nullptr) || done == 0)
            return false;
    return true;
}

// Carries one stream until either side ends, or, for standard input, until
// the program has ended; then closes its pipe: the program then reads the
// end of its input, or fails to write more output that nobody reads any
// more. Only this thread uses the pipe from then on: a synchronous read
// never waits for another's write.
static DWORD WINAPI carry(void *parameter)
{
    stream &s = *static_cast<stream *>(parameter);
    const HANDLE from = s.to_pipe ? s.handle : s.pipe, to = s.to_pipe ? s.pipe : s.handle;
    bool flowing = from != nullptr;
    for (DWORD count = 0; flowing && !(s.to_pipe && input_stopped) &&
                          ReadFile(from, s.bytes, PIPE_BUFFER, &count, nullptr) && count > 0;) {
        s.held = count;
        flowing = write_all(to, s.bytes, count, s.held);
    }
    CloseHandle(s.pipe);
    return 0;
}

// Starts carrying standard stream `which` between quorvin's handle and its
// pipe; false, said, when no thread can be made.
static bool start_carrying(int which, HANDLE pipe)
{
    static const DWORD STANDARD[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    stream &s = streams[which];
    s.handle = GetStdHandle(STANDARD[which]);
    s.handle = s.handle != INVALID_HANDLE_VALUE ? s.handle : nullptr;
    s.pipe = pipe;
    s.to_pipe = which == PIPE_INPUT;
    s.held = 0;
    s.thread = CreateThread(nullptr, 0, carry, &s, 0, nullptr);
    if (s.thread == nullptr)
        report(EXIT_NOT_STARTED, "could not carry the program's handles: error %lu",
               GetLastError());
    return s.thread != nullptr;
}

// Moves quorvin's standard input, a file, back to where the program stopped
// reading: before what quorvin read of it and did not pass on, and what the
// relay found unread in the pipe. The next reader of the file (a batch
// file's next line, say) reads on from there.
static void give_back_input(HANDLE end)
{
    stream &s = streams[PIPE_INPUT];
    WaitForMultipleObjects(1, &s.thread, FALSE, INFINITE);
    DWORD unread = 0;
    if (!transfer(end, &unread, sizeof unread, false))
        return;
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(s.held) - unread;
    SetFilePointerEx(s.handle, back, nullptr, FILE_CURRENT);
}

int pipe_through(HANDLE pipes[PIPES], HANDLE relay, const relay_request &request, go_ahead &go)
{
    ULONG client = 0;
    if (!joined_by(pipes, relay, client))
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
    // Only now may the relay start the program.
    input_stopped = 0;
    if (!transfer(pipes[PIPE_END], &go, sizeof go, true)) {
        restore_console();
        return report(EXIT_NOT_STARTED, RELAY_GONE);
    }
    // The program's handles that are pipes; a standard handle of quorvin's
    // that stands for its console is the pseudo console's, and its pipe
    // stays unused, as do the console's where there is none. Standard error
    // always: the relay's own lines come that way.
    for (int which = PIPE_ERROR; which >= PIPE_INPUT; --which) {
        const bool on_console = request.handles[which].kind == STANDARD_CONSOLE;
        streams[which].thread = nullptr;
        if (!(shared && on_console && which != PIPE_ERROR) &&
            !start_carrying(which, pipes[which])) {
            restore_console();
            return EXIT_NOT_STARTED;
        }
    }

    // The status comes once the program has ended; then no key and no more
    // input is passed on. Its output may still be on its way, and is all
    // passed on first.
    DWORD status = 0;
    const bool passed = transfer(pipes[PIPE_END], &status, sizeof status, false);
    if (shared)
        stop_typing();
    input_stopped = 1;
    if (passed && (go.flags & GO_COUNT_INPUT) != 0)
        give_back_input(pipes[PIPE_END]);
    const HANDLE output[] = {streams[PIPE_OUTPUT].thread, streams[PIPE_ERROR].thread,
                             shared ? showing() : nullptr};
    for (const HANDLE thread : output)
        if (thread != nullptr)
            WaitForMultipleObjects(1, &thread, FALSE, INFINITE);
    restore_console();
    CloseHandle(relay);
    if (!passed)
        return report(EXIT_NOT_STARTED, RELAY_GONE);
    return static_cast<int>(status);
}

void tell_relay(HANDLE end, unsigned word)
{
    transfer(end, &word, sizeof word, true);
}

// ---- The relay's side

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
            close_all(pipes);
            return error;
        }
    }
    // quorvin's word that it made sure of the relay, with the secret that
    // only the relay line and quorvin know.
    DWORD error = transfer(pipes[PIPE_END], &go, sizeof go, false) ? 0 : GetLastError();
    for (int i = 0; i < PIPE_ID_LENGTH; ++i)
        error = error == 0 && go.secret[i] != request.secret[i] ? ERROR_ACCESS_DENIED : error;
    if (error != 0)
        close_all(pipes);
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
    if (transfer(end, &status, sizeof status, true) && input != nullptr) {
        static char bytes[PIPE_BUFFER];
        DWORD unread = 0;
        for (DWORD count = 0; ReadFile(input, bytes, sizeof bytes, &count, nullptr) && count > 0;)
            unread += count;
        transfer(end, &unread, sizeof unread, true);
    }
    CloseHandle(end);
}
