// The console entry point: the only code in quorvin that talks to the
// platform. It narrows the loader's DLL search, asks for the version, checks
// that the command line reached it unaltered, hands one request to the shell,
// says so if the shell could not carry it out, and ends.
#include "launch_request.h"
#include "quorvin_version.h"

#ifdef _WIN32
// mingw-w64's stdio.h reaches the standard streams through a small function
// of its own that it links into the program, data and all; msvcrt.dll's own
// array of them (_iob, which every Windows has) is enough, and keeps
// quorvin.exe a section smaller.
#define _STDSTREAM_DEFINED
#define stdin (&_iob[0])
#define stdout (&_iob[1])
#define stderr (&_iob[2])
#include <stdio.h>
#else
#include <stdio.h>
#endif
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

// Exit statuses. OK: the shell started the file (or help was asked for). Not
// started: the shell could not (no such file, no program for the verb,
// consent declined). Refused: quorvin turned its command line down and asked
// the shell nothing.
enum { EXIT_OK = 0, EXIT_NOT_STARTED = 1, EXIT_REFUSED = 2 };

static const char USAGE[] = "usage: quorvin file [argument ...]\n";
static const char HELP[] =
    "Starts file through the Windows shell with administrator rights (verb \"runas\";\n"
    "before Vista \"open\", with the caller's rights), passing the arguments after\n"
    "it joined by single blanks. Quotes around an argument are taken off and not\n"
    "put back: write \\\" inside quotes for a quote that the program must see.\n"
    "Exit status: 0 started; 1 the shell could not start it; 2 refused, nothing\n"
    "started.\n"
    "quorvin " QUORVIN_VERSION_TEXT "\n";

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
// counterpart: a full-width quote becomes a real one, a division slash a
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

// Why the shell did not start the file, from the value that ShellExecuteA
// returns (32 or less on failure) and the thread's last error after it.
static const char *shell_failure_reason(INT_PTR result, DWORD last_error)
{
    // The shell reports a declined consent prompt as access denied and
    // leaves the real cause in the last error.
    if (last_error == ERROR_CANCELLED)
        return "the request for administrator rights was declined";
    static const struct {
        INT_PTR result;
        const char *reason;
    } reasons[] = {
        {0, "the system is out of memory or resources"},
        {SE_ERR_FNF, "the file was not found"},
        {SE_ERR_PNF, "the path was not found"},
        {SE_ERR_ACCESSDENIED, "access was denied"},
        {SE_ERR_OOM, "there was not enough memory"},
        {ERROR_BAD_FORMAT, "the file is not a valid program"},
        {SE_ERR_SHARE, "a sharing violation occurred"},
        {SE_ERR_ASSOCINCOMPLETE, "the program associated with the file is not fully set up"},
        {SE_ERR_DDETIMEOUT, "the DDE request timed out"},
        {SE_ERR_DDEFAIL, "the DDE transaction failed"},
        {SE_ERR_DDEBUSY, "the DDE server was busy"},
        {SE_ERR_NOASSOC, "no program is associated with the file for this verb"},
        {SE_ERR_DLLNOTFOUND, "a DLL that it needs was not found"},
    };
    for (const auto &known : reasons)
        if (known.result == result)
            return known.reason;
    return nullptr;
}

static void report_shell_failure(const launch_request &request, INT_PTR result, DWORD last_error)
{
    fprintf(stderr, "quorvin: the shell did not start \"%s\" with the verb \"%s\": ", request.file,
            request.verb);
    const char *reason = shell_failure_reason(result, last_error);
    if (reason != nullptr)
        fprintf(stderr, "%s\n", reason);
    else
        fprintf(stderr, "error %ld\n", static_cast<long>(result));
}

int main(int argc, char **argv)
{
    keep_dll_search_to_the_system();

    if (asks_for_help(argc, argv)) {
        fputs(USAGE, stdout);
        fputs(HELP, stdout);
        return EXIT_OK;
    }

    // Only the low byte, the major version, decides the verb.
    const unsigned char major_version = GetVersion() & 0xFF;

    char line[PARAMETER_LINE_CAPACITY];
    const launch_request request = make_launch_request(argc, argv, major_version, line);

    if (request.file == nullptr) {
        fputs(USAGE, stderr);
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

    // Verbs that shell extensions carry out need COM on the calling thread.
    // Should it fail, the shell call is still worth making: most files need
    // no extension.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteA(
        nullptr, request.verb, request.file, request.parameters, nullptr, SW_SHOWNORMAL));
    const DWORD last_error = GetLastError();
    if (result <= 32) {
        report_shell_failure(request, result, last_error);
        return EXIT_NOT_STARTED;
    }
    return EXIT_OK;
}
