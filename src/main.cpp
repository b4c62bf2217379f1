// The console entry point: the only code in quorvin that talks to the
// platform. It narrows the loader's DLL search, asks for the version, checks
// that the command line reached it unaltered, hands one request to the shell,
// says so if the shell could not carry it out, and ends, or, asked to, waits
// for the started program and ends with its exit status.
#include "launch_request.h"
#include "quorvin_version.h"

#ifdef _WIN32
// mingw-w64's stdio.h reaches the standard streams through a function of its
// own (__acrt_iob_func) that it links into the program, data and all. What
// it wraps is msvcrt.dll's array of the three streams, which the headers
// spell _iob: on 32-bit Windows that is the array that msvcrt.dll exports
// under that name, on 64-bit Windows a call of msvcrt.dll's __iob_func, which
// returns it. Both are in every msvcrt.dll, XP's included, and taking them
// directly keeps quorvin.exe a section smaller.
#define _STDSTREAM_DEFINED
#define stdin (&_iob[0])
#define stdout (&_iob[1])
#define stderr (&_iob[2])
#endif
#include <stdio.h>
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

// Exit statuses. OK: the shell started the file (or help was asked for). Not
// started: the shell could not (no such file, no program for the verb,
// consent declined), or, with /wait, how the program ended is unknown.
// Refused: quorvin turned its command line down and asked the shell nothing.
// With /wait, a started program's own exit status takes the place of OK.
enum { EXIT_OK = 0, EXIT_NOT_STARTED = 1, EXIT_REFUSED = 2 };

static const char USAGE[] = "usage: quorvin [/wait] file [argument ...]\n";
static const char HELP[] =
    "Starts file through the Windows shell with administrator rights (verb \"runas\";\n"
    "before Vista \"open\", with the caller's rights), passing the arguments after\n"
    "it joined by single blanks, in at most 1023 bytes. Quotes around an argument\n"
    "are taken off and not put back: write \\\" inside quotes for a quote that the\n"
    "program must see. /wait waits for the program to end.\n"
    "Exit status: 0 started; 1 the shell could not start it; 2 refused, nothing\n"
    "started; with /wait, the program's own status (quorvin's 1 and 2 come with a\n"
    "message).\n"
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
// one, and puts a look-alike or '?' where the code page has no exact
// counterpart: a full-width quote becomes a real one, a division slash a
// switch's '/'. A command raised from such a line is not the one the caller
// gave, so every character after the program's own name (whose folder may
// be spelled any way) must convert exactly. UTF-8 spells every character but
// a lone surrogate, which its conversion then refuses.
// The runtime splits the narrow line, though, and a look-alike quote or
// blank in the program's own folder can move where the narrow name ends, and
// with it every argument. So the narrow text after the narrow name must also
// be exactly the conversion of the Unicode text after the Unicode name.
enum command_line_state { COMMAND_LINE_INTACT, COMMAND_LINE_UNSPELLABLE, COMMAND_LINE_ALTERED };

// Wide characters converted at a time: a piece of them fits the buffer in
// any code page (UTF-8 takes at most three bytes for each, a double-byte code
// page two). Each character converts on its own in the code pages programs
// run in, so the pieces compare as the whole would.
enum { CONVERTED_PIECE = 256 };

static command_line_state examine_command_line(UINT code_page)
{
    const wchar_t *wide = skip_program_name(GetCommandLineW());
    const char *narrow = skip_program_name(GetCommandLineA());
    const bool utf8 = code_page == CP_UTF8;
    bool altered = false;
    while (*wide != L'\0') {
        int count = 0;
        while (count < CONVERTED_PIECE && wide[count] != L'\0')
            ++count;
        // A surrogate pair stays in one piece.
        if (count == CONVERTED_PIECE && wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF)
            --count;
        char piece[CONVERTED_PIECE * 3];
        BOOL used_default = FALSE;
        const int length = WideCharToMultiByte(
            code_page, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, count, piece,
            sizeof piece, nullptr, utf8 ? nullptr : &used_default);
        if (length <= 0 || used_default)
            return COMMAND_LINE_UNSPELLABLE;
        // No character but U+0000 converts to a NUL byte, so a match never
        // steps past the end of the narrow line.
        for (int i = 0; i < length && !altered; ++i) {
            if (*narrow == piece[i])
                ++narrow;
            else
                altered = true;
        }
        wide += count;
    }
    return altered || *narrow != '\0' ? COMMAND_LINE_ALTERED : COMMAND_LINE_INTACT;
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

// With /wait: one request that hands back the started process, then its end.
static int launch_and_wait(const launch_request &request)
{
    SHELLEXECUTEINFOA execute = {};
    execute.cbSize = sizeof execute;
    // quorvin may end right after the call, so the shell must have finished
    // the request before it returns; a failure is reported here, not in a
    // message box that would hold up a script.
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    execute.lpVerb = request.verb;
    execute.lpFile = request.file;
    execute.lpParameters = request.parameters;
    execute.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&execute)) {
        report_shell_failure(request, reinterpret_cast<INT_PTR>(execute.hInstApp), GetLastError());
        return EXIT_NOT_STARTED;
    }
    // The shell may hand a file to a program that is already running (by
    // DDE, say), and then there is no process of its own to wait for.
    if (execute.hProcess == nullptr) {
        fprintf(stderr, "quorvin: the shell started \"%s\" but gave no process to wait for\n",
                request.file);
        return EXIT_OK;
    }
    DWORD status = 0;
    const bool ended = WaitForSingleObject(execute.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(execute.hProcess, &status);
    const DWORD error = GetLastError();
    CloseHandle(execute.hProcess);
    if (!ended) {
        fprintf(stderr, "quorvin: could not learn how \"%s\" ended: error %lu\n", request.file,
                static_cast<unsigned long>(error));
        return EXIT_NOT_STARTED;
    }
    // Every 32-bit value, 0xC0000005 for a crash included, goes on as it is.
    return static_cast<int>(status);
}

int main(int argc, char **argv)
{
    keep_dll_search_to_the_system();

    if (asks_for_help(argc, argv)) {
        fputs(USAGE, stdout);
        fputs(HELP, stdout);
        return EXIT_OK;
    }
    // After /wait the command line reads as it does without it.
    const bool wait = asks_to_wait(argc, argv);
    if (wait) {
        --argc;
        ++argv;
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
                "quorvin: the arguments need a parameter line of %lu bytes; the limit is %d\n",
                static_cast<unsigned long>(request.parameters_length),
                static_cast<int>(PARAMETER_LINE_MAX_LENGTH));
        return EXIT_REFUSED;
    }
    const UINT code_page = GetACP();
    const command_line_state state = examine_command_line(code_page);
    if (state == COMMAND_LINE_UNSPELLABLE) {
        fprintf(stderr,
                "quorvin: the command line holds characters that code page %u cannot "
                "represent exactly; nothing was started\n",
                code_page);
        return EXIT_REFUSED;
    }
    if (state == COMMAND_LINE_ALTERED) {
        fprintf(stderr,
                "quorvin: the command line does not reach quorvin unaltered (code page %u "
                "changes its own path); nothing was started\n",
                code_page);
        return EXIT_REFUSED;
    }

    // Verbs that shell extensions carry out need COM on the calling thread.
    // Should it fail, the shell call is still worth making: most files need
    // no extension.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (wait)
        return launch_and_wait(request);
    const INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteA(
        nullptr, request.verb, request.file, request.parameters, nullptr, SW_SHOWNORMAL));
    const DWORD last_error = GetLastError();
    if (result <= 32) {
        report_shell_failure(request, result, last_error);
        return EXIT_NOT_STARTED;
    }
    return EXIT_OK;
}
