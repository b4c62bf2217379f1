// Stand-in for the platform header on the host, declaring only what the
// entry point uses. The definitions in platform_calls.cpp record each call.
#ifndef QUORVIN_STAND_IN_WINDOWS_H
#define QUORVIN_STAND_IN_WINDOWS_H

typedef unsigned long DWORD;
typedef struct stand_in_window *HWND;
typedef struct stand_in_instance *HINSTANCE;

enum { SW_SHOWNORMAL = 1 };

DWORD GetVersion();

#endif
