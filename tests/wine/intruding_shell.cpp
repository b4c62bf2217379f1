// A stand-in SHELL32 for the Wine tests: a process that is not the relay
// gets to quorvin's pipes first. Asked for the relay, it opens the four
// pipes that the relay line names itself (Wine does not hold their DACL
// against it), then starts another program and hands that back as the
// relay: the clients of the pipes are not the process that the "shell"
// started. Wine loads it for quorvin.exe alone (see harness.py).
#include <windows.h>

#include <shellapi.h>
#include <wchar.h>

static HANDLE opened[4];

// Lets the pipes go after a while, so that a quorvin that took the intruder
// for its relay ends instead of waiting for it forever.
static DWORD WINAPI let_go(void *)
{
    Sleep(3000);
    for (HANDLE pipe : opened)
        CloseHandle(pipe);
    return 0;
}

extern "C" BOOL WINAPI intruding(SHELLEXECUTEINFOW *request)
{
    // "<relay> PID CREATED_HIGH CREATED_LOW EVENT PIPES ...": the pipes' id
    // follows the fifth blank.
    const wchar_t *id = request->lpParameters;
    for (int blanks = 0; id != nullptr && *id != L'\0' && blanks < 5; ++id)
        blanks += *id == L' ';
    static const wchar_t *const SUFFIXES[] = {L"in", L"out", L"err", L"end"};
    static const DWORD ACCESS[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_WRITE,
                                   GENERIC_READ | GENERIC_WRITE};
    for (int which = 0; id != nullptr && which < 4; ++which) {
        wchar_t name[MAX_PATH];
        swprintf(name, MAX_PATH, L"\\\\.\\pipe\\quorvin.%.32ls.%ls", id, SUFFIXES[which]);
        opened[which] = CreateFileW(name, ACCESS[which], 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    CloseHandle(CreateThread(nullptr, 0, let_go, nullptr, 0, nullptr));
    static wchar_t command[] = L"cmd.exe /c exit 9";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(L"C:\\windows\\system32\\cmd.exe", command, nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        return FALSE;
    CloseHandle(process.hThread);
    request->hProcess = process.hProcess;
    request->hInstApp = reinterpret_cast<HINSTANCE>(42);
    return TRUE;
}
