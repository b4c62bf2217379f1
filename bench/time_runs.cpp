// Times paired runs of two command lines under Wine: each pair starts both
// programs once, in alternating order, and waits for each to exit.
//
// usage: time_runs PAIRS EXE_A COMMAND_A EXE_B COMMAND_B
// Prints one line per pair: the wall time of A and of B in microseconds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static double run_once(const char *exe, const char *command)
{
    char line[4096];
    if (strlen(command) >= sizeof line)
        return -1;
    strcpy(line, command);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(exe, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 /
           static_cast<double>(frequency.QuadPart);
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fputs("usage: time_runs PAIRS EXE_A COMMAND_A EXE_B COMMAND_B\n", stderr);
        return 2;
    }
    const int pairs = atoi(argv[1]);
    for (int i = 0; i < pairs; ++i) {
        double a, b;
        if (i % 2 == 0) {
            a = run_once(argv[2], argv[3]);
            Sleep(100);
            b = run_once(argv[4], argv[5]);
        } else {
            b = run_once(argv[4], argv[5]);
            Sleep(100);
            a = run_once(argv[2], argv[3]);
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
