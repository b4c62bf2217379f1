#include "link/relay_line.h"

// A blank and `value` in decimal.
static bool append_number(wchar_t *out, size_t &length, unsigned value)
{
    wchar_t digits[12];
    wchar_t *start = digits + 11;
    *start = L'\0';
    do {
        *--start = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    *--start = L' ';
    return append(out, length, RELAY_LINE_CAPACITY, start);
}

bool write_relay_line(const relay_request &request, const wchar_t *folder, const wchar_t *program,
                      const wchar_t *parameters, wchar_t out[RELAY_LINE_CAPACITY])
{
    size_t length = 0;
    bool fits = append(out, length, RELAY_LINE_CAPACITY, L"" RELAY_MARKER) &&
                append_number(out, length, request.caller) &&
                append_number(out, length, request.created_high) &&
                append_number(out, length, request.created_low) &&
                append_number(out, length, request.status_event);
    const wchar_t *const hex_fields[] = {request.pipes, request.secret};
    for (const wchar_t *field : hex_fields)
        fits = fits && append(out, length, RELAY_LINE_CAPACITY, L" ") &&
               append(out, length, RELAY_LINE_CAPACITY, field[0] != L'\0' ? field : L"-");
    fits = fits && (request.environment != 0 ? append_number(out, length, request.environment)
                                             : append(out, length, RELAY_LINE_CAPACITY, L" -"));
    for (const standard_handle &handle : request.handles)
        fits = fits && (handle.kind == STANDARD_FILE
                            ? append_number(out, length, handle.value)
                            : append(out, length, RELAY_LINE_CAPACITY,
                                     handle.kind == STANDARD_CONSOLE ? L" console" : L" -"));
    const wchar_t *const rest[] = {L" \"", folder, L"\" \"", program, L"\"", parameters};
    for (const wchar_t *part : rest)
        fits = fits && append(out, length, RELAY_LINE_CAPACITY, part);
    return fits;
}

// The lenient reader's steps: each takes the blank before its field, or
// fails where there is none, and so never steps past the line's end.
static bool blank(const wchar_t *&at)
{
    return *at == L' ' && ++at;
}

// A blank, then a field up to the next blank or the end; its digits, if it
// starts with any, as `value`. Returns the field's first character.
static wchar_t read_field(const wchar_t *&at, unsigned &value)
{
    value = 0;
    if (!blank(at))
        return L'\0';
    const wchar_t first = *at;
    for (; *at >= L'0' && *at <= L'9'; ++at)
        value = value * 10 + static_cast<unsigned>(*at - L'0');
    while (*at != L'\0' && *at != L' ')
        ++at;
    return first;
}

// A blank, then the pipes' id or the secret: PIPE_ID_LENGTH hex digits as
// `id`, or "-" for none, as empty.
static bool read_hex_field(const wchar_t *&at, wchar_t id[PIPE_ID_CAPACITY])
{
    id[0] = L'\0';
    if (!blank(at))
        return false;
    if (*at == L'-')
        return ++at;
    for (int length = 0; length < PIPE_ID_LENGTH; ++length, ++at) {
        if (!((*at >= L'0' && *at <= L'9') || (*at >= L'a' && *at <= L'f')))
            return false;
        id[length] = *at;
        id[length + 1] = L'\0';
    }
    return true;
}

// A blank, then a full path in quotes.
static bool read_quoted(const wchar_t *&at, wchar_t out[PATH_CAPACITY])
{
    if (!blank(at) || *at != L'"')
        return false;
    size_t length = 0;
    for (++at; *at != L'"'; ++at) {
        if (*at == L'\0' || length == PATH_CAPACITY - 1)
            return false;
        out[length++] = *at;
    }
    out[length] = L'\0';
    ++at;
    return is_full_path(out);
}

bool read_relay_line(const wchar_t *command_line, relay_reading &reading)
{
    const wchar_t *line = skip_program_name(command_line);
    while (*line == L' ' || *line == L'\t')
        ++line;
    // Read leniently first: the marker, the fields, the two paths...
    const wchar_t *at = line;
    while (*at != L'\0' && *at != L' ')
        ++at;
    relay_request &request = reading.request;
    unsigned *const numbers[] = {&request.caller, &request.created_high, &request.created_low,
                                 &request.status_event};
    for (unsigned *number : numbers)
        read_field(at, *number);
    if (!read_hex_field(at, request.pipes) || !read_hex_field(at, request.secret))
        return false;
    read_field(at, request.environment);
    for (standard_handle &handle : reading.request.handles) {
        const wchar_t first = read_field(at, handle.value);
        handle.kind = first == L'-'   ? STANDARD_NONE
                      : first == L'c' ? STANDARD_CONSOLE
                                      : STANDARD_FILE;
    }
    if (!read_quoted(at, reading.folder))
        return false;
    reading.command = at + 1; // past the blank, unless read_quoted fails on it
    if (!read_quoted(at, reading.program))
        return false;
    // ...then take only a line that reads as the caller writes one: written
    // again from what was read, it must give the very same text. That rules
    // out any other marker, any other spelling of the fields, numbers too
    // large, and a parameter line that does not start with a blank or a
    // tab. Paths that are not full, which the writer would write as they
    // are, were refused as they were read.
    static wchar_t again[RELAY_LINE_CAPACITY];
    if ((*at != L'\0' && *at != L' ' && *at != L'\t') ||
        !write_relay_line(reading.request, reading.folder, reading.program, at, again))
        return false;
    size_t i = 0;
    while (again[i] != L'\0' && again[i] == line[i])
        ++i;
    return again[i] == line[i];
}

size_t environment_length(const wchar_t *block, size_t available)
{
    for (size_t at = 0; at < available; ++at) {
        if (block[at] == L'\0')
            return at + 1;
        while (at < available && block[at] != L'\0')
            ++at;
    }
    return 0;
}
