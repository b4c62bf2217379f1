#include "launch_request.h"

#include <string.h>

size_t build_parameter_line(int argc, const char *const argv[], char line[PARAMETER_LINE_CAPACITY])
{
    // Measure first and write only what fits as a whole, so that no caller
    // can ever see, or launch, a line cut short.
    size_t needed = 0;
    for (int i = 2; i < argc; ++i)
        needed += 1 + strlen(argv[i]);

    line[0] = '\0';
    if (needed > PARAMETER_LINE_MAX_LENGTH)
        return needed;

    // Keep the end in hand instead of searching for it for each argument.
    char *end = line;
    for (int i = 2; i < argc; ++i) {
        const size_t length = strlen(argv[i]);
        *end++ = ' ';
        memcpy(end, argv[i], length);
        end += length;
    }
    *end = '\0';
    return needed;
}

const char *choose_verb(unsigned char major_version)
{
    return major_version >= RUNAS_MIN_MAJOR_VERSION ? "runas" : "open";
}

// True when `argument` is `option`, ASCII letters in any case: options are
// read as cmd's own are, and only ASCII letters fold, whatever the code page.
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

bool asks_for_help(int argc, const char *const argv[])
{
    return argc >= 2 && (is_option(argv[1], "/?") || is_option(argv[1], "-?"));
}

bool asks_to_wait(int argc, const char *const argv[])
{
    return argc >= 2 && is_option(argv[1], "/wait");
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

launch_request make_launch_request(int argc, const char *const argv[], unsigned char major_version,
                                   char line[PARAMETER_LINE_CAPACITY])
{
    launch_request request;
    request.verb = choose_verb(major_version);
    // A runtime may hand over an empty vector for an empty command line, so
    // argv[1] is only looked at when it exists.
    request.file = argc >= 2 && argv[1][0] != '\0' ? argv[1] : nullptr;
    request.parameters_length = build_parameter_line(argc, argv, line);
    request.parameters = line;
    return request;
}
