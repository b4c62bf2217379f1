#include "relay/pseudo_console.h"
#include "relay/pipes.h"
#include "relay/utf8.h"
#include "platform.h"

typedef HRESULT(WINAPI *create_function)(COORD size, HANDLE input, HANDLE output, DWORD flags,
                                         void **console);
typedef HRESULT(WINAPI *resize_function)(void *console, COORD size);
typedef void(WINAPI *close_function)(void *console);

// Bytes of the pseudo console's output that one read takes, and as many
// UTF-16 units for them; keys that one read of the console's input takes.
enum { SCREEN_BUFFER = 65536, KEY_RECORDS = 128, TITLE_CAPACITY = 1024 };

static create_function pseudo_console_maker()
{
    return system_function<create_function>("kernel32.dll", "CreatePseudoConsole");
}

// ---- The caller's side

// quorvin's console, whatever its standard handles are.
static HANDLE console_input, console_output;
static DWORD input_mode, output_mode;
static wchar_t title[TITLE_CAPACITY];
// Set while the console is in the modes that share_console set. Ctrl+Break
// may restore them on its thread while the main thread does: doing it
// twice does no harm.
static volatile bool modes_changed;
static HANDLE keys_pipe, screen_pipe, end_pipe, stop_event, typing_thread, showing_thread;

// The window's size, `columns | rows << 16`, or 0 where it cannot be read.
static unsigned window_size()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console_output, &info))
        return 0;
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1) |
           static_cast<unsigned>(info.srWindow.Bottom - info.srWindow.Top + 1) << 16;
}

void describe_console(go_ahead &go)
{
    console_input = open_console(L"CONIN$", false);
    console_output = open_console(L"CONOUT$", false);
    if (console_input == nullptr || console_output == nullptr)
        return;
    go.input_code_page = GetConsoleCP();
    go.output_code_page = GetConsoleOutputCP();
    const unsigned size = window_size();
    if (size == 0 || pseudo_console_maker() == nullptr)
        return;
    go.columns = static_cast<unsigned short>(size);
    go.rows = static_cast<unsigned short>(size >> 16);
    go.flags |= GO_PSEUDO_CONSOLE;
}

// Writes the pseudo console's output to quorvin's console as it comes. It is
// UTF-8, which the console would read in its own code page if written as
// bytes: it goes as Unicode, a character cut by a read kept for the next.
static DWORD WINAPI show_screen(void *)
{
    static char bytes[SCREEN_BUFFER];
    static wchar_t text[SCREEN_BUFFER];
    size_t kept = 0;
    DWORD count = 0, written = 0;
    while (ReadFile(screen_pipe, bytes + kept, static_cast<DWORD>(SCREEN_BUFFER - kept), &count,
                    nullptr) &&
           count > 0) {
        const size_t length = kept + count, whole = whole_utf8_length(bytes, length);
        const int units = whole > 0
                              ? MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(whole),
                                                    text, SCREEN_BUFFER)
                              : 0;
        if (units > 0)
            WriteConsoleW(console_output, text, static_cast<DWORD>(units), &written, nullptr);
        kept = length - whole;
        for (size_t i = 0; i < kept; ++i)
            bytes[i] = bytes[whole + i];
    }
    CloseHandle(screen_pipe);
    return 0;
}

// Sends the keys typed in quorvin's console to the pseudo console, as the
// terminal input that the console makes of them, in UTF-8; and the window's
// size when it changes. It reads the console only once a wait says that
// something is there, so that no read is left waiting when quorvin stops:
// what is typed then stays for the caller's next reader.
static DWORD WINAPI type_keys(void *)
{
    static INPUT_RECORD records[KEY_RECORDS];
    static wchar_t units[KEY_RECORDS + 1];
    static char bytes[(KEY_RECORDS + 1) * 3];
    const HANDLE either[] = {stop_event, console_input};
    unsigned size = window_size();
    size_t length = 0;
    DWORD count = 0, written = 0;
    while (WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 &&
           ReadConsoleInputW(console_input, records, KEY_RECORDS, &count)) {
        for (DWORD i = 0; i < count; ++i) {
            const KEY_EVENT_RECORD &key = records[i].Event.KeyEvent;
            const unsigned now =
                records[i].EventType == WINDOW_BUFFER_SIZE_EVENT ? window_size() : size;
            if (now != size)
                tell_relay(end_pipe, size = now);
            if (records[i].EventType != KEY_EVENT || !key.bKeyDown || key.uChar.UnicodeChar == 0)
                continue;
            if (key.uChar.UnicodeChar == 3) {
                tell_relay(end_pipe, CONSOLE_CTRL_C);
                continue;
            }
            // The console gives a held key as one record a repeat.
            units[length++] = key.uChar.UnicodeChar;
        }
        // A high surrogate waits for the low one, which the next key brings.
        const size_t held =
            length > 0 && units[length - 1] >= 0xD800 && units[length - 1] < 0xDC00 ? 1 : 0;
        const int converted =
            length > held ? WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(length - held),
                                                bytes, sizeof bytes, nullptr, nullptr)
                          : 0;
        if (converted > 0 &&
            !WriteFile(keys_pipe, bytes, static_cast<DWORD>(converted), &written, nullptr))
            break;
        if (held != 0)
            units[0] = units[length - 1];
        length = held;
    }
    return 0;
}

// Ctrl+C typed reaches quorvin as a key; sent to the console as an event
// (by another program, or by a terminal under Wine) it reaches quorvin
// here, and goes to the relay as the key would. Ctrl+Break, or the window
// closed: quorvin ends (and with it, through its pipes, the program), with
// the console as it was.
static BOOL WINAPI pass_on_ctrl_c(DWORD event)
{
    if (event == CTRL_C_EVENT) {
        tell_relay(end_pipe, CONSOLE_CTRL_C);
        return TRUE;
    }
    restore_console();
    return FALSE;
}

bool share_console(HANDLE keys, HANDLE screen, HANDLE end)
{
    keys_pipe = keys;
    screen_pipe = screen;
    end_pipe = end;
    // The pseudo console speaks in the escape sequences of a terminal, and
    // may set the window's title.
    GetConsoleTitleW(title, TITLE_CAPACITY);
    GetConsoleMode(console_input, &input_mode);
    if (!GetConsoleMode(console_output, &output_mode) ||
        !SetConsoleMode(console_output,
                        output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    modes_changed = true;
    SetConsoleCtrlHandler(pass_on_ctrl_c, TRUE);
    // Keys as the terminal input they stand for, Ctrl+C among them, with no
    // editing, echo or Ctrl+C of the console's own: the pseudo console does
    // all that for the program. And the window's sizes.
    SetConsoleMode(console_input, ENABLE_VIRTUAL_TERMINAL_INPUT | ENABLE_WINDOW_INPUT);
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    showing_thread = CreateThread(nullptr, 0, show_screen, nullptr, 0, nullptr);
    if (showing_thread == nullptr) {
        restore_console();
        return false;
    }
    // Without a thread for them (no memory left), keys do not reach the
    // program, which runs all the same.
    typing_thread = CreateThread(nullptr, 0, type_keys, nullptr, 0, nullptr);
    return true;
}

void stop_typing()
{
    SetEvent(stop_event);
    WaitForMultipleObjects(1, &typing_thread, FALSE, INFINITE);
}

HANDLE showing()
{
    return showing_thread;
}

void restore_console()
{
    if (!modes_changed)
        return;
    modes_changed = false;
    // Colours and a hidden cursor that the program may have left, and the
    // kinds of terminal input that the pseudo console asks a terminal for
    // (focus events, and keys as Windows' own records), which the caller's
    // next program would otherwise get.
    static const wchar_t RESET[] = L"\x1b[0m\x1b[?25h\x1b[?1004;9001l";
    DWORD written = 0;
    WriteConsoleW(console_output, RESET, sizeof RESET / sizeof *RESET - 1, &written, nullptr);
    SetConsoleMode(console_input, input_mode);
    SetConsoleMode(console_output, output_mode);
    SetConsoleTitleW(title);
}

// ---- The relay's side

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
        const create_function create = pseudo_console_maker();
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
