// Both sides of /inline: what the caller's quorvin (src/caller/) tells its
// raised copy, the relay (src/relay/), written on one side and read back on
// the other; and the go-ahead, the words and the statuses that pass between
// them. The relay trusts none of it until it has read it back here: a line
// in any other form than the writer's is refused. Nothing here calls the
// operating system, so it builds and is tested on any host.
#ifndef QUORVIN_LINK_RELAY_LINE_H
#define QUORVIN_LINK_RELAY_LINE_H

#include "command_line.h"   // RELAY_MARKER
#include "program_search.h" // PATH_CAPACITY, append

#include <stddef.h>

// UTF-16 units in the relay's parameters: the marker and the numbers, two
// paths and a parameter line of at most 1023 bytes.
enum { RELAY_LINE_CAPACITY = 4096 };

// The id in the names of the caller's pipes (link/pipes.h), and the secret
// that the caller sends the relay through them: each 32 lower-case hex
// digits, 128 random bits, and the NUL.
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
    // to reach it for a relay that runs as another account. The secret that
    // the caller sends through them once it has made sure of the relay
    // (empty with the pipes), which no pipe's name holds: a process that
    // took the caller's id after it ended cannot know it.
    wchar_t pipes[PIPE_ID_CAPACITY];
    wchar_t secret[PIPE_ID_CAPACITY];
    // With /env, a file mapping of the caller's, by its value there, that
    // holds its environment block; 0 for none. A relay of another account
    // gets the block through the pipes instead.
    unsigned environment;
    standard_handle handles[STANDARD_HANDLES];
};

// Writes the relay's parameters, for the shell to start quorvin with:
//   <relay> PID CREATED_HIGH CREATED_LOW EVENT PIPES SECRET ENV IN OUT ERR "FOLDER"
//   "PROGRAM"PARAMETERS
// PIPES is the pipes' id and SECRET the secret, or "-" for none. ENV is the
// environment's mapping, or "-". Each handle is "-", "console" or its
// value, numbers in decimal; FOLDER is the caller's current folder and
// PROGRAM the program's full path; the parameter line (empty, or starting
// with a blank or a tab) follows the program's closing quote unchanged.
// Returns false when it does not fit.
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

// What the caller sends through its end pipe once it has made sure that the
// relay is the process the shell started, and before which the relay starts
// nothing: the secret of the relay line, and how the program is to meet the
// caller's console.
enum go_ahead_flags {
    // The caller's standard output and error are one file, pipe or console:
    // the program writes both into the output pipe, in the order written.
    GO_ONE_STREAM = 1,
    // The caller's standard input is a file: once the program has ended,
    // the relay says how much of what quorvin passed on it left unread.
    GO_COUNT_INPUT = 2,
    // The program gets a pseudo console of `columns` by `rows`, which
    // quorvin shows in its own console; else, where `output_code_page` is
    // not 0, a console that nobody sees.
    GO_PSEUDO_CONSOLE = 4,
};
struct go_ahead {
    wchar_t secret[PIPE_ID_LENGTH];
    unsigned flags;
    // The caller's console's code pages, for the program's console; 0 where
    // the caller has no console.
    unsigned input_code_page, output_code_page;
    unsigned short columns, rows;
    // With /env, the UTF-16 units of the caller's environment block, which
    // follows the go-ahead on the end pipe; 0 for none.
    unsigned environment_units;
};

// The most UTF-16 units of an environment block that /env passes: Windows
// takes any size from Vista on, and a variable of up to 32,767 units.
enum { ENVIRONMENT_CAPACITY = 131072 };

// The length of the environment block at `block`, in units up to and with
// the NUL that ends it, or 0 where it does not end within `available`
// units: its variables, each of at least one unit and ended by a NUL, then
// one more NUL. What the relay checks before it hands the block on.
size_t environment_length(const wchar_t *block, size_t available);

// What the caller sends through its end pipe after the go-ahead, while the
// program runs on a pseudo console, as one 32-bit word each: its window's
// new size, `columns | rows << 16` (never 0 rows), or a Ctrl+C or
// Ctrl+Break to raise there.
enum { CONSOLE_CTRL_C = 0, CONSOLE_CTRL_BREAK = 1 };

// The exit status of a relay that could not join the caller's pipes, with
// the error in its low 16 bits. Nothing else reaches the caller then, so
// the status says it, in the range that Windows keeps for applications' own
// codes (bit 29).
static const unsigned long NOT_JOINED = 0x20000000UL;

#endif
