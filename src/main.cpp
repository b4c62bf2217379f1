// The console entry point: the only code in quorvin that talks to the
// platform. It narrows the loader's DLL search, asks for the version, checks
// that the command line reached it unaltered, hands one request to the shell
// and ends.
#include "launch_request.h"

#include <stdio.h>
#include <windows.h>
#include <shellapi.h>

// Exit statuses. Launched means the request reached the shell; refused means
// that quorvin turned its command line down and started nothing.
enum { EXIT_LAUNCHED = 0, EXIT_REFUSED = 2 };

// The C runtime would otherwise be free to expand * and ? against the working
// folder, and the started program must get the arguments exactly as typed.
extern "C" {
int _dowildcard = 0;
}

typedef BOOL(WINAPI *set_default_dll_directories_function)(DWORD flags);
typedef BOOL(WINAPI *set_dll_directory_function)(const char *path);

// A function of KERNEL32 that older Windows may lack, looked up by name so
// that the executable still loads there.
static FARPROC kernel32_function(const char *name)
{
    const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    return kernel32 != nullptr ? GetProcAddress(kernel32, name) : nullptr;
}

// The shell loads further DLLs while it works on the request, and the loader
// would look for them in quorvin's own folder (a downloads folder, say) and
// in the current one. Code found there would run inside the very process
// that asks for administrator rights, so DLLs come from the system folder
// only where Windows lets us say so (8 on, Vista and 7 with the loader
// update); elsewhere at least the current folder leaves the search (XP SP1
// on). Casting through void (*)() tells the compiler that the change of
// function type is meant.
static void keep_dll_search_to_the_system()
{
    const set_default_dll_directories_function set_default_dll_directories =
        reinterpret_cast<set_default_dll_directories_function>(
            reinterpret_cast<void (*)()>(kernel32_function("SetDefaultDllDirectories")));
    if (set_default_dll_directories != nullptr &&
        set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    const set_dll_directory_function set_dll_directory =
        reinterpret_cast<set_dll_directory_function>(
            reinterpret_cast<void (*)()>(kernel32_function("SetDllDirectoryA")));
    if (set_dll_directory != nullptr)
        set_dll_directory("");
}

// Windows hands a narrow program its command line converted from the Unicode
// one, and puts a look-alike or '?' where the ANSI code page has no exact
// counterpart: a full-width quote becomes a real one, a fraction slash a
// switch's '/'. A command raised from such a line is not the one the caller
// gave, so every character after the program's own name (whose folder may be
// spelled any way) must come through exactly. A UTF-8 code page represents
// everything, and the conversion takes no used-default flag there.
static bool command_line_fits_code_page(UINT code_page)
{
    if (code_page == CP_UTF8)
        return true;
    const wchar_t *arguments = skip_program_name(GetCommandLineW());
    BOOL used_default = FALSE;
    const int needed = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, arguments, -1, nullptr,
                                           0, nullptr, &used_default);
    return needed > 0 && !used_default;
}

int main(int argc, char **argv)
{
    keep_dll_search_to_the_system();

    // Only the low byte, the major version, decides the verb.
    const unsigned char major_version = GetVersion() & 0xFF;

    char line[PARAMETER_LINE_CAPACITY];
    const launch_request request = make_launch_request(argc, argv, major_version, line);

    if (request.file == nullptr) {
        fputs("usage: quorvin file [argument ...]\n", stderr);
        return EXIT_REFUSED;
    }
    if (request.parameters_length > PARAMETER_LINE_MAX_LENGTH) {
        fprintf(stderr,
                "quorvin: the arguments need a parameter line of %lu "
                "characters; the limit is %d\n",
                static_cast<unsigned long>(request.parameters_length),
                static_cast<int>(PARAMETER_LINE_MAX_LENGTH));
        return EXIT_REFUSED;
    }
    const UINT code_page = GetACP();
    if (!command_line_fits_code_page(code_page)) {
        fprintf(stderr,
                "quorvin: the command line holds characters that code page %u cannot "
                "represent exactly; nothing was started\n",
                code_page);
        return EXIT_REFUSED;
    }

    ShellExecuteA(nullptr, request.verb, request.file, request.parameters, nullptr, SW_SHOWNORMAL);
    return EXIT_LAUNCHED;
}
