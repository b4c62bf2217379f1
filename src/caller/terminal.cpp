#include "caller/terminal.h"

// The console's virtual keys and modifier states that the rules below use.
enum {
    KEY_BACK = 0x08,
    KEY_TAB = 0x09,
    KEY_SPACE = 0x20,
    KEY_TWO = 0x32,
    RIGHT_ALT = 0x01,
    LEFT_ALT = 0x02,
    RIGHT_CTRL = 0x04,
    LEFT_CTRL = 0x08,
    SHIFT = 0x10
};

// The one bounded write of this file: `count` units of `text` (-1: up to
// its NUL) onto `out` after its `length` units, while they fit in
// `capacity` (a key's text, unless said).
static void put(wchar_t *out, size_t &length, const char *text, int count = -1,
                size_t capacity = KEY_TEXT_CAPACITY)
{
    for (; count != 0 && (count > 0 || *text != '\0') && length < capacity; ++text, --count)
        out[length++] = static_cast<wchar_t>(static_cast<unsigned char>(*text));
}

static void put_number(wchar_t *out, size_t &length, unsigned long value)
{
    char digits[12];
    char *start = digits + sizeof digits - 1;
    *start = '\0';
    do {
        *--start = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put(out, length, start);
}

// The keys without a character that a terminal sends sequences for: Up,
// Down, Right, Left, Home and End as "ESC[X" ("ESC[1;MX" with modifiers),
// F1 to F4 as "ESC O X" (the same as those with modifiers), the others as
// "ESC[N~" ("ESC[N;M~"). M is 1, plus 1 for Shift, 2 for Alt, 4 for Ctrl.
struct key_sequence {
    unsigned char key, number;
    char final;
};
static const key_sequence SEQUENCES[] = {
    {0x26, 1, 'A'},  {0x28, 1, 'B'},  {0x27, 1, 'C'},  {0x25, 1, 'D'},  {0x24, 1, 'H'},
    {0x23, 1, 'F'},  {0x70, 1, 'P'},  {0x71, 1, 'Q'},  {0x72, 1, 'R'},  {0x73, 1, 'S'},
    {0x2D, 2, '~'},  {0x2E, 3, '~'},  {0x21, 5, '~'},  {0x22, 6, '~'},  {0x74, 15, '~'},
    {0x75, 17, '~'}, {0x76, 18, '~'}, {0x77, 19, '~'}, {0x78, 20, '~'}, {0x79, 21, '~'},
    {0x7A, 23, '~'}, {0x7B, 24, '~'},
};

static void put_sequence(const key_sequence &key, unsigned modifiers, wchar_t *out, size_t &length)
{
    const bool function_key = key.final >= 'P' && key.final <= 'S';
    put(out, length, modifiers == 1 && function_key ? "\x1bO" : "\x1b[");
    if (key.final == '~' || modifiers > 1)
        put_number(out, length, key.number);
    if (modifiers > 1) {
        put(out, length, ";");
        put_number(out, length, modifiers);
    }
    put(out, length, &key.final, 1);
}

// Windows' own record of a key, as win32-input-mode carries it:
// "ESC[Vk;Sc;Uc;Kd;Cs;Rc_".
static void put_record(const key_event &key, wchar_t *out, size_t &length)
{
    const unsigned long fields[] = {
        key.virtual_key,      key.scan_code, static_cast<unsigned long>(key.character),
        key.down ? 1UL : 0UL, key.state,     key.repeat};
    const char *before = "\x1b[";
    for (const unsigned long field : fields) {
        put(out, length, before);
        put_number(out, length, field);
        before = ";";
    }
    put(out, length, "_");
}

size_t type_key(const key_typing &typing, const key_event &key, wchar_t out[KEY_TEXT_CAPACITY],
                bool &ctrl_c)
{
    size_t length = 0;
    ctrl_c = key.character == 3 && typing.ctrl_c_as_event && key.down;
    if (key.character == 3 && typing.ctrl_c_as_event)
        return 0;
    // A record that the console made from a sequence it encoded itself, or
    // one that goes whole.
    if (key.virtual_key == 0 || typing.windows_records) {
        if (key.virtual_key != 0)
            put_record(key, out, length);
        else if (key.down)
            out[length++] = key.character;
        return length;
    }
    if (!key.down)
        return 0;
    const bool alt = (key.state & (LEFT_ALT | RIGHT_ALT)) != 0,
               ctrl = (key.state & (LEFT_CTRL | RIGHT_CTRL)) != 0, shift = (key.state & SHIFT) != 0;
    if (key.virtual_key == KEY_TAB && shift) {
        put(out, length, "\x1b[Z");
        return length;
    }
    for (const key_sequence &sequence : SEQUENCES)
        if (sequence.key == key.virtual_key) {
            put_sequence(sequence, 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0), out,
                         length);
            return length;
        }
    // Ctrl+Space, and Ctrl+@ (Ctrl+2), as which Wine's console records NUL.
    const bool nul = ctrl && (key.virtual_key == KEY_SPACE ||
                              (key.virtual_key == KEY_TWO && key.character == 0));
    const wchar_t character = nul                           ? L'\0'
                              : key.virtual_key == KEY_BACK ? (ctrl ? L'\x08' : L'\x7f')
                                                            : key.character;
    // Shift, Ctrl or Alt alone, and other keys that type nothing.
    if (character == L'\0' && !nul)
        return 0;
    // Alt with Ctrl is AltGr, which types a character of its own.
    if (alt && !ctrl)
        put(out, length, "\x1b");
    out[length++] = character;
    return length;
}

unsigned key_presses(const key_typing &typing, const key_event &key)
{
    return (typing.windows_records && key.virtual_key != 0) || key.repeat == 0 ? 1 : key.repeat;
}

size_t whole_utf8_length(const char *bytes, size_t count)
{
    // Back over up to three continuation bytes (10xxxxxx) to the byte that
    // the last character starts with.
    size_t start = count;
    while (start > 0 && count - start < 3 &&
           (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return count;
    const unsigned char lead = static_cast<unsigned char>(bytes[start - 1]);
    const size_t needs = lead >= 0xF0 && lead < 0xF8   ? 4
                         : lead >= 0xE0 && lead < 0xF0 ? 3
                         : lead >= 0xC0 && lead < 0xE0 ? 2
                                                       : 1;
    return count - (start - 1) < needs ? start - 1 : count;
}

// The steps of "ESC [ ? N ; N ... h" (or l), which may be cut anywhere,
// and the modes that its numbers name.
enum { GROUND, ESCAPE, BRACKET, PRIVATE };
enum { NAMES_WINDOWS_RECORDS = 1, NAMES_ALTERNATE_SCREEN = 2 };

void follow_screen(screen_modes &modes, const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        const unsigned number = modes.number;
        if (modes.step == PRIVATE && c >= '0' && c <= '9') {
            // A number too long for a mode stays too long.
            modes.number = number < 100000 ? number * 10 + static_cast<unsigned>(c - '0') : number;
            continue;
        }
        if (modes.step == PRIVATE) {
            modes.named |= number == 9001 ? NAMES_WINDOWS_RECORDS
                           : number == 47 || number == 1047 || number == 1049
                               ? NAMES_ALTERNATE_SCREEN
                               : 0;
            modes.number = 0;
            if (c == ';')
                continue;
            if ((modes.named & NAMES_WINDOWS_RECORDS) != 0 && (c == 'h' || c == 'l'))
                modes.windows_records = c == 'h';
            if ((modes.named & NAMES_ALTERNATE_SCREEN) != 0 && (c == 'h' || c == 'l'))
                modes.alternate_screen = c == 'h';
        }
        const bool private_next = modes.step == BRACKET && c == '?';
        modes.step = c == '\x1b'                        ? ESCAPE
                     : modes.step == ESCAPE && c == '[' ? BRACKET
                     : private_next                     ? PRIVATE
                                                        : GROUND;
        modes.named = 0;
        modes.number = 0;
    }
}

size_t reset_text(const screen_modes &modes, wchar_t out[RESET_CAPACITY])
{
    static const char NORMAL_SCREEN[] = "\x1b[?1049l";
    static const char RESET[] =
        "\x1b[!p\x1b[?1l\x1b>\x1b[0m\x1b[?25h\x1b[?1000;1002;1003;1006;2004;1004;9001l";
    const char *const parts[] = {modes.alternate_screen ? NORMAL_SCREEN : "", RESET};
    size_t length = 0;
    for (const char *part : parts)
        put(out, length, part, -1, RESET_CAPACITY);
    return length;
}
