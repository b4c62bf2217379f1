// The console entry point: the only code in quorvin that talks to the
// platform. It asks for the version, hands one request to the shell and ends.
#include "launch_request.h"

#include <stdio.h>
#include <windows.h>
#include <shellapi.h>

// Exit statuses. Launched means the request reached the shell; what the shell
// made of it (no such file, consent refused) is the shell's to report.
enum { EXIT_LAUNCHED = 0, EXIT_REFUSED = 2 };

// The C runtime would otherwise be free to expand * and ? against the working
// folder, and the started program must get the arguments exactly as typed.
extern "C" {
int _dowildcard = 0;
}

int main(int argc, char **argv)
{
    // Only the low byte, the major version, decides the verb.
    const unsigned char major_version = GetVersion() & 0xFF;

    char line[PARAMETER_LINE_CAPACITY];
    const launch_request request = make_launch_request(argc, argv, major_version, line);

    if (request.file == nullptr) {
        fputs("usage: quorvin file [argument ...]\n", stderr);
        return EXIT_REFUSED;
    }
    if (request.parameters_length > PARAMETER_LINE_MAX_LENGTH) {
        fprintf(stderr,
                "quorvin: the arguments need a parameter line of %lu "
                "characters; the limit is %d\n",
                static_cast<unsigned long>(request.parameters_length),
                static_cast<int>(PARAMETER_LINE_MAX_LENGTH));
        return EXIT_REFUSED;
    }

    ShellExecuteA(nullptr, request.verb, request.file, request.parameters, nullptr, SW_SHOWNORMAL);
    return EXIT_LAUNCHED;
}
