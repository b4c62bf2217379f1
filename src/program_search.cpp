/*
 * Plain string rules for the program search, with no calls to the operating system: a bounded copy
 * of wide text, tests for folder separators, characters no file name may hold, full paths and
 * extensions, and a reader of PATH-like lists. append_next_item copies each unit through append,
 * and starts_as_a_program builds on extension and is_extension.
 */
#include "program_search.h"

bool append(wchar_t *out, size_t &length, size_t capacity, const wchar_t *text)
{
    size_t more = 0;
    while (text[more] != L'\0')
        ++more;
    // The NUL needs a unit too: with capacity 10 and length 7, three more units are refused.
    if (more >= capacity - length)
        return false;
    // Copying up to and including index `more` brings the NUL along, so `out` always stays
    // terminated.
    for (size_t i = 0; i <= more; ++i)
        out[length + i] = text[i];
    length += more;
    return true;
}

static bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/' || c == L':';
}

bool has_folder_part(const wchar_t *file)
{
    for (; *file != L'\0'; ++file)
        if (is_separator(*file))
            return true;
    return false;
}

bool names_no_file(const wchar_t *file)
{
    for (; *file != L'\0'; ++file)
        if (*file == L'*' || *file == L'?' || *file == L'<' || *file == L'>' || *file == L'"')
            return true;
    return false;
}

bool is_full_path(const wchar_t *path)
{
    // OR-ing 0x20 folds ASCII upper case onto lower case, so 'C' (0x43) becomes 'c' (0x63).
    const bool drive = ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') && path[1] == L':';
    return (drive && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\');
}

bool append_next_item(const wchar_t *&list, wchar_t *out, size_t &length, size_t capacity)
{
    while (*list == L';')
        ++list;
    if (*list == L'\0')
        return false;
    const size_t start = length;
    bool quoted = false, fits = true;
    // A ';' inside quotes stays in the item, and an unclosed quote runs on to the list's end.
    for (; *list != L'\0' && (quoted || *list != L';'); ++list) {
        const wchar_t unit[2] = {*list, L'\0'};
        if (*list == L'"')
            quoted = !quoted;
        else
            fits = fits && append(out, length, capacity, unit);
    }
    if (!fits) {
        length = start;
        out[length] = L'\0';
    }
    return fits;
}

// The extension of the last part of `path`, after its dot, or null.
static const wchar_t *extension(const wchar_t *path)
{
    const wchar_t *found = nullptr;
    for (; *path != L'\0'; ++path) {
        // A separator forgets any earlier dot, so "a.b\c" has no extension.
        if (is_separator(*path))
            found = nullptr;
        else if (*path == L'.')
            found = path + 1;
    }
    return found;
}

bool has_extension(const wchar_t *path)
{
    return extension(path) != nullptr;
}

// True when `found` is `known`, a lower-case ASCII extension, in any case.
static bool is_extension(const wchar_t *found, const wchar_t *known)
{
    for (; *known != L'\0'; ++found, ++known)
        if ((*found | 0x20) != *known)
            return false;
    return *found == L'\0';
}

bool starts_as_a_program(const wchar_t *path)
{
    static const wchar_t PROGRAMS[] = L"exe\0com\0bat\0cmd";
    const wchar_t *found = extension(path);
    // Each name takes four units, three letters and a NUL, so stepping by 4 through 16 units
    // visits all four.
    for (const wchar_t *known = PROGRAMS; found != nullptr && known < PROGRAMS + 16; known += 4)
        if (is_extension(found, known))
            return true;
    return false;
}
