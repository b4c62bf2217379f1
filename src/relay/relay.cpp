#include "relay/relay.h"
#include "relay/relay_line.h"
#include "platform.h"

// Ctrl+C and Ctrl+Break reach every process on the console: the program is
// the one to act on them, while both copies of quorvin go on waiting for its
// status. A handler, unlike ignoring the events outright, is not inherited
// by the program.
static BOOL WINAPI keep_waiting(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// The longest value of an environment variable, PATH's, the NUL included.
enum { VARIABLE_CAPACITY = 32768 };

// ---- The caller's side

static standard_handle describe(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return {STANDARD_NONE, 0};
    if (GetConsoleMode(handle, &mode))
        return {STANDARD_CONSOLE, 0};
    return {STANDARD_FILE, static_cast<unsigned>(reinterpret_cast<UINT_PTR>(handle))};
}

// Where the caller's shell would find `file` (the rules are in
// relay_line.h), as a full path in `program`. `folders` holds the current
// folder, to which a bare name adds PATH.
static bool find_program(const wchar_t *file, wchar_t *folders, size_t length,
                         wchar_t program[PATH_CAPACITY])
{
    if (!names_a_folder(file)) {
        folders[length++] = L';';
        // No PATH, or one longer than a variable can be: the folder alone.
        const DWORD path = GetEnvironmentVariableW(L"PATH", folders + length, VARIABLE_CAPACITY);
        if (path == 0 || path >= VARIABLE_CAPACITY)
            folders[length] = L'\0';
    }
    // A folder of the name fails to start as loudly as any other file would.
    const DWORD found = SearchPathW(folders, file, L".exe", PATH_CAPACITY, program, nullptr);
    return found > 0 && found < PATH_CAPACITY;
}

int run_inline(const launch_request &request, unsigned code_page)
{
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    static wchar_t file[PATH_CAPACITY], program[PATH_CAPACITY], self[PATH_CAPACITY],
        folder[PATH_CAPACITY + VARIABLE_CAPACITY], parameters[PARAMETER_LINE_CAPACITY],
        line[RELAY_LINE_CAPACITY];
    const DWORD folder_length = GetCurrentDirectoryW(PATH_CAPACITY, folder);
    const DWORD self_length = GetModuleFileNameW(nullptr, self, PATH_CAPACITY);
    if (folder_length == 0 || folder_length >= PATH_CAPACITY || self_length == 0 ||
        self_length >= PATH_CAPACITY)
        return report(EXIT_REFUSED, "quorvin: a path is too long for /inline; nothing was started");
    // The file and the parameter line came through the command line guard,
    // so converting them back gives exactly what the caller typed.
    if (MultiByteToWideChar(CP_ACP, 0, request.file, -1, file, PATH_CAPACITY) <= 0 ||
        !find_program(file, folder, folder_length, program))
        return report(EXIT_NOT_STARTED, "quorvin: \"%s\" was not found%s", request.file,
                      names_a_folder(file) ? "" : " in the current folder or on PATH");
    if (!starts_as_a_program(program))
        return report(EXIT_NOT_STARTED,
                      "quorvin: \"%s\" is not a program; name its program after /wait",
                      request.file);
    // The search put PATH after the folder, in the same buffer.
    folder[folder_length] = L'\0';

    relay_request relay = {static_cast<unsigned>(GetCurrentProcessId()), {}};
    // STD_INPUT_HANDLE, STD_OUTPUT_HANDLE and STD_ERROR_HANDLE count down.
    for (int which = 0; which < STANDARD_HANDLES; ++which)
        relay.handles[which] = describe(STD_INPUT_HANDLE - static_cast<DWORD>(which));
    if (MultiByteToWideChar(CP_ACP, 0, request.parameters, -1, parameters,
                            PARAMETER_LINE_CAPACITY) <= 0 ||
        !write_relay_line(relay, folder, program, parameters, line))
        return report(EXIT_REFUSED, "quorvin: a path is too long for /inline; nothing was started");

    // The shell carries the relay line in quorvin's code page, where the
    // paths in it must be spelled exactly too.
    static char narrow_line[RELAY_LINE_CAPACITY * 3], narrow_self[PATH_CAPACITY * 3];
    if (narrow_exactly(code_page, line, -1, narrow_line, sizeof narrow_line) < 0 ||
        narrow_exactly(code_page, self, -1, narrow_self, sizeof narrow_self) < 0)
        return report(EXIT_REFUSED, UNSPELLABLE, "a path holds", code_page);
    // Hidden: the console that the shell gives the relay is never used, and
    // must not flash.
    return start_through_the_shell(request.verb, narrow_self, narrow_line, SW_HIDE, true,
                                   request.file);
}

// ---- The relay's side

// Takes one of the caller's standard handles into `taken`, inheritable, so
// that the program gets it; `caller` is opened the first time a handle must
// be duplicated from it. Returns what could not be done, with `error`, or
// null.
static const char *take_handle(const relay_request &relay, int which, bool attached, HANDLE &caller,
                               HANDLE &taken, DWORD &error)
{
    const standard_handle &handle = relay.handles[which];
    taken = nullptr;
    if (handle.kind == STANDARD_CONSOLE) {
        if (!attached)
            return "attach to the caller's console";
        // Opened by name rather than taken from the relay's standard handles,
        // which attaching need not change. Before Windows 8 console handles
        // cannot be duplicated, but these can be inherited.
        SECURITY_ATTRIBUTES inheritable = {};
        inheritable.nLength = sizeof inheritable;
        inheritable.bInheritHandle = TRUE;
        taken = CreateFileW(which == STANDARD_INPUT ? L"CONIN$" : L"CONOUT$",
                            GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_EXISTING, 0, nullptr);
        if (taken == INVALID_HANDLE_VALUE) {
            taken = nullptr;
            error = GetLastError();
            return "open the caller's console";
        }
    } else if (handle.kind == STANDARD_FILE) {
        if (caller == nullptr &&
            (caller = OpenProcess(PROCESS_DUP_HANDLE, FALSE, relay.caller)) == nullptr) {
            error = GetLastError();
            return "open the caller's process";
        }
        if (!DuplicateHandle(caller, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle.value)),
                             GetCurrentProcess(), &taken, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            taken = nullptr;
            error = GetLastError();
            return "take the caller's handles";
        }
    }
    return nullptr;
}

int run_relay()
{
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    static relay_reading relay;
    if (!read_relay_line(GetCommandLineW(), relay))
        return report(EXIT_REFUSED,
                      "quorvin: " RELAY_MARKER " is /inline's own; nothing was started");

    // The relay leaves the hidden console that the shell gave it for the
    // caller's, where the caller has one.
    FreeConsole();
    const bool attached = AttachConsole(relay.request.caller) != FALSE;
    // Kept for the message, should a console handle need the attachment.
    DWORD error = GetLastError();

    // Standard error first: once the relay has it, its messages reach the
    // caller; before, they can reach no one.
    HANDLE caller = nullptr, taken[STANDARD_HANDLES] = {};
    const char *failed = nullptr;
    for (int which = STANDARD_ERROR; which >= 0 && failed == nullptr; --which)
        failed = take_handle(relay.request, which, attached, caller, taken[which], error);
    if (caller != nullptr)
        CloseHandle(caller);
    // The relay's own standard error was on the console it left.
    SetStdHandle(STD_ERROR_HANDLE, taken[STANDARD_ERROR]);

    // The program's command line is the rest of the relay's own, from the
    // program's opening quote: the caller's text, with no conversion between.
    // CreateProcessW may write into the line it is given, and nothing reads
    // the relay's own any more.
    wchar_t *const command = const_cast<wchar_t *>(relay.command);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = taken[STANDARD_INPUT];
    startup.hStdOutput = taken[STANDARD_OUTPUT];
    startup.hStdError = taken[STANDARD_ERROR];
    PROCESS_INFORMATION process = {};
    // Named as well as quoted, so that CreateProcessW searches nowhere. The
    // environment is the raised session's own: the caller's variables (a
    // loader's or a profiler's among them) must not reach a raised program.
    // Without a console of the caller's the program gets none either, rather
    // than a window of its own.
    if (failed == nullptr && !CreateProcessW(relay.program, command, nullptr, nullptr, TRUE,
                                             attached ? 0 : DETACHED_PROCESS, nullptr, relay.folder,
                                             &startup, &process)) {
        error = GetLastError();
        // CreateProcessW's answer for a folder that is not there, as a drive
        // letter mapped to a network share is not for a raised program.
        failed = error == ERROR_DIRECTORY
                     ? "use this folder (no mapped drives here: use \\\\server\\share)"
                     : "start the program";
    }
    if (failed != nullptr)
        return report(EXIT_NOT_STARTED,
                      "quorvin: the relay could not %s: error %lu; nothing was started", failed,
                      error);
    CloseHandle(process.hThread);
    return wait_for_end(process.hProcess, "the program");
}
