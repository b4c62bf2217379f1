// A stand-in SHELL32 for the Wine tests: it declines every request as the
// shell does when the consent prompt is answered no: FALSE, hInstApp
// SE_ERR_ACCESSDENIED and the last error ERROR_CANCELLED. Wine loads it for
// quorvin.exe alone, in place of its own (see harness.py).
#include <windows.h>

#include <shellapi.h>

extern "C" BOOL WINAPI declined(SHELLEXECUTEINFOW *request)
{
    request->hInstApp = reinterpret_cast<HINSTANCE>(SE_ERR_ACCESSDENIED);
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}
