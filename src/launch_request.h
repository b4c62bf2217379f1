// The launch request: what quorvin asks the shell to do, worked out from the
// command line and the platform's major version alone. Nothing here calls the
// operating system, so it builds and is tested on any host.
#ifndef QUORVIN_LAUNCH_REQUEST_H
#define QUORVIN_LAUNCH_REQUEST_H

#include <stddef.h>

// Bytes in the caller's parameter line buffer, the terminating NUL included.
enum { PARAMETER_LINE_CAPACITY = 1024 };
// The longest parameter line that is ever handed to the shell.
enum { PARAMETER_LINE_MAX_LENGTH = PARAMETER_LINE_CAPACITY - 1 };
// From this major version on, "runas" raises rights through the consent
// prompt. Older shells know "runas" too, but there it opens a dialog that
// asks for another account's name and password; "open" starts the file
// with the caller's own rights and no prompt, which is what a script that
// runs on such a system can rely on.
enum { RUNAS_MIN_MAJOR_VERSION = 6 };

struct launch_request {
    // "open" or "runas", one of two constant texts, in Unicode, as the shell
    // is asked in Unicode.
    const wchar_t *verb;
    // argv[1] untouched; null when no file was given, an empty one included,
    // as an empty name names nothing the shell could start.
    const char *file;
    const char *parameters; // the caller's line buffer; never null
    // Length that the joined arguments need. Above PARAMETER_LINE_MAX_LENGTH
    // the line was not built (it is left empty) and nothing may be launched.
    size_t parameters_length;
};

// Joins argv[2] .. argv[argc - 1] into `line`, each after one blank, byte for
// byte. Returns the length the joined line needs. When that is more than
// PARAMETER_LINE_MAX_LENGTH the line is left empty rather than cut: a
// shortened command line is a different command.
size_t build_parameter_line(int argc, const char *const argv[], char line[PARAMETER_LINE_CAPACITY]);

// "runas" from RUNAS_MIN_MAJOR_VERSION on, "open" below it.
const wchar_t *choose_verb(unsigned char major_version);

launch_request make_launch_request(int argc, const char *const argv[], unsigned char major_version,
                                   char line[PARAMETER_LINE_CAPACITY]);

#endif
