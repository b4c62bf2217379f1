// The floor for quorvin's job: the same start-up, the same single shell call
// with fixed arguments, and nothing computed. quorvin is timed against this.
#include <windows.h>
#include <shellapi.h>

int main(int, char **)
{
    ShellExecuteA(nullptr, "runas", "echo_args.exe", " a b", nullptr, SW_SHOWNORMAL);
    return 0;
}
