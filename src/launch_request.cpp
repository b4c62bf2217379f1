#include "launch_request.h"

size_t build_parameter_line(int argc, const char *const argv[], char line[PARAMETER_LINE_CAPACITY])
{
    // Measure first and write only what fits as a whole, so that no caller
    // can ever see, or launch, a line cut short.
    size_t needed = 0;
    for (int i = 2; i < argc; ++i)
        for (const char *at = argv[i]; *at++ != '\0';)
            ++needed;
    needed += argc > 2 ? static_cast<size_t>(argc - 2) : 0;

    line[0] = '\0';
    if (needed > PARAMETER_LINE_MAX_LENGTH)
        return needed;

    // Keep the end in hand instead of searching for it for each argument.
    char *end = line;
    for (int i = 2; i < argc; ++i) {
        *end++ = ' ';
        for (const char *at = argv[i]; *at != '\0';)
            *end++ = *at++;
    }
    *end = '\0';
    return needed;
}

const wchar_t *choose_verb(unsigned char major_version)
{
    return major_version >= RUNAS_MIN_MAJOR_VERSION ? L"runas" : L"open";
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
