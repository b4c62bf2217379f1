#include "relay/console.h"
#include "platform.h"

typedef HRESULT(WINAPI *create_function)(COORD size, HANDLE input, HANDLE output, DWORD flags,
                                         void **console);
typedef HRESULT(WINAPI *resize_function)(void *console, COORD size);
typedef void(WINAPI *close_function)(void *console);

static void *pseudo_console;
static bool on_console;

// Starts the anchor, quorvin itself, on the new console (the pseudo console,
// else one that nobody sees), attaches the relay to that console, and lets
// the anchor go. A process is on its console once its start-up has run, a
// few milliseconds after it starts: till then attaching fails, and is tried
// again, as long as the anchor runs. 0, or the error.
static DWORD attach_through_an_anchor()
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE holds = nullptr, held = nullptr;
    if (!CreatePipe(&held, &holds, &inheritable, 0))
        return GetLastError();
    SetHandleInformation(holds, HANDLE_FLAG_INHERIT, 0);
    // By its full path, with a command line that its start-up reads as
    // quorvin's name and the anchor's marker. It inherits what the relay
    // holds inheritable (the program's pipes too), for the moment it lives.
    static wchar_t self[PATH_CAPACITY];
    wchar_t line[] = L"quorvin " ANCHOR_MARKER;
    const DWORD self_length = GetModuleFileNameW(nullptr, self, PATH_CAPACITY);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = held;
    startup.lpAttributeList = attribute_list(nullptr, 0, pseudo_console);
    PROCESS_INFORMATION anchor = {};
    DWORD error = ERROR_GEN_FAILURE;
    if (self_length > 0 && self_length < PATH_CAPACITY && startup.lpAttributeList != nullptr)
        error =
            CreateProcessW(self, line, nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | (pseudo_console ? 0 : CREATE_NO_WINDOW),
                           nullptr, nullptr, &startup.StartupInfo, &anchor)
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
        const HRESULT made = create != nullptr ? create(size, keys, screen, 0, &pseudo_console)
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
    if (word == CONSOLE_CTRL_C)
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    else if (pseudo_console != nullptr && resize != nullptr)
        resize(pseudo_console, size);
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

int hold_console()
{
    // Nothing ever comes on the standard input: the read ends when the
    // relay closes its end, or ends.
    char byte = 0;
    DWORD done = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &done, nullptr);
    return EXIT_OK;
}
