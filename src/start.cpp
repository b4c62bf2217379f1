// quorvin.exe's start-up, in place of the one that mingw-w64 links into a
// program. That one sets up thread-local storage callbacks, pseudo
// relocations, exception handlers and constructor lists; quorvin uses none
// of them, and they were most of the executable. What quorvin needs of a
// start-up is the argument vector, split by the system's C runtime
// (msvcrt.dll) exactly as the full start-up would have it, and an exit
// status that is main's return value. The C runtime sets up its own standard
// streams when it is loaded.
#include <windows.h>

// msvcrt.dll's splitting of the narrow command line into argc and argv, the
// call the full start-up makes. The last argument only carries the new-mode
// setting for malloc, which quorvin never calls.
struct msvcrt_startup_info {
    int new_mode;
};
extern "C" __declspec(dllimport) int __cdecl __getmainargs(int *argc, char ***argv,
                                                           char ***environment,
                                                           int expand_wildcards,
                                                           msvcrt_startup_info *info);
// Tells msvcrt.dll what kind of program this is; a console one has the
// runtime's error messages written to standard error instead of shown in a
// message box, which would hold up a script.
extern "C" __declspec(dllimport) void __cdecl __set_app_type(int type);
enum { CONSOLE_APP = 1 };
// main.cpp's main, compiled under this name for quorvin.exe (as for the host
// tests), since C++ lets no code call main itself. The name also keeps the
// compiler from calling the mingw-w64 constructor runner at main's start.
int quorvin_main(int argc, char **argv);

// Windows enters a 32-bit program with its stack aligned to 4 bytes only,
// while the compiler's code may assume 16.
#if defined(__i386__)
#define ALIGNS_THE_STACK __attribute__((force_align_arg_pointer))
#else
#define ALIGNS_THE_STACK
#endif

extern "C" void quorvin_start();

// Windows loads a program at a random address (ASLR) only when it carries a
// relocation table. All of quorvin's own code and data are reached relative
// to where they run, so the 64-bit build would need none and carry none:
// this one address, kept in the file, is its table's entry.
extern "C" __attribute__((used)) const void *const quorvin_relocated =
    reinterpret_cast<const void *>(&quorvin_start);

extern "C" ALIGNS_THE_STACK void quorvin_start()
{
    __set_app_type(CONSOLE_APP);
    int argc = 0;
    char **argv = nullptr;
    char **environment = nullptr;
    msvcrt_startup_info info = {0};
    // No wildcard expansion: * and ? must reach the started program as typed.
    // Without the memory for a vector, quorvin sees none, and refuses with
    // its usage line.
    if (__getmainargs(&argc, &argv, &environment, 0, &info) < 0 || argv == nullptr)
        argc = 0;
    // quorvin writes through no C runtime stream, so there is nothing for
    // the runtime's exit to flush.
    ExitProcess(static_cast<UINT>(quorvin_main(argc, argv)));
}
