#include "caller/pipes.h"
#include "platform.h"

#include <ntsecapi.h> // RtlGenRandom

// What each pipe carries, as quorvin serves it.
static const DWORD DIRECTIONS[PIPES] = {PIPE_ACCESS_OUTBOUND, PIPE_ACCESS_INBOUND,
                                        PIPE_ACCESS_INBOUND,  PIPE_ACCESS_OUTBOUND,
                                        PIPE_ACCESS_INBOUND,  PIPE_ACCESS_DUPLEX};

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
            close_pipes(pipes);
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
        close_pipes(pipes);
    return joined;
}

typedef BOOL(WINAPI *pipe_end_function)(HANDLE pipe, ULONG *process_id);
typedef DWORD(WINAPI *process_id_function)(HANDLE process);

bool served_to(HANDLE pipes[PIPES], HANDLE relay, ULONG &client)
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

bool carry_streams(HANDLE pipes[PIPES], const relay_request &request, bool on_console)
{
    input_stopped = 0;
    // The program's handles that are pipes; a standard handle of quorvin's
    // that stands for its console is the pseudo console's, and its pipe
    // stays unused, as do the console's where there is none. Standard error
    // always: the relay's own lines come that way.
    for (int which = PIPE_ERROR; which >= PIPE_INPUT; --which) {
        const bool console = request.handles[which].kind == STANDARD_CONSOLE;
        streams[which].thread = nullptr;
        if (!(on_console && console && which != PIPE_ERROR) && !start_carrying(which, pipes[which]))
            return false;
    }
    return true;
}

void stop_input()
{
    input_stopped = 1;
}

// Moves quorvin's standard input, a file, back to where the program stopped
// reading: before what quorvin read of it and did not pass on, and what the
// relay found unread in the pipe. The next reader of the file (a batch
// file's next line, say) reads on from there.
void give_back_input(HANDLE end)
{
    stream &s = streams[PIPE_INPUT];
    WaitForMultipleObjects(1, &s.thread, FALSE, INFINITE);
    DWORD unread = 0;
    if (!receive_message(end, &unread, sizeof unread))
        return;
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(s.held) - unread;
    SetFilePointerEx(s.handle, back, nullptr, FILE_CURRENT);
}

void wait_for_output()
{
    const HANDLE output[] = {streams[PIPE_OUTPUT].thread, streams[PIPE_ERROR].thread};
    for (const HANDLE thread : output)
        if (thread != nullptr)
            WaitForMultipleObjects(1, &thread, FALSE, INFINITE);
}
