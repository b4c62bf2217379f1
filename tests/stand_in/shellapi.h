// Stand-in for the shell's header on the host; see windows.h beside it.
#ifndef QUORVIN_STAND_IN_SHELLAPI_H
#define QUORVIN_STAND_IN_SHELLAPI_H

#include <windows.h>

enum {
    SE_ERR_FNF = 2,
    SE_ERR_PNF = 3,
    SE_ERR_ACCESSDENIED = 5,
    SE_ERR_OOM = 8,
    SE_ERR_SHARE = 26,
    SE_ERR_ASSOCINCOMPLETE = 27,
    SE_ERR_DDETIMEOUT = 28,
    SE_ERR_DDEFAIL = 29,
    SE_ERR_DDEBUSY = 30,
    SE_ERR_NOASSOC = 31,
    SE_ERR_DLLNOTFOUND = 32
};
enum { SEE_MASK_NOCLOSEPROCESS = 0x40, SEE_MASK_NOASYNC = 0x100, SEE_MASK_FLAG_NO_UI = 0x400 };

// The request of ShellExecuteExW, field for field as the platform documents
// it, so that a field the entry point leaves alone can be seen to be zero.
struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    unsigned long fMask;
    HWND hwnd;
    const wchar_t *lpVerb;
    const wchar_t *lpFile;
    const wchar_t *lpParameters;
    const wchar_t *lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    const wchar_t *lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};

// quorvin looks ShellExecuteExW up by name (see GetProcAddress).

#endif
