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

quorvin_option read_option(int argc, const char *const argv[])
{
    if (argc < 2)
        return OPTION_NONE;
    const char *name = option_name(argv[1]);
    if (is_option(name, "wait"))
        return OPTION_WAIT;
    if (is_option(name, "inline"))
        return OPTION_INLINE;
    if (is_option(argv[1], RELAY_MARKER))
        return OPTION_RELAY;
    return OPTION_NONE;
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
