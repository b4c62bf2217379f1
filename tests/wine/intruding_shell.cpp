// A stand-in SHELL32 for the Wine tests: asked for quorvin's relay, it lets
// something else than the relay at quorvin's pipes first, by the mode that
// the environment variable QUORVIN_INTRUSION names (Wine loads it for
// quorvin.exe alone, see harness.py):
// - intruder (or none): opens the pipes that the relay line names itself
//   (Wine does not hold their DACL against it), then starts another
//   program and hands that back as the relay: the clients of the pipes are
//   not the process that the "shell" started;
// - take-a-pipe: opens the relay line's input pipe, then starts the real
//   relay, which finds that pipe taken;
// - second-instance: makes a second instance of the input pipe, if it can,
//   says what became of that on quorvin's standard error, and starts the
//   real relay;
// - short-status, end-only: starts stranger.exe (tests/wine/stranger.cpp)
//   to play the relay in that mode; for end-only it hands back a handle to
//   it that does not tell its process id;
// - own-environment: starts the real relay with an environment of its own,
//   as Windows' shell does (see own_environment).
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

static HANDLE opened[6];

// Lets the pipes go after a while, so that a quorvin that took the intruder
// for its relay ends instead of waiting for it forever.
static DWORD WINAPI let_go(void *)
{
    Sleep(3000);
    for (HANDLE pipe : opened)
        CloseHandle(pipe);
    return 0;
}

static BOOL start(const wchar_t *program, wchar_t *command, HANDLE *process,
                  wchar_t *environment = nullptr)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    if (!CreateProcessW(program, command, nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | (environment ? CREATE_UNICODE_ENVIRONMENT : 0),
                        environment, nullptr, &startup, &started))
        return FALSE;
    CloseHandle(started.hThread);
    *process = started.hProcess;
    return TRUE;
}

// The environment that Windows' shell gives a raised program: one built
// for its account, never its caller's (under Wine a program inherits its
// caller's). Here the caller's but for the variables whose names start
// with QUORVIN_CALLER_, and with QUORVIN_SHELL=1.
static wchar_t *own_environment()
{
    static wchar_t block[1 << 20];
    size_t length = 0;
    for (const wchar_t *at = GetEnvironmentStringsW(); *at != L'\0'; at += wcslen(at) + 1)
        if (wcsncmp(at, L"QUORVIN_CALLER_", 15) != 0 &&
            length + wcslen(at) + 1 < sizeof block / sizeof *block - 32) {
            wcscpy(block + length, at);
            length += wcslen(at) + 1;
        }
    wcscpy(block + length, L"QUORVIN_SHELL=1");
    block[length + 16] = L'\0';
    return block;
}

extern "C" BOOL WINAPI intruding(SHELLEXECUTEINFOW *request)
{
    char mode[32] = "intruder";
    GetEnvironmentVariableA("QUORVIN_INTRUSION", mode, sizeof mode);
    // "<relay> PID CREATED_HIGH CREATED_LOW EVENT PIPES SECRET ...": the
    // pipes' id follows the fifth blank.
    const wchar_t *id = request->lpParameters;
    for (int blanks = 0; id != nullptr && *id != L'\0' && blanks < 5; ++id)
        blanks += *id == L' ';
    static const wchar_t *const SUFFIXES[] = {L"in", L"out", L"err", L"conin", L"conout", L"end"};
    static const DWORD ACCESS[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_WRITE,
                                   GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    wchar_t name[MAX_PATH];
    const int count = strcmp(mode, "intruder") == 0 ? 6 : strcmp(mode, "take-a-pipe") == 0 ? 1 : 0;
    for (int which = 0; id != nullptr && which < count; ++which) {
        swprintf(name, MAX_PATH, L"\\\\.\\pipe\\quorvin.%.32ls.%ls", id, SUFFIXES[which]);
        opened[which] = CreateFileW(name, ACCESS[which], 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    CloseHandle(CreateThread(nullptr, 0, let_go, nullptr, 0, nullptr));
    if (strcmp(mode, "second-instance") == 0 && id != nullptr) {
        swprintf(name, MAX_PATH, L"\\\\.\\pipe\\quorvin.%.32ls.in", id);
        const HANDLE second = CreateNamedPipeW(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE,
                                               PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
        char said[64];
        DWORD written = 0;
        const int length =
            second == INVALID_HANDLE_VALUE
                ? snprintf(said, sizeof said, "second instance: error %lu\n", GetLastError())
                : snprintf(said, sizeof said, "second instance made\n");
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), said, static_cast<DWORD>(length), &written,
                  nullptr);
    }

    static wchar_t command[8192], program[MAX_PATH];
    HANDLE process = nullptr;
    BOOL started = FALSE;
    if (strcmp(mode, "intruder") == 0) {
        wcscpy(command, L"cmd.exe /c exit 9");
        started = start(L"C:\\windows\\system32\\cmd.exe", command, &process);
    } else if (strcmp(mode, "short-status") == 0 || strcmp(mode, "end-only") == 0) {
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        wcscpy(wcsrchr(program, L'\\') + 1, L"stranger.exe");
        swprintf(command, 8192, L"stranger.exe relay %hs %ls", mode, request->lpParameters);
        started = start(program, command, &process);
        HANDLE untold = nullptr;
        if (started && strcmp(mode, "end-only") == 0 &&
            DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &untold, SYNCHRONIZE,
                            FALSE, 0)) {
            CloseHandle(process);
            process = untold;
        }
    } else {
        swprintf(command, 8192, L"\"%ls\" %ls", request->lpFile, request->lpParameters);
        started = start(request->lpFile, command, &process,
                        strcmp(mode, "own-environment") == 0 ? own_environment() : nullptr);
    }
    if (!started)
        return FALSE;
    request->hProcess = process;
    request->hInstApp = reinterpret_cast<HINSTANCE>(42);
    return TRUE;
}
