// Times paired runs of two command lines under Wine: each pair starts both
// programs once, in alternating order, and waits for each to exit.
//
// usage: time_runs [--closed] [--both-closed] [--input FILE] PAIRS EXE_A COMMAND_A EXE_B
//                  COMMAND_B
// --closed starts A as a process that no other may open (an empty DACL), as
// a raised program of another account may not open its caller, and
// --both-closed B as well; --input gives both FILE as standard input, and
// NUL as standard output. Both share time_runs' console, if it has one.
// Prints one line per pair: the wall time of A and of B in microseconds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "../tests/wine/closed_process.h"

static double run_once(const char *exe, const char *command, bool closed, const char *input)
{
    char line[4096];
    if (strlen(command) >= sizeof line)
        return -1;
    strcpy(line, command);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    if (input != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = CreateFileA(input, GENERIC_READ, FILE_SHARE_READ, &inheritable,
                                        OPEN_EXISTING, 0, nullptr);
        startup.hStdOutput = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inheritable,
                                         OPEN_EXISTING, 0, nullptr);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION process;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const BOOL started = CreateProcessA(exe, line, closed ? closed_process() : nullptr, nullptr,
                                        input != nullptr, 0, nullptr, nullptr, &startup, &process);
    if (started)
        WaitForSingleObject(process.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    if (input != nullptr) {
        CloseHandle(startup.hStdInput);
        CloseHandle(startup.hStdOutput);
    }
    if (!started)
        return -1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 /
           static_cast<double>(frequency.QuadPart);
}

int main(int argc, char **argv)
{
    bool closed = false, both_closed = false;
    const char *input = nullptr;
    for (; argc > 1 && strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
        if (strcmp(argv[1], "--closed") == 0) {
            closed = true;
        } else if (strcmp(argv[1], "--both-closed") == 0) {
            closed = both_closed = true;
        } else if (strcmp(argv[1], "--input") == 0 && argc > 2) {
            input = argv[2];
            --argc;
            ++argv;
        }
    }
    if (argc != 6) {
        fputs("usage: time_runs [--closed] [--both-closed] [--input FILE] PAIRS EXE_A COMMAND_A "
              "EXE_B COMMAND_B\n",
              stderr);
        return 2;
    }
    const int pairs = atoi(argv[1]);
    for (int i = 0; i < pairs; ++i) {
        double a, b;
        if (i % 2 == 0) {
            a = run_once(argv[2], argv[3], closed, input);
            Sleep(100);
            b = run_once(argv[4], argv[5], both_closed, input);
        } else {
            b = run_once(argv[4], argv[5], both_closed, input);
            Sleep(100);
            a = run_once(argv[2], argv[3], closed, input);
        }
        // Let the programs they started finish before the next pair.
        Sleep(100);
        if (a < 0 || b < 0) {
            fputs("time_runs: a program did not start\n", stderr);
            return 1;
        }
        printf("%.0f %.0f\n", a, b);
        fflush(stdout);
    }
    return 0;
}
