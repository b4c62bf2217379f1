// Stand-in for the platform header on the host, declaring only what the
// entry point uses. The definitions in platform_calls.cpp record each call.
#ifndef QUORVIN_STAND_IN_WINDOWS_H
#define QUORVIN_STAND_IN_WINDOWS_H

#define WINAPI

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef void *HANDLE;
typedef struct stand_in_window *HWND;
typedef struct stand_in_instance *HINSTANCE;
typedef struct stand_in_module *HMODULE;
typedef struct stand_in_key *HKEY;
typedef long long INT_PTR;
typedef long long(WINAPI *FARPROC)();

enum { FALSE = 0, TRUE = 1 };
enum { SW_SHOWNORMAL = 1 };
enum { CP_UTF8 = 65001, WC_ERR_INVALID_CHARS = 0x80, WC_NO_BEST_FIT_CHARS = 0x400 };
enum { LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800 };
enum { ERROR_BAD_FORMAT = 11, ERROR_CANCELLED = 1223 };
const DWORD INFINITE = 0xFFFFFFFF;
const DWORD WAIT_OBJECT_0 = 0;

HMODULE GetModuleHandleA(const char *name);
FARPROC GetProcAddress(HMODULE module, const char *name);
DWORD GetVersion();
DWORD GetLastError();
UINT GetACP();
char *GetCommandLineA();
wchar_t *GetCommandLineW();
int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t *text, int length, char *out,
                        int out_size, const char *default_char, BOOL *used_default);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, DWORD *status);
BOOL CloseHandle(HANDLE handle);

#endif
