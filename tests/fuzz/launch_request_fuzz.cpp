// libFuzzer target for the launch request. The first input byte is the major
// version; the rest, split at NUL bytes, are the arguments after the tool's
// name. Whatever the arguments, the line must stay within its buffer, equal a
// plain join when it fits, and be refused (left empty) exactly when it does
// not.
#include "launch_request.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

static void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned char major_version = data[0];
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);

    std::vector<std::string> arguments = {"quorvin"};
    if (!rest.empty()) {
        size_t start = 0;
        for (size_t nul; (nul = rest.find('\0', start)) != std::string::npos; start = nul + 1)
            arguments.push_back(rest.substr(start, nul - start));
        arguments.push_back(rest.substr(start));
    }
    std::vector<const char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());

    std::string reference;
    for (size_t i = 2; i < arguments.size(); ++i)
        reference += " " + arguments[i];

    // Exactly the capacity, on the heap, so that AddressSanitizer reports a
    // write even one byte past it.
    std::vector<char> line(PARAMETER_LINE_CAPACITY, 'Q');
    const launch_request request =
        make_launch_request(argc, argv.data(), major_version, line.data());

    require(request.parameters == line.data());
    require(request.parameters_length == reference.size());
    if (reference.size() <= PARAMETER_LINE_MAX_LENGTH)
        require(memcmp(line.data(), reference.c_str(), reference.size() + 1) == 0);
    else
        require(line[0] == '\0');
    require(request.file == (argc >= 2 && argv[1][0] != '\0' ? argv[1] : nullptr));
    require(strcmp(request.verb, major_version >= 6 ? "runas" : "open") == 0);
    return 0;
}
