// Test program for quorvin's /wait: it sleeps, leaves a file beside itself
// to show that it got that far, and ends with the exit status it is given.
//
// usage: sleeper MILLISECONDS STATUS EFFECT
// STATUS is any 32-bit value (3221225477 stands for a crash); EFFECT is the
// name of the file to create in sleeper.exe's own folder.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    Sleep(static_cast<DWORD>(strtoul(argv[1], nullptr, 10)));
    char effect[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, effect, MAX_PATH);
    char *folder_end = strrchr(effect, '\\');
    if (length == 0 || length >= MAX_PATH || folder_end == nullptr)
        return 2;
    snprintf(folder_end, static_cast<size_t>(effect + MAX_PATH - folder_end), "\\%s", argv[3]);
    FILE *file = fopen(effect, "wb");
    if (file == nullptr)
        return 2;
    fclose(file);
    // ExitProcess rather than a return, which the runtime could change on
    // the way; a crash's status is given as the number Windows uses for it.
    ExitProcess(static_cast<UINT>(strtoul(argv[2], nullptr, 10)));
}
