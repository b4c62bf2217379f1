// What the entry point, the caller's side and the relay all ask of Windows
// (unraised and raised alike): one line to say, text converted exactly into
// quorvin's code page, one request to the shell, finding a program, and the
// end of a started program.
#ifndef QUORVIN_PLATFORM_H
#define QUORVIN_PLATFORM_H

#include "program_search.h"

#include <windows.h>

#include <stdarg.h>
#include <stddef.h>

// Exit statuses. OK: the file was started (or help was asked for). Not
// started: the shell, or under /inline the relay, could not start it (no
// such file, no program for the verb), or how the program ended is unknown.
// Refused: quorvin turned its command line down and asked the shell
// nothing. Declined: the request for administrator rights was said no to,
// by the number of the error the shell gives for it (ERROR_CANCELLED), so
// that a script can tell it apart. With /wait and /inline a started
// program's own status takes the place of OK.
enum { EXIT_OK = 0, EXIT_NOT_STARTED = 1, EXIT_REFUSED = 2, EXIT_DECLINED = 1223 };

// Writes `length` bytes of text in quorvin's code page to `target`: as
// Unicode where it is a console, which shows bytes in a code page of its
// own; as they are to a file or a pipe.
void write_text(HANDLE target, const char *text, size_t length);

// The one way quorvin refuses and fails: one line on standard error,
// "quorvin: " and then a format of the C runtime's (%s, %ls, %u, %lu and %.*lu
// only), checked by the compiler, and the status to end with:
//   return report(EXIT_REFUSED, "the file ...", ...);
// A line longer than a message needs is cut; a command never is.
#ifdef _WIN32
#define REPORT_FORMAT __attribute__((format(ms_printf, 2, 3)))
#else
#define REPORT_FORMAT __attribute__((format(printf, 2, 3)))
#endif
int report(int status, const char *format, ...) REPORT_FORMAT;

// A refusal of every mode: a path longer than the shell takes (a name, the
// path found for it, or under /inline the caller's folder).
extern const char TOO_LONG[];

// /inline's failure when the relay ended without saying that its status is
// its own: ended from outside, or unable to reach the caller either way.
extern const char RELAY_GONE[];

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

// Whether quorvin runs under Wine (ntdll's wine_get_version), for the few
// documented places where Wine's console differs from Windows' and one path
// cannot serve both.
bool runs_under_wine();

// The exact conversion that the command line guard and /verbatim rely on
// (see exact_conversion in command_line.h).
int narrow_exactly(unsigned code_page, const wchar_t *text, int count, char *out, int capacity);

// `text`, in quorvin's code page, as Unicode in `out`; false when it does
// not fit. What came through the command line guard converts back exactly.
bool to_unicode(const char *text, wchar_t *out, int capacity);

// Asks the shell once to start `file` with `verb` and `parameters`, with no
// owner window and no folder; EXIT_OK, or the failure said. With `process`,
// the process that the shell started goes there: null where it gave none
// (see NO_PROCESS_TO_WAIT_FOR). `named` is what messages call the file.
int start_through_the_shell(const wchar_t *verb, const wchar_t *file, const wchar_t *parameters,
                            int show, const char *named, HANDLE *process);

// The shell may hand a file to a program that is already running (by DDE,
// say), and then there is no process of its own to wait for.
#define NO_PROCESS_TO_WAIT_FOR "the shell started \"%s\" but gave no process to wait for"

// Where `name` (the file as the caller gave it) is, looked for where the
// caller's shell would look, and what quorvin makes of it. A name with a
// folder part is the file it names, or with each extension of PATHEXT in
// turn. A bare name is looked for in the current folder (unless Windows is
// set to leave it out), then in each folder on PATH: in each, as given when
// it has an extension, then with each extension of PATHEXT. What is found
// goes to `found` as a full path. The shell's own search, which a name
// found nowhere is left to, looks in quorvin's folder first and in the
// current folder in any case: a bare name that lies only there is refused.
enum found_kind {
    FOUND_FILE,             // at `found`
    FOUND_FOLDER,           // at `found`
    FOUND_NOTHING,          // a bare name, for the shell's registrations (App Paths)
    NOT_THERE,              // a name with a folder part
    ONLY_BESIDE_QUORVIN,    // refused: quorvin's folder is never searched
    ONLY_IN_CURRENT_FOLDER, // refused: Windows is set to leave it out
    PATH_TOO_LONG           // refused: the path found is longer than the shell takes
};
found_kind find_program(const wchar_t *name, wchar_t found[PATH_CAPACITY]);

// Ctrl+C and Ctrl+Break reach every process on the console: the program is
// the one to act on them, while both copies of quorvin go on waiting for
// its status. A handler, unlike ignoring the events outright, is not
// inherited by the program.
BOOL WINAPI keep_waiting(DWORD event);

// When `process` was created, or zero when that cannot be read.
FILETIME creation_time(HANDLE process);

// CONIN$ or CONOUT$ of the console quorvin is on, for reading and writing
// (as a program's standard handles are), inheritable or not; null where it
// cannot be opened.
HANDLE open_console(const wchar_t *name, bool inheritable);

// Waits for `process`, closes it, and gives its exit status, all 32 bits,
// in `status`; false, said, when that cannot be learnt.
bool wait_for_status(HANDLE process, const char *named, DWORD &status);

// The same, as the status to end with: the process's, or 1.
int wait_for_end(HANDLE process, const char *named);

// A list of attributes for CreateProcessW (Vista on) that names the `count`
// handles at `handles` (at most three, each once; none: no such list) as the
// only ones to inherit, and with `pseudo_console` the console to start on;
// null where Windows has no such list. Each call makes the list anew.
LPPROC_THREAD_ATTRIBUTE_LIST attribute_list(const HANDLE *handles, size_t count,
                                            void *pseudo_console);

#endif
