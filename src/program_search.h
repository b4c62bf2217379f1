// The rules by which quorvin finds a program where the caller's shell would:
// which names have a folder part or an extension, the items of PATH and
// PATHEXT, and which files start as programs.
// Nothing here calls the operating system, so it builds and is tested on any
// host; find_program in platform.cpp asks Windows which candidates exist.
#ifndef QUORVIN_PROGRAM_SEARCH_H
#define QUORVIN_PROGRAM_SEARCH_H

#include <stddef.h>

// UTF-16 units in a folder or a program's full path, the NUL included.
enum { PATH_CAPACITY = 1024 };
// The longest path that the shell takes, in UTF-16 units: MAX_PATH less its
// NUL. Its own functions keep paths in buffers of that size, and a longer
// name can crash it (Wine's, at about a thousand characters).
enum { LONGEST_PATH = 259 };

// The one bounded copy of wide text: `text` goes onto the end of `out`
// (whose `length` units are used, of `capacity`) only if all of it fits
// with the NUL.
bool append(wchar_t *out, size_t &length, size_t capacity, const wchar_t *text);

// True when `file` names a folder too (a drive, a backslash or a slash):
// such a name is taken relative to the current folder, never searched for.
bool has_folder_part(const wchar_t *file);

// True when `file` holds a character that no file name may (a wildcard, '<',
// '>' or a quote): it names no file, and looking for it as a pattern would
// find other files, quorvin.exe among them.
bool names_no_file(const wchar_t *file);

// True when `path` is a full path: a drive and its root folder, or a UNC
// path (\\server\share, \\?\...). Anything else means something else in
// another process's folder.
bool is_full_path(const wchar_t *path);

// Moves `list` past its next item of a PATH-like list (';' between items,
// quotes around any part, empty items skipped) and appends that item to
// `out` as `append` does, quotes left out. False at the list's end, and
// when the item does not fit: then `out` is as it was and `list` has still
// moved past the item.
bool append_next_item(const wchar_t *&list, wchar_t *out, size_t &length, size_t capacity);

// cmd.exe's extensions when PATHEXT is unset or empty.
#define DEFAULT_PATHEXT L".COM;.EXE;.BAT;.CMD"

// Programs (.exe, .com) and batch files (.bat, .cmd, which CreateProcessW
// hands to cmd.exe) are what /inline can start; a document has no program
// of its own to share the console with.
bool starts_as_a_program(const wchar_t *path);

// True when the last part of `path` has an extension.
bool has_extension(const wchar_t *path);

#endif
