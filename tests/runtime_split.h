// A model of the C runtime's splitting of a command line into its argument
// vector, written apart from quorvin's own reading of it, for the tests and
// the fuzz target; on narrow or Unicode text alike. The program's name runs
// to the first blank or tab outside quotes; then arguments, where 2n
// backslashes and a quote give n backslashes and switch quoting, 2n+1 give
// n and a literal quote, and two quotes inside quotes give one. What
// quoting does after those two differs between runtimes: the newer ones
// (and Wine's msvcrt.dll) go on quoting, Windows' own msvcrt.dll, which
// quorvin links, stops (OLDER_MSVCRT).
#ifndef QUORVIN_TESTS_RUNTIME_SPLIT_H
#define QUORVIN_TESTS_RUNTIME_SPLIT_H

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

enum runtime_rule { NEWER_RUNTIMES, OLDER_MSVCRT };

// Each argument, the program's name first, and where in `line` it ended.
template <typename text>
std::vector<std::pair<text, size_t>> split_with_ends(const text &line,
                                                     runtime_rule rule = NEWER_RUNTIMES)
{
    std::vector<std::pair<text, size_t>> arguments(1);
    size_t i = 0;
    bool quoted = false;
    for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            arguments[0].first += line[i];
    }
    arguments[0].second = i;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            return arguments;
        text argument;
        quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    quoted = rule == NEWER_RUNTIMES;
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    argument += line[i++];
            }
        }
        arguments.push_back({argument, i});
    }
}

template <typename text>
std::vector<text> split_as_the_runtime_does(const text &line, runtime_rule rule = NEWER_RUNTIMES)
{
    std::vector<text> arguments;
    for (const auto &argument : split_with_ends(line, rule))
        arguments.push_back(argument.first);
    return arguments;
}

#endif
