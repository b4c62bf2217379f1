// Stand-in for the shell's header on the host; see windows.h beside it.
#ifndef QUORVIN_STAND_IN_SHELLAPI_H
#define QUORVIN_STAND_IN_SHELLAPI_H

#include <windows.h>

HINSTANCE ShellExecuteA(HWND owner, const char *verb, const char *file, const char *parameters,
                        const char *directory, int show);

#endif
