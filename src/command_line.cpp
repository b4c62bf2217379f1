#include "command_line.h"

// True when `argument` is `option`, ASCII letters in any case: only ASCII
// letters fold, whatever the code page.
static bool is_option(const char *argument, const char *option)
{
    for (; *option != '\0'; ++option, ++argument) {
        const char folded =
            *argument >= 'A' && *argument <= 'Z' ? static_cast<char>(*argument + 32) : *argument;
        if (folded != *option)
            return false;
    }
    return *argument == '\0';
}

// What follows the '/' or '-' that starts an option; '-' as well, for
// shells that take "/wait" for a path (Git Bash makes it C:/Program
// Files/Git/wait).
static const char *option_name(const char *argument)
{
    return *argument == '/' || *argument == '-' ? argument + 1 : "";
}

quorvin_options read_options(int argc, const char *const argv[])
{
    quorvin_options options = {MODE_LAUNCH, false, false, 0, true};
    if (argc >= 2 && is_option(argv[1], RELAY_MARKER)) {
        options.mode = MODE_RELAY;
        return options;
    }
    for (; options.count + 1 < argc; ++options.count) {
        const char *name = option_name(argv[options.count + 1]);
        const quorvin_mode mode = is_option(name, "wait")     ? MODE_WAIT
                                  : is_option(name, "inline") ? MODE_INLINE
                                                              : MODE_LAUNCH;
        if (mode != MODE_LAUNCH) {
            options.valid = options.valid && options.mode == MODE_LAUNCH;
            options.mode = mode;
        } else if (is_option(name, "verbatim")) {
            options.valid = options.valid && !options.verbatim;
            options.verbatim = true;
        } else if (is_option(name, "env")) {
            options.valid = options.valid && !options.environment;
            options.environment = true;
        } else {
            break;
        }
    }
    return options;
}

bool asks_for_help(int argc, const char *const argv[])
{
    return argc >= 2 && is_option(option_name(argv[1]), "?");
}

// Lead bytes of double-byte characters need no care: no code page that
// Windows runs programs in has a trail byte below 0x40, so a quote, a blank
// or a tab is always a character of its own.
template <typename character> const character *skip_name(const character *command_line)
{
    bool quoted = false;
    for (; *command_line != '\0'; ++command_line) {
        if (*command_line == '"')
            quoted = !quoted;
        else if (!quoted && (*command_line == ' ' || *command_line == '\t'))
            break;
    }
    return command_line;
}

const wchar_t *skip_program_name(const wchar_t *command_line)
{
    return skip_name(command_line);
}

const char *skip_program_name(const char *command_line)
{
    return skip_name(command_line);
}

command_line_state compare_command_lines(const wchar_t *wide_line, const char *narrow_line,
                                         unsigned code_page, exact_conversion convert)
{
    const wchar_t *wide = skip_program_name(wide_line);
    const char *narrow = skip_program_name(narrow_line);
    // Room for the longest command line in any code page: UTF-8 takes at
    // most three bytes for each UTF-16 unit.
    static char converted[COMMAND_LINE_CAPACITY * 3];
    const int length = convert(code_page, wide, -1, converted, sizeof converted);
    if (length <= 0)
        return COMMAND_LINE_UNSPELLABLE;
    // The conversion ends with the NUL, and no character but U+0000
    // converts to a NUL byte, so the comparison never steps past either end.
    for (int i = 0; i < length; ++i)
        if (narrow[i] != converted[i])
            return COMMAND_LINE_ALTERED;
    return COMMAND_LINE_INTACT;
}

// Moves `expected` past `c` when it starts with it; false when it does not.
static bool takes(const char *&expected, char c)
{
    if (*expected != c)
        return false;
    ++expected;
    return true;
}

// Reads the argument that starts at `at` as the runtime does, moving `at`
// past it; true when it reads as `expected`.
static bool reads_as(const char *&at, const char *expected)
{
    bool quoted = false, same = true;
    size_t backslashes = 0;
    for (;; ++at) {
        if (*at == '\\') {
            ++backslashes;
            continue;
        }
        // n backslashes stand for n / 2 before a quote, which they escape
        // when n is odd, and for n before anything else.
        const bool quote = *at == '"', escaped = quote && backslashes % 2 == 1;
        for (size_t kept = quote ? backslashes / 2 : backslashes; kept > 0; --kept)
            same = same && takes(expected, '\\');
        backslashes = 0;
        // An unescaped quote switches quoting, but for two inside quotes,
        // which stand for one.
        const bool doubled = quote && !escaped && quoted && at[1] == '"';
        if (quote && !escaped && !doubled) {
            quoted = !quoted;
            continue;
        }
        if (*at == '\0' || (!quoted && (*at == ' ' || *at == '\t')))
            break;
        same = same && takes(expected, *at);
        at += doubled ? 1 : 0;
    }
    return same && *expected == '\0';
}

const char *find_verbatim_tail(const char *command_line, int file, const char *const argv[])
{
    const char *at = skip_program_name(command_line);
    for (int i = 1; i <= file; ++i) {
        while (*at == ' ' || *at == '\t')
            ++at;
        if (!reads_as(at, argv[i]))
            return nullptr;
    }
    return at;
}
