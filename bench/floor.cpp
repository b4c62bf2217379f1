// The floor for quorvin's job: the same start-up, the same COM set-up and the
// same single shell request with fixed arguments, and nothing computed.
// quorvin is timed against this.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

int main(int, char **)
{
    SHELLEXECUTEINFOW execute = {};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"runas";
    execute.lpFile = L"echo_args.exe";
    execute.lpParameters = L" a b";
    execute.nShow = SW_SHOWNORMAL;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteExW(&execute);
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}
