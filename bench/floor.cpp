// The floor for quorvin's job: the same start-up, the same COM set-up and the
// same single shell call with fixed arguments, and nothing computed. quorvin
// is timed against this.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

int main(int, char **)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteA(nullptr, "runas", "echo_args.exe", " a b", nullptr, SW_SHOWNORMAL);
    return 0;
}
