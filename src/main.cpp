// The console entry point, and the one path that every run of quorvin
// takes: the DLL search narrowed, the command line read and checked, the
// file looked for, then one request to the shell, or, with /inline, the
// caller's side of /inline (src/caller/). A run started with the relay's
// marker is the raised relay (src/relay/), and goes there at once.
#include "caller/inline.h"
#include "command_line.h"
#include "launch_request.h"
#include "platform.h"
#include "quorvin_version.h"
#include "relay/relay.h"

// The usage line, then the rest of the help; the README is the manual.
#define USAGE "usage: quorvin [/wait | /inline [/env]] [/verbatim] file [argument ...]"
static const char HELP[] =
    USAGE "\r\n"
          "Starts file as administrator. /wait waits for it, /inline runs it here\r\n"
          "(/env: with your environment), /verbatim passes the arguments as typed.\r\n"
          "Exit status: 0 started, 1 not started, 2 refused, 1223 declined; with\r\n"
          "/wait and /inline, the program's own.\r\n"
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

    const quorvin_options options = read_options(argc, argv);
    if (options.mode == MODE_RELAY)
        return run_relay();
    if (options.valid && asks_for_help(argc - options.count, argv + options.count)) {
        write_text(GetStdHandle(STD_OUTPUT_HANDLE), HELP, sizeof HELP - 1);
        return EXIT_OK;
    }

    // Only the low byte, the major version, decides the verb. After the
    // options the command line reads as it does without them.
    const unsigned char major_version = GetVersion() & 0xFF;
    char line[PARAMETER_LINE_CAPACITY];
    const launch_request request =
        make_launch_request(argc - options.count, argv + options.count, major_version, line);
    // The usage line, the help's first, is the one line that is not
    // "quorvin: ...".
    if (!options.valid || request.file == nullptr) {
        write_text(GetStdHandle(STD_ERROR_HANDLE), HELP, sizeof USAGE + 1);
        return EXIT_REFUSED;
    }
    if (options.environment && options.mode != MODE_INLINE)
        return report(EXIT_REFUSED, "/env goes with /inline; nothing was started");
    // The parameter line: the arguments joined, or with /verbatim the text
    // after the file as the caller wrote it, held to the same limit.
    const char *parameters = request.parameters;
    size_t parameters_length = request.parameters_length;
    if (options.verbatim) {
        parameters = find_verbatim_tail(GetCommandLineA(), options.count + 1, argv);
        if (parameters == nullptr)
            return report(EXIT_REFUSED, "/verbatim cannot tell where the file ends; "
                                        "nothing was started");
        parameters_length = 0;
        for (const char *at = parameters; *at++ != '\0';)
            ++parameters_length;
    }
    if (parameters_length > PARAMETER_LINE_MAX_LENGTH)
        return report(EXIT_REFUSED,
                      "the arguments need a parameter line of %lu bytes; the limit is %u",
                      static_cast<unsigned long>(parameters_length),
                      static_cast<unsigned>(PARAMETER_LINE_MAX_LENGTH));
    const UINT code_page = GetACP();
    // Whether among the arguments, or in quorvin's own path (where a
    // look-alike quote or blank moves where the arguments begin).
    if (compare_command_lines(GetCommandLineW(), GetCommandLineA(), code_page, narrow_exactly) !=
        COMMAND_LINE_INTACT)
        return report(EXIT_REFUSED,
                      "the command line holds characters that code page %u cannot "
                      "represent exactly; nothing was started",
                      code_page);
    // From here on in Unicode, which the shell takes whatever quorvin's code
    // page: what came through the check above converts back exactly. No
    // longer a name than the shell takes.
    static wchar_t name[LONGEST_PATH + 1], wide_parameters[PARAMETER_LINE_CAPACITY];
    if (!to_unicode(request.file, name, LONGEST_PATH + 1) ||
        !to_unicode(parameters, wide_parameters, PARAMETER_LINE_CAPACITY))
        return report(EXIT_REFUSED, TOO_LONG);

    // The shell would look for a bare name beside quorvin.exe first (a
    // downloads folder, say), so quorvin hands it over as the full path that
    // the caller's shell would find; a name that is nowhere there goes as it
    // is, for the shell's own registrations (App Paths).
    static wchar_t program[PATH_CAPACITY];
    const found_kind found = find_program(name, program);
    if (found == PATH_TOO_LONG)
        return report(EXIT_REFUSED, TOO_LONG);
    if (found == ONLY_BESIDE_QUORVIN)
        return report(EXIT_REFUSED,
                      "\"%s\" is only beside quorvin.exe, which is never searched; give "
                      "its full path",
                      request.file);
    if (found == ONLY_IN_CURRENT_FOLDER)
        return report(EXIT_REFUSED,
                      "\"%s\" is only in the current folder, which is not searched; "
                      "write .\\%s",
                      request.file, request.file);
    if (options.mode == MODE_INLINE)
        return run_inline(request, found, program, wide_parameters, options.environment);
    const bool found_there = found == FOUND_FILE || found == FOUND_FOLDER;
    const bool wait = options.mode == MODE_WAIT;
    HANDLE process = nullptr;
    const int status =
        start_through_the_shell(request.verb, found_there ? program : name, wide_parameters,
                                SW_SHOWNORMAL, request.file, wait ? &process : nullptr);
    if (status != EXIT_OK || !wait)
        return status;
    // Started all the same: the file was handed to a program that runs.
    if (process == nullptr)
        return report(EXIT_OK, NO_PROCESS_TO_WAIT_FOR, request.file);
    return wait_for_end(process, request.file);
}
