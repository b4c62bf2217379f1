// Test program: runs a command as a process that no other process may open,
// in the same console and with the same standard handles, and ends with its
// exit status; as a raised program of another account may not open its
// caller under Windows, Wine refuses OpenProcess on such a process.
//
// usage: closed PROGRAM [ARGUMENTS ...]    (the rest of the line as it stands)
// A program that cannot be started is said on standard error, with status 2.
#include <windows.h>

#include "closed_process.h"

int main()
{
    // Past closed.exe's own name, as the C runtime ends it.
    wchar_t *rest = GetCommandLineW();
    for (bool quoted = false; *rest != L'\0' && (quoted || (*rest != L' ' && *rest != L'\t'));
         ++rest)
        quoted = *rest == L'"' ? !quoted : quoted;
    while (*rest == L' ' || *rest == L'\t')
        ++rest;
    SECURITY_ATTRIBUTES *const closed = closed_process();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (closed == nullptr || *rest == L'\0' ||
        !CreateProcessW(nullptr, rest, closed, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        // Said, so that a start that Wine lost is told from a failure.
        char line[64];
        DWORD written = 0;
        const int length =
            wsprintfA(line, "closed: could not start: error %lu\r\n", GetLastError());
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written,
                  nullptr);
        return 2;
    }
    // Ctrl+C and Ctrl+Break are the started program's to act on.
    SetConsoleCtrlHandler(nullptr, TRUE);
    DWORD status = 2;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
