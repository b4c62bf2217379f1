#include "caller/console.h"
#include "caller/terminal.h"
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

// What the pseudo console turned on in quorvin's console, which the keys
// follow and restore_console sets back; the showing thread writes it.
static screen_modes modes;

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
        follow_screen(modes, bytes + kept, count);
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

// How often the window's size is looked at while nothing is typed: a
// classic console's buffer is taller than its window, and tells no change
// of the window's height.
enum { SIZE_LOOK_MS = 200 };

// Types the keys of `count` records into the pseudo console, as UTF-8;
// false once its pipe takes no more. A high surrogate at the end waits for
// the low half that the next record brings.
static bool type_records(key_typing &typing, const INPUT_RECORD *records, DWORD count)
{
    static wchar_t units[KEY_RECORDS * KEY_TEXT_CAPACITY];
    static char bytes[sizeof units / sizeof *units * 3];
    static size_t length;
    typing.windows_records = modes.windows_records;
    for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType != KEY_EVENT)
            continue;
        const KEY_EVENT_RECORD &record = records[i].Event.KeyEvent;
        const key_event key = {record.bKeyDown != FALSE, record.wRepeatCount,
                               record.wVirtualKeyCode,   record.wVirtualScanCode,
                               record.uChar.UnicodeChar, record.dwControlKeyState};
        for (unsigned press = key_presses(typing, key);
             press > 0 && length + KEY_TEXT_CAPACITY <= sizeof units / sizeof *units; --press) {
            bool ctrl_c = false;
            length += type_key(typing, key, units + length, ctrl_c);
            if (ctrl_c)
                tell_relay(CONSOLE_CTRL_C);
        }
    }
    const size_t held =
        length > 0 && units[length - 1] >= 0xD800 && units[length - 1] < 0xDC00 ? 1 : 0;
    const int converted =
        length > held ? WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(length - held),
                                            bytes, sizeof bytes, nullptr, nullptr)
                      : 0;
    if (held != 0)
        units[0] = units[length - 1];
    length = held;
    DWORD written = 0;
    return converted <= 0 ||
           WriteFile(keys_pipe, bytes, static_cast<DWORD>(converted), &written, nullptr);
}

// Sends the keys typed in quorvin's console to the pseudo console as a
// terminal's input (caller/terminal.h), and the window's size when it
// changes. It reads the console only once a wait says that something is
// there, so that no read is left waiting when quorvin stops: what is typed
// then stays for the caller's next reader.
static DWORD WINAPI type_keys(void *)
{
    static INPUT_RECORD records[KEY_RECORDS];
    // Ctrl+C written into Wine's pseudo console's input ends it.
    key_typing typing = {false, runs_under_wine()};
    const HANDLE either[] = {stop_event, console_input};
    unsigned size = window_size();
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, either, FALSE, SIZE_LOOK_MS);
        DWORD count = 0;
        if (woken == WAIT_OBJECT_0 + 1 &&
            (!ReadConsoleInputW(console_input, records, KEY_RECORDS, &count) ||
             !type_records(typing, records, count)))
            break;
        if (woken != WAIT_OBJECT_0 + 1 && woken != WAIT_TIMEOUT)
            break;
        const unsigned now = window_size();
        if (now != 0 && now != size)
            tell_relay(size = now);
    }
    return 0;
}

// Ctrl+C typed reaches quorvin as a key; sent to the console as an event
// (by another program, or by a terminal under Wine) it reaches quorvin
// here, and goes to the relay, which raises it on the pseudo console, as
// Ctrl+Break does: the program may handle either. The window closed, or
// the user logging off: quorvin ends (and with it, through its pipes, the
// program), with the console as it was.
static BOOL WINAPI pass_on_ctrl_c(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        tell_relay(event == CTRL_C_EVENT ? CONSOLE_CTRL_C : CONSOLE_CTRL_BREAK);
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
    modes = screen_modes();
    // The pseudo console speaks in the escape sequences of a terminal, and
    // may set the window's title.
    GetConsoleTitleW(title, TITLE_CAPACITY);
    GetConsoleMode(console_input, &input_mode);
    if (!GetConsoleMode(console_output, &output_mode) ||
        !SetConsoleMode(console_output,
                        output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    modes_changed = true;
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
    return true;
}

void start_typing()
{
    SetConsoleCtrlHandler(pass_on_ctrl_c, TRUE);
    // Without a thread for them (no memory left), keys do not reach the
    // program, which runs all the same.
    typing_thread = CreateThread(nullptr, 0, type_keys, nullptr, 0, nullptr);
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
    // What the program may have left on, which the caller's next program
    // would otherwise meet (caller/terminal.h).
    wchar_t reset[RESET_CAPACITY];
    DWORD written = 0;
    WriteConsoleW(console_output, reset, static_cast<DWORD>(reset_text(modes, reset)), &written,
                  nullptr);
    SetConsoleMode(console_input, input_mode);
    SetConsoleMode(console_output, output_mode);
    SetConsoleTitleW(title);
}
