#include "relay/console.h"
#include "platform.h"

typedef HRESULT(WINAPI *create_function)(COORD size, HANDLE input, HANDLE output, DWORD flags,
                                         void **console);
typedef HRESULT(WINAPI *resize_function)(void *console, COORD size);
typedef void(WINAPI *close_function)(void *console);

// PSEUDOCONSOLE_INHERIT_CURSOR, which the headers name only for programs
// that need Windows 10 version 1809.
static const DWORD PSEUDOCONSOLE_INHERIT_CURSOR = 1;

static void *pseudo_console;
static bool on_console;

// find.exe of the system folder by its full path, in `path`, and that
// folder; null when the folder's path does not fit.
static const wchar_t *anchor_program(wchar_t folder[PATH_CAPACITY], wchar_t path[PATH_CAPACITY])
{
    const UINT length = GetSystemDirectoryW(folder, PATH_CAPACITY);
    size_t used = 0;
    return length > 0 && length < PATH_CAPACITY && append(path, used, PATH_CAPACITY, folder) &&
                   append(path, used, PATH_CAPACITY, L"\\find.exe")
               ? path
               : nullptr;
}

// Starts the anchor on the new console (the pseudo console, else one that
// nobody sees), attaches the relay to that console, and lets the anchor go.
// The anchor is find.exe of the system folder, which reads its standard
// input, a pipe of the relay's that stays empty, until the relay closes it,
// and then ends having found nothing and written nothing. Never quorvin.exe
// again: its folder may be one that the caller's account can write (a
// per-user install), and a file put in its place after the prompt would
// run raised. A process is on its console once its start-up has run, a few
// milliseconds after it starts: till then attaching fails, and is tried
// again, as long as the anchor runs. 0, or the error.
static DWORD attach_through_an_anchor()
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE holds = nullptr, held = nullptr;
    if (!CreatePipe(&held, &holds, &inheritable, 0))
        return GetLastError();
    SetHandleInformation(holds, HANDLE_FLAG_INHERIT, 0);
    // It inherits its input alone, not the program's pipes beside it.
    static wchar_t folder[PATH_CAPACITY], path[PATH_CAPACITY];
    wchar_t line[] = L"find.exe \"quorvin\"";
    const wchar_t *const program = anchor_program(folder, path);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = held;
    startup.lpAttributeList = attribute_list(&held, 1, pseudo_console);
    PROCESS_INFORMATION anchor = {};
    DWORD error = ERROR_GEN_FAILURE;
    if (program != nullptr && startup.lpAttributeList != nullptr)
        error =
            CreateProcessW(program, line, nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | (pseudo_console ? 0 : CREATE_NO_WINDOW),
                           nullptr, folder, &startup.StartupInfo, &anchor)
                ? 0
                : GetLastError();
    CloseHandle(held);
    while (error == 0 && !AttachConsole(anchor.dwProcessId))
        if (WaitForMultipleObjects(1, &anchor.hProcess, FALSE, 1) != WAIT_TIMEOUT)
            error = ERROR_GEN_FAILURE;
    // Its input ends: it ends.
    CloseHandle(holds);
    if (anchor.hProcess != nullptr) {
        CloseHandle(anchor.hThread);
        CloseHandle(anchor.hProcess);
    }
    return error;
}

DWORD give_console(const go_ahead &go, HANDLE keys, HANDLE screen, bool &on)
{
    on = false;
    // A caller without a console: the program gets one that nobody sees,
    // as it starts.
    if (go.output_code_page == 0)
        return 0;
    if ((go.flags & GO_PSEUDO_CONSOLE) != 0) {
        const create_function create =
            system_function<create_function>("kernel32.dll", "CreatePseudoConsole");
        const COORD size = {static_cast<SHORT>(go.columns), static_cast<SHORT>(go.rows)};
        // Without the cursor's place, Windows' pseudo console clears the
        // caller's screen as it starts; with it, it asks the caller's
        // console where the cursor is, which answers as typed input, and
        // the program's output starts there. Wine's has no such mode, and
        // its host ends on the flag.
        const DWORD cursor = runs_under_wine() ? 0 : PSEUDOCONSOLE_INHERIT_CURSOR;
        const HRESULT made = create != nullptr ? create(size, keys, screen, cursor, &pseudo_console)
                                               : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        if (FAILED(made)) {
            pseudo_console = nullptr;
            return static_cast<DWORD>(made) & 0xFFFF;
        }
    }
    const DWORD error = attach_through_an_anchor();
    if (error != 0)
        return error;
    on = on_console = true;
    SetConsoleCP(go.input_code_page);
    SetConsoleOutputCP(go.output_code_page);
    return 0;
}

void hear_console(unsigned word)
{
    const resize_function resize =
        system_function<resize_function>("kernel32.dll", "ResizePseudoConsole");
    const COORD size = {static_cast<SHORT>(word & 0xFFFF), static_cast<SHORT>(word >> 16)};
    if (word == CONSOLE_CTRL_C || word == CONSOLE_CTRL_BREAK)
        GenerateConsoleCtrlEvent(word == CONSOLE_CTRL_C ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0);
    else if (pseudo_console != nullptr && resize != nullptr)
        resize(pseudo_console, size);
}

bool has_pseudo_console()
{
    return pseudo_console != nullptr;
}

bool others_on_console()
{
    DWORD ids[2];
    return pseudo_console != nullptr && GetConsoleProcessList(ids, 2) > 1;
}

void close_console()
{
    if (!on_console)
        return;
    on_console = false;
    FreeConsole();
    // Before Windows 11 24H2, closing waits until quorvin has read all the
    // pseudo console showed.
    const close_function close =
        system_function<close_function>("kernel32.dll", "ClosePseudoConsole");
    if (pseudo_console != nullptr && close != nullptr)
        close(pseudo_console);
    pseudo_console = nullptr;
}
