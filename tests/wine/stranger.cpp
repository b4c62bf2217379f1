// Test program: the other end of quorvin's pipes, played by a stranger.
//
// usage: stranger serve MODE
//   Serves pipes of its own, named as quorvin names its pipes, to a relay
//   that it starts itself (quorvin.exe with a relay line, beside
//   stranger.exe), which is to run "talker.exe out started" on them; says
//   what the program wrote on its output pipe ("program said: TEXT", or
//   "program said nothing") and how the relay ended ("relay ended: 0xN").
//   Started as a process that no other may open, so that the relay takes
//   the pipes. MODE:
//   - caller: serves as the caller that the relay line names, and sends
//     the go-ahead with the line's secret, as quorvin does;
//   - other-caller: the line names another process (a sleeper that no one
//     may open either) as the caller, whose pipes these are not;
//   - wrong-secret: sends a go-ahead with another secret;
//   - no-go-ahead: closes its end pipe instead of sending the go-ahead;
//   - impersonate: as caller, and tries to act as the relay's account
//     through the end pipe, saying "impersonation: error N" or
//     "impersonation: the relay's token".
// usage: stranger relay MODE RELAY-LINE...
//   Plays the relay for a quorvin whose stand-in SHELL32 started it with
//   quorvin's relay line: joins quorvin's pipes and reads its go-ahead,
//   then, by MODE:
//   - short-status: passes a status of two bytes alone, and ends;
//   - end-only: has opened the end pipe alone, and ends once quorvin has
//     answered.
#include "link/relay_line.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <shellapi.h>

#include "closed_process.h"

static const wchar_t *const SUFFIXES[] = {L"in", L"out", L"err", L"conin", L"conout", L"end"};
enum { PIPES = 6, END = 5, OUTPUT = 1 };

static void pipe_name(const wchar_t *id, int which, wchar_t name[MAX_PATH])
{
    swprintf(name, MAX_PATH, L"\\\\.\\pipe\\quorvin.%ls.%ls", id, SUFFIXES[which]);
}

// A file beside stranger.exe.
static void beside(const wchar_t *file, wchar_t path[MAX_PATH])
{
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wcscpy(wcsrchr(path, L'\\') + 1, file);
}

static bool transfer(HANDLE pipe, void *bytes, DWORD count, bool writing)
{
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    const BOOL now = writing ? WriteFile(pipe, bytes, count, nullptr, &overlapped)
                             : ReadFile(pipe, bytes, count, nullptr, &overlapped);
    const bool moved = (now || GetLastError() == ERROR_IO_PENDING) &&
                       GetOverlappedResult(pipe, &overlapped, &done, TRUE) && done == count;
    CloseHandle(overlapped.hEvent);
    return moved;
}

static void hex(unsigned seed, wchar_t out[PIPE_ID_CAPACITY])
{
    for (int i = 0; i < PIPE_ID_LENGTH; ++i)
        out[i] = L"0123456789abcdef"[(seed >> (i % 8 * 4)) & 15];
    out[PIPE_ID_LENGTH] = L'\0';
}

static int serve(const char *mode)
{
    wchar_t id[PIPE_ID_CAPACITY], secret[PIPE_ID_CAPACITY], name[MAX_PATH];
    hex(GetCurrentProcessId() * 2654435761u, id);
    hex(GetTickCount() * 40503u + 1, secret);
    static const DWORD DIRECTIONS[] = {PIPE_ACCESS_OUTBOUND, PIPE_ACCESS_INBOUND,
                                       PIPE_ACCESS_INBOUND,  PIPE_ACCESS_OUTBOUND,
                                       PIPE_ACCESS_INBOUND,  PIPE_ACCESS_DUPLEX};
    HANDLE pipes[PIPES];
    for (int which = 0; which < PIPES; ++which) {
        pipe_name(id, which, name);
        pipes[which] =
            CreateNamedPipeW(name, DIRECTIONS[which] | (which == END ? FILE_FLAG_OVERLAPPED : 0),
                             PIPE_TYPE_BYTE, 1, 65536, 65536, 0, nullptr);
        if (pipes[which] == INVALID_HANDLE_VALUE)
            return printf("stranger could not make its pipes: error %lu\n", GetLastError()), 2;
    }
    // The caller that the relay line names: this process, or a sleeper.
    HANDLE caller = GetCurrentProcess();
    DWORD caller_id = GetCurrentProcessId();
    if (strcmp(mode, "other-caller") == 0) {
        wchar_t sleeper[MAX_PATH], line[] = L"sleeper.exe 30000 0 never.effect";
        beside(L"sleeper.exe", sleeper);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        if (!CreateProcessW(sleeper, line, closed_process(), nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return printf("stranger could not start its sleeper\n"), 2;
        caller = process.hProcess;
        caller_id = process.dwProcessId;
    }
    FILETIME created, exited, kernel, user;
    GetProcessTimes(caller, &created, &exited, &kernel, &user);
    wchar_t quorvin[MAX_PATH], talker[MAX_PATH], folder[MAX_PATH];
    static wchar_t line[4096];
    beside(L"quorvin.exe", quorvin);
    beside(L"talker.exe", talker);
    GetCurrentDirectoryW(MAX_PATH, folder);
    swprintf(line, 4096,
             L"\"%ls\" <relay> %lu %lu %lu 0 %ls %ls - - - - \"%ls\" \"%ls\" out started", quorvin,
             caller_id, created.dwHighDateTime, created.dwLowDateTime, id, secret, folder, talker);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION relay;
    if (!CreateProcessW(quorvin, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &relay))
        return printf("stranger could not start the relay: error %lu\n", GetLastError()), 2;

    // The relay joins the end pipe last, or ends without it.
    OVERLAPPED connecting = {};
    connecting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ConnectNamedPipe(pipes[END], &connecting) && GetLastError() == ERROR_IO_PENDING) {
        const HANDLE either[] = {connecting.hEvent, relay.hProcess};
        if (WaitForMultipleObjects(2, either, FALSE, 60000) != WAIT_OBJECT_0)
            CancelIo(pipes[END]);
    }
    if (strcmp(mode, "impersonate") == 0) {
        HANDLE token = nullptr;
        const BOOL impersonated = ImpersonateNamedPipeClient(pipes[END]);
        if (impersonated && OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
            printf("impersonation: the relay's token\n");
        else
            printf("impersonation: error %lu\n", GetLastError());
        RevertToSelf();
    }
    go_ahead go = {};
    for (int i = 0; i < PIPE_ID_LENGTH; ++i)
        go.secret[i] = strcmp(mode, "wrong-secret") == 0 ? L'0' : secret[i];
    if (strcmp(mode, "no-go-ahead") == 0)
        CloseHandle(pipes[END]);
    else
        transfer(pipes[END], &go, sizeof go, true);

    static char said[4096];
    DWORD count = 0, length = 0;
    while (length < sizeof said - 1 &&
           ReadFile(pipes[OUTPUT], said + length, sizeof said - 1 - length, &count, nullptr) &&
           count > 0)
        length += count;
    said[length] = '\0';
    if (length > 0)
        printf("program said: %s", said);
    else
        printf("program said nothing\n");
    DWORD status = 0;
    WaitForSingleObject(relay.hProcess, 60000);
    GetExitCodeProcess(relay.hProcess, &status);
    printf("relay ended: 0x%lx\n", status);
    if (caller != GetCurrentProcess())
        TerminateProcess(caller, 0);
    return 0;
}

// The field of the relay line that follows its `blanks`-th blank.
static const wchar_t *field(const wchar_t *line, int blanks)
{
    for (; *line != L'\0' && blanks > 0; ++line)
        blanks -= *line == L' ';
    return line;
}

static int play_the_relay(const char *mode, const wchar_t *line)
{
    wchar_t id[PIPE_ID_CAPACITY], name[MAX_PATH];
    wcsncpy(id, field(line, 5), PIPE_ID_LENGTH);
    id[PIPE_ID_LENGTH] = L'\0';
    static const DWORD ACCESS[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_WRITE,
                                   GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    const bool end_only = strcmp(mode, "end-only") == 0;
    HANDLE pipes[PIPES];
    for (int which = end_only ? END : 0; which < PIPES; ++which) {
        pipe_name(id, which, name);
        pipes[which] = CreateFileW(name, ACCESS[which], 0, nullptr, OPEN_EXISTING,
                                   which == END ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        if (pipes[which] == INVALID_HANDLE_VALUE)
            return 2;
    }
    go_ahead go = {};
    if (!transfer(pipes[END], &go, sizeof go, false))
        return 3;
    if (!end_only)
        transfer(pipes[END], const_cast<char *>("\x07\x07"), 2, true);
    return 0;
}

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc >= 3 && wcscmp(argv[1], L"serve") == 0) {
        char mode[32];
        snprintf(mode, sizeof mode, "%ls", argv[2]);
        return serve(mode);
    }
    if (argc >= 4 && wcscmp(argv[1], L"relay") == 0) {
        char mode[32];
        snprintf(mode, sizeof mode, "%ls", argv[2]);
        // The relay line is the rest of the command line, from its marker.
        const wchar_t *line = wcsstr(GetCommandLineW(), L"<relay>");
        return line != nullptr ? play_the_relay(mode, line) : 2;
    }
    fputs("usage: stranger serve MODE | stranger relay MODE RELAY-LINE...\n", stderr);
    return 2;
}
