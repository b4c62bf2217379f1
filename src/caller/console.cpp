#include "caller/console.h"
#include "caller/utf8.h"
#include "link/pipes.h"
#include "platform.h"

typedef HRESULT(WINAPI *create_function)(COORD size, HANDLE input, HANDLE output, DWORD flags,
                                         void **console);

// Bytes of the pseudo console's output that one read takes, and as many
// UTF-16 units for them; keys that one read of the console's input takes.
enum { SCREEN_BUFFER = 65536, KEY_RECORDS = 128, TITLE_CAPACITY = 1024 };

// quorvin's console, whatever its standard handles are.
static HANDLE console_input, console_output;
static DWORD input_mode, output_mode;
static wchar_t title[TITLE_CAPACITY];
// Set while the console is in the modes that share_console set. Ctrl+Break
// may restore them on its thread while the main thread does: doing it
// twice does no harm.
static volatile bool modes_changed;
static HANDLE keys_pipe, screen_pipe, end_pipe, stop_event, typing_thread, showing_thread;

// Tells the relay of a word of the console (link/relay_line.h).
static void tell_relay(unsigned word)
{
    send_message(end_pipe, &word, sizeof word);
}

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
    if (size == 0 ||
        system_function<create_function>("kernel32.dll", "CreatePseudoConsole") == nullptr)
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
                tell_relay(size = now);
            if (records[i].EventType != KEY_EVENT || !key.bKeyDown || key.uChar.UnicodeChar == 0)
                continue;
            if (key.uChar.UnicodeChar == 3) {
                tell_relay(CONSOLE_CTRL_C);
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
        tell_relay(CONSOLE_CTRL_C);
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

void wait_for_screen()
{
    WaitForMultipleObjects(1, &showing_thread, FALSE, INFINITE);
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
