// What the entry point and the relay both ask of Windows: one line to say,
// text converted exactly into quorvin's code page, one request to the shell,
// and the end of a started program.
#ifndef QUORVIN_PLATFORM_H
#define QUORVIN_PLATFORM_H

#include "program_search.h"

#include <windows.h>

#include <stdarg.h>
#include <stddef.h>

// Exit statuses. OK: the file was started (or help was asked for). Not
// started: the shell, or under /inline the relay, could not start it (no
// such file, no program for the verb, consent declined), or how the program
// ended is unknown. Refused: quorvin turned its command line down and asked
// the shell nothing. With /wait and /inline a started program's own status
// takes the place of OK.
enum { EXIT_OK = 0, EXIT_NOT_STARTED = 1, EXIT_REFUSED = 2 };

// Writes `length` bytes of text in quorvin's code page to `target`: as
// Unicode where it is a console, which shows bytes in a code page of its
// own; as they are to a file or a pipe.
void write_text(HANDLE target, const char *text, size_t length);

// The one way quorvin refuses and fails: one line on standard error, made
// from a format of the C runtime's (%s, %.*s, %lu and %u only), checked by
// the compiler, and the status to end with:
//   return report(EXIT_REFUSED, "quorvin: ...", ...);
// A line longer than a message needs is cut; a command never is.
#ifdef _WIN32
#define REPORT_FORMAT __attribute__((format(ms_printf, 2, 3)))
#else
#define REPORT_FORMAT __attribute__((format(printf, 2, 3)))
#endif
int report(int status, const char *format, ...) REPORT_FORMAT;

// A refusal shared by the command line guard and /inline: a format that
// takes what holds the characters, then the code page.
extern const char UNSPELLABLE[];

// A function of a system DLL, looked up by name, as `function`, or null:
// KERNEL32's later functions, which older Windows lack, and the shell's and
// COM's, which only a launch needs, so that the relay does not load them.
// Call it for a DLL not yet loaded only once the DLL search is narrowed.
FARPROC find_system_function(const char *dll, const char *name);
template <typename function> function system_function(const char *dll, const char *name)
{
    // Casting through void (*)() tells the compiler that the change of
    // function type is meant.
    return reinterpret_cast<function>(
        reinterpret_cast<void (*)()>(find_system_function(dll, name)));
}

// The exact conversion that the command line guard and /inline rely on (see
// exact_conversion in command_line.h).
int narrow_exactly(unsigned code_page, const wchar_t *text, int count, char *out, int capacity);

// Asks the shell once to start `file` with `verb` and `parameters`, with no
// owner window and no folder; with `wait`, waits for the process it starts
// and returns its status. `named` is what messages call the file.
int start_through_the_shell(const char *verb, const char *file, const char *parameters, int show,
                            bool wait, const char *named);

// Where `file` (as the caller gave it, in quorvin's code page) is, looked
// for where the caller's shell would look: a name with a folder part
// relative to the current folder; a bare name in the current folder (unless
// Windows is set to leave it out), then in each folder on PATH. In each
// folder, the name as given when it has an extension, then with each
// extension of PATHEXT in turn. Never in quorvin's own folder, where the
// shell would look first: a bare name found only there is FOUND_BESIDE_QUORVIN.
// A name with a folder part that is not there is NOT_THERE.
enum found_kind {
    FOUND_FILE,
    FOUND_FOLDER,
    FOUND_NOTHING,
    NOT_THERE,
    FOUND_BESIDE_QUORVIN,
    NAME_TOO_LONG
};
found_kind find_program(const char *file, wchar_t found[PATH_CAPACITY]);

// Waits for `process`, closes it, and returns its exit status, all 32 bits.
int wait_for_end(HANDLE process, const char *named);

#endif
