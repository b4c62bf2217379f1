// The caller's side of /inline across accounts, unraised: how quorvin
// speaks terminal to the program's pseudo console, which it shows in its
// own console. Keys typed there become the terminal input that a terminal
// sends for them; the pseudo console's output comes in pieces that may end
// inside a character, and turns on terminal modes that quorvin follows and
// sets back when the program has ended. What comes from the pseudo console
// is the raised program's screen: read, never acted on beyond these modes.
// Nothing here calls the operating system, so it builds and is tested on
// any host.
#ifndef QUORVIN_CALLER_TERMINAL_H
#define QUORVIN_CALLER_TERMINAL_H

#include <stddef.h>

// ---- Keys

// One key as the console records it (KEY_EVENT_RECORD), its character a
// UTF-16 unit.
struct key_event {
    bool down;
    unsigned short repeat;
    unsigned short virtual_key; // 0: the console made the record from a sequence
    unsigned short scan_code;
    wchar_t character;
    unsigned long state; // which of Shift, Ctrl, Alt are held (dwControlKeyState)
};

// How keys are typed into the pseudo console.
struct key_typing {
    // The pseudo console asked its terminal for Windows' own key records
    // (win32-input-mode, "ESC[?9001h"): every key goes down and up as one.
    bool windows_records;
    // Ctrl+C goes to the relay as a word of its own (Wine, whose pseudo
    // console ends at a 0x03 in its input), not as the key.
    bool ctrl_c_as_event;
};

// The most UTF-16 units one key becomes.
enum { KEY_TEXT_CAPACITY = 48 };

// What `key` becomes: the terminal input in `out`, as UTF-16 units, which
// go to the pseudo console as UTF-8 (their count is returned, 0 for a key
// that types nothing, such as Shift alone or a key going up), and `ctrl_c`
// set where it is Ctrl+C to pass on as an event.
// A record that the console made from a sequence (no virtual key) is
// passed on as it is: the console encoded that key already. Otherwise keys
// without a character become xterm's sequences with their modifiers, a
// character typed with Alt gets ESC before it, Ctrl+Space and Ctrl+@ are NUL,
// Backspace DEL and Shift+Tab "ESC[Z".
size_t type_key(const key_typing &typing, const key_event &key, wchar_t out[KEY_TEXT_CAPACITY],
                bool &ctrl_c);

// How often type_key's text for `key` is typed: once for each press that
// its repeat count stands for, but once where the record goes whole, with
// its count, as Windows' own.
unsigned key_presses(const key_typing &typing, const key_event &key);

// ---- The screen

// How many of the `count` bytes of UTF-8 at `bytes` are whole characters:
// all of them, but for a last character that needs more bytes than are
// there (at most three). Bytes that are not UTF-8 count as whole, for the
// conversion to show as it does any other.
size_t whole_utf8_length(const char *bytes, size_t count);

// The private modes that the pseudo console turned on in quorvin's console
// ("ESC[?Nh"), as far as quorvin acts on them or sets them back, followed
// across the pieces of its output.
struct screen_modes {
    bool windows_records;  // win32-input-mode (9001)
    bool alternate_screen; // 47, 1047, 1049
    // Where a sequence cut by a read stands: its step, the number being
    // read, and which of the modes above it names so far.
    unsigned char step, named;
    unsigned number;
};

// Follows `count` bytes of the pseudo console's output.
void follow_screen(screen_modes &modes, const char *bytes, size_t count);

// What sets quorvin's console back once the program has ended, whatever it
// left on: the normal screen, where the alternate one was turned on; a soft
// reset (colours, the cursor shown, margins, origin, insert mode), with the
// cursor keys and the keypad in their normal modes for terminals that do
// not reset those; and mouse reporting, bracketed paste, focus events and
// Windows' key records off. Written into `out`; its length is returned.
enum { RESET_CAPACITY = 96 };
size_t reset_text(const screen_modes &modes, wchar_t out[RESET_CAPACITY]);

#endif
