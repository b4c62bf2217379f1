// The console entry point, and the one path that every run of quorvin
// takes: the DLL search narrowed, the command line read and checked, then
// one request to the shell, or, with /inline, the relay (src/relay/).
#include "command_line.h"
#include "launch_request.h"
#include "platform.h"
#include "relay/relay.h"
#include "quorvin_version.h"

// The usage line, then the rest of the help; the README is the manual.
#define USAGE "usage: quorvin [/wait | /inline] file [argument ...]"
static const char HELP[] =
    USAGE "\r\n"
          "Starts file as administrator, arguments joined by blanks, quotes dropped\r\n"
          "(\\\" keeps one). /wait waits for it; /inline runs it in this console.\r\n"
          "Exit status: 0 started, 1 not started, 2 refused; with /wait and /inline,\r\n"
          "the program's own.\r\n"
          "quorvin " QUORVIN_VERSION_TEXT "\r\n";

typedef BOOL(WINAPI *set_default_dll_directories_function)(DWORD flags);
typedef BOOL(WINAPI *set_dll_directory_function)(const char *path);

// The shell loads further DLLs while it works on the request, and the loader
// would look for them in quorvin's own folder (a downloads folder, say) and
// in the current one. Code found there would run inside the very process
// that asks for administrator rights, or is the raised relay, so DLLs come
// from the system folder only where Windows lets us say so (8 on, Vista and
// 7 with the loader update); elsewhere at least the current folder leaves
// the search (XP SP1 on). KERNEL32 is loaded already, and found as it is.
static void keep_dll_search_to_the_system()
{
    const set_default_dll_directories_function set_default_dll_directories =
        system_function<set_default_dll_directories_function>("kernel32.dll",
                                                              "SetDefaultDllDirectories");
    if (set_default_dll_directories != nullptr &&
        set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    const set_dll_directory_function set_dll_directory =
        system_function<set_dll_directory_function>("kernel32.dll", "SetDllDirectoryA");
    if (set_dll_directory != nullptr)
        set_dll_directory("");
}

int main(int argc, char **argv)
{
    keep_dll_search_to_the_system();

    const quorvin_option option = read_option(argc, argv);
    if (option == OPTION_RELAY)
        return run_relay();
    // After the option the command line reads as it does without it.
    if (option != OPTION_NONE) {
        --argc;
        ++argv;
    }
    if (asks_for_help(argc, argv)) {
        write_text(GetStdHandle(STD_OUTPUT_HANDLE), HELP, sizeof HELP - 1);
        return EXIT_OK;
    }

    // Only the low byte, the major version, decides the verb.
    const unsigned char major_version = GetVersion() & 0xFF;
    char line[PARAMETER_LINE_CAPACITY];
    const launch_request request = make_launch_request(argc, argv, major_version, line);
    if (request.file == nullptr)
        return report(EXIT_REFUSED, "%.*s", static_cast<int>(sizeof USAGE - 1), HELP);
    if (request.parameters_length > PARAMETER_LINE_MAX_LENGTH)
        return report(EXIT_REFUSED,
                      "quorvin: the arguments need a parameter line of %lu bytes; the limit is %u",
                      static_cast<unsigned long>(request.parameters_length),
                      static_cast<unsigned>(PARAMETER_LINE_MAX_LENGTH));
    const UINT code_page = GetACP();
    const command_line_state state =
        compare_command_lines(GetCommandLineW(), GetCommandLineA(), code_page, narrow_exactly);
    if (state == COMMAND_LINE_UNSPELLABLE)
        return report(EXIT_REFUSED, UNSPELLABLE, "the command line holds", code_page);
    if (state == COMMAND_LINE_ALTERED)
        return report(EXIT_REFUSED,
                      "quorvin: the command line does not reach quorvin unaltered (code page %u "
                      "changes its own path); nothing was started",
                      code_page);

    // The shell would look for a bare name beside quorvin.exe first (a
    // downloads folder, say), so quorvin hands it over as the full path that
    // the caller's shell would find; a name that is nowhere there goes as it
    // is, for the shell's own registrations (App Paths).
    static wchar_t program[PATH_CAPACITY];
    static char narrow_program[PATH_CAPACITY * 3];
    const found_kind found = find_program(request.file, program);
    if (found == FOUND_BESIDE_QUORVIN)
        return report(EXIT_REFUSED,
                      "quorvin: \"%s\" is only beside quorvin.exe, which is never searched; give "
                      "its full path",
                      request.file);
    if (option == OPTION_INLINE)
        return run_inline(request, found, program, code_page);
    const char *file = request.file;
    if (found == FOUND_FILE || found == FOUND_FOLDER) {
        if (narrow_exactly(code_page, program, -1, narrow_program, sizeof narrow_program) < 0)
            return report(EXIT_REFUSED, UNSPELLABLE, "a path holds", code_page);
        file = narrow_program;
    }
    return start_through_the_shell(request.verb, file, request.parameters, SW_SHOWNORMAL,
                                   option == OPTION_WAIT, request.file);
}
