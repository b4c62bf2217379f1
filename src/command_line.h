// How quorvin reads its command line: the options in front of the file, the
// help request, where its own name ends, whether the narrow command line
// that the C runtime split says exactly what the Unicode one says, and,
// for /verbatim, where the text after the file begins. Nothing here calls
// the operating system, so it builds and is tested on any host.
#ifndef QUORVIN_COMMAND_LINE_H
#define QUORVIN_COMMAND_LINE_H

#include <stddef.h>

// What the leading arguments ask for. /wait or /inline, /verbatim, and /env
// (or with '-' for '/'), each at most once and in any order and letter case, as
// cmd's own options are; the first other argument is the file. RELAY_MARKER
// is how /inline starts quorvin's raised copy (src/relay/), read in the
// first argument alone: '<' and '>' cannot be in a file name, so no file
// that quorvin could be asked to start is ever taken for it.
enum quorvin_mode { MODE_LAUNCH, MODE_WAIT, MODE_INLINE, MODE_RELAY };
#define RELAY_MARKER "<relay>"
struct quorvin_options {
    quorvin_mode mode;
    bool verbatim;
    bool environment; // /env, which only /inline takes (see main)
    int count;        // how many arguments were options
    bool valid;       // false: an option given twice, or /wait with /inline
};
quorvin_options read_options(int argc, const char *const argv[]);

// True when the first argument is exactly "/?" or "-?". No file can bear
// either name, as '?' is not allowed in Windows file names.
bool asks_for_help(int argc, const char *const argv[]);

// Where the arguments start in a whole command line: past the program's own
// name, which the C runtime ends at the first blank or tab outside double
// quotes (each quote in it switches quoting, backslashes are plain). The
// same rule on the Unicode line and on the narrow one that the runtime
// splits, so that the two can be compared.
const wchar_t *skip_program_name(const wchar_t *command_line);
const char *skip_program_name(const char *command_line);

enum command_line_state { COMMAND_LINE_INTACT, COMMAND_LINE_UNSPELLABLE, COMMAND_LINE_ALTERED };

// Converts `count` UTF-16 units (-1: up to and with the NUL) into `out` in
// `code_page`, every character exactly; returns the bytes written, or -1
// when a character has no exact counterpart there (or `out` is too small).
// The platform's conversion on Windows, a model of it in the tests.
typedef int (*exact_conversion)(unsigned code_page, const wchar_t *text, int count, char *out,
                                int capacity);

// The longest command line that Windows starts a program with, in UTF-16
// units, the NUL included.
enum { COMMAND_LINE_CAPACITY = 32768 };

// Windows hands a narrow program its command line converted from the Unicode
// one, and puts a look-alike or '?' where the code page has no exact
// counterpart: a full-width quote becomes a real one, a division slash a
// switch's '/'. A command raised from such a line is not the one the caller
// gave. So every character after the program's own name (whose folder may
// be spelled any way) must convert exactly (else UNSPELLABLE), and the
// narrow text after the narrow name must be that conversion (else ALTERED):
// a look-alike quote or blank in quorvin's own folder can move where the
// narrow name ends, and with it every argument.
command_line_state compare_command_lines(const wchar_t *wide_line, const char *narrow_line,
                                         unsigned code_page, exact_conversion convert);

// /verbatim: the text of the command line after argument `file` (1 or
// more), exactly as the caller wrote it, from the first character after the
// text that argument was read from. Found on the narrow line that the C
// runtime split into `argv`, by the runtime's own rules: its program-name
// rule, then blanks and tabs between arguments, 2n backslashes and a quote
// giving n backslashes and a switch of quoting, 2n+1 giving n and a
// literal quote, two quotes inside quotes giving one. Each argument up to
// `file` read so must be the runtime's own argv[i]; where one is not, the
// runtime read the line otherwise (a trail byte of a double-byte character
// that looks like a backslash, say), and the answer is null rather than a
// guess.
const char *find_verbatim_tail(const char *command_line, int file, const char *const argv[]);

#endif
