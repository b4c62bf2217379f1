// What the caller's quorvin tells its raised copy under /inline, written on
// one side and read back on the other. Nothing here calls the operating
// system, so it builds and is tested on any host; relay.cpp beside it does
// the calling.
#ifndef QUORVIN_RELAY_LINE_H
#define QUORVIN_RELAY_LINE_H

#include "command_line.h"   // RELAY_MARKER
#include "program_search.h" // PATH_CAPACITY, append

#include <stddef.h>

// UTF-16 units in the relay's parameters: the marker and the numbers, two
// paths and a parameter line of at most 1023 bytes.
enum { RELAY_LINE_CAPACITY = 4096 };

// The id in the names of the caller's pipes (relay/pipes.h): 32 lower-case
// hex digits, 128 random bits, and the NUL.
enum { PIPE_ID_LENGTH = 32, PIPE_ID_CAPACITY = PIPE_ID_LENGTH + 1 };

// How one of the caller's standard handles reaches the program.
enum standard_kind {
    STANDARD_NONE,    // the caller has none, nor will the program
    STANDARD_CONSOLE, // the caller's console, which the relay attaches to
    STANDARD_FILE,    // a file or a pipe, which the relay duplicates from the caller
};
struct standard_handle {
    standard_kind kind;
    // The handle in the caller, for STANDARD_FILE. Windows gives handles 32
    // significant bits, in 64-bit processes too.
    unsigned value;
};
enum { STANDARD_INPUT, STANDARD_OUTPUT, STANDARD_ERROR, STANDARD_HANDLES };

struct relay_request {
    unsigned caller; // the caller's process id
    // When the caller's process was created, the two halves of a FILETIME:
    // a process id can be another process's once the caller has ended, its
    // creation time cannot.
    unsigned created_high, created_low;
    // An event of the caller's, by its value there, that the relay sets
    // once the status it ends with is its own to give (the program's, or its
    // own failure, said where the caller reads it): a relay ended from
    // outside leaves it unset.
    unsigned status_event;
    // The id of the caller's pipes, or empty where it made none: the one way
    // to reach it for a relay that runs as another account.
    wchar_t pipes[PIPE_ID_CAPACITY];
    standard_handle handles[STANDARD_HANDLES];
};

// Writes the relay's parameters, for the shell to start quorvin with:
//   <relay> PID CREATED_HIGH CREATED_LOW EVENT PIPES IN OUT ERR "FOLDER" "PROGRAM"PARAMETERS
// PIPES is the pipes' id, or "-" for none. Each handle is "-", "console" or
// its value, numbers in decimal; FOLDER is
// the caller's current folder and PROGRAM the program's full path; the
// parameter line (empty, or starting with a blank or a tab) follows the
// program's closing quote unchanged. Returns false when it does not fit.
// Both paths must be full (is_full_path) and hold no quote (no Windows path
// does): the relay refuses a line with any other path.
bool write_relay_line(const relay_request &request, const wchar_t *folder, const wchar_t *program,
                      const wchar_t *parameters, wchar_t out[RELAY_LINE_CAPACITY]);

// What the relay reads back from its own Unicode command line.
struct relay_reading {
    relay_request request;
    wchar_t folder[PATH_CAPACITY];
    wchar_t program[PATH_CAPACITY];
    // Into the command line: the program's opening quote, from where the
    // rest is the program's own command line, as the caller gave it.
    const wchar_t *command;
};

// Reads a whole command line that quorvin's name starts, in exactly the form
// above; false for anything else.
bool read_relay_line(const wchar_t *command_line, relay_reading &reading);

#endif
