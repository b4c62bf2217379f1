// How quorvin reads its command line: the option in front of the file, the
// help request, where its own name ends, and whether the narrow command line
// that the C runtime split says exactly what the Unicode one says. Nothing
// here calls the operating system, so it builds and is tested on any host.
#ifndef QUORVIN_COMMAND_LINE_H
#define QUORVIN_COMMAND_LINE_H

// What the first argument asks for. /wait and /inline (or -wait and
// -inline) are read there alone, in any letter case, as cmd's own options
// are; the launch request is then made from the vector that follows.
// RELAY_MARKER is how /inline starts quorvin's raised copy (src/relay/):
// '<' and '>' cannot be in a file name, so no file that quorvin could be
// asked to start is ever taken for it.
enum quorvin_option { OPTION_NONE, OPTION_WAIT, OPTION_INLINE, OPTION_RELAY };
#define RELAY_MARKER "<relay>"
quorvin_option read_option(int argc, const char *const argv[]);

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

#endif
