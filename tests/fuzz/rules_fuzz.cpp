// libFuzzer target for quorvin's pure rules, each checked against a model
// written apart from it. The first input byte picks the rule:
// - the launch request: the next byte is the major version; the rest, split
//   at NUL bytes, are the arguments after the tool's name. The line must
//   stay within its buffer, equal a plain join when it fits, and be refused
//   (left empty) exactly when it does not;
// - the command line guard: where the program's name ends on a Unicode and
//   a narrow line, and whether the narrow one is the exact conversion of
//   the Unicode one after it, in UTF-8 or in a one-byte code page;
// - the relay line: whatever text it is given, the reader stays within its
//   buffers, and what it accepts is exactly what the writer writes for the
//   fields it read, with full paths;
// - /verbatim's tail: on any narrow line, split by a model of the C
//   runtime, the text after each argument is found where the model ended
//   it, and nowhere when the vector says otherwise; split by the older
//   msvcrt.dll's rule for two quotes inside quotes, it is found where that
//   rule ended it, or nowhere, but never elsewhere.
#include "command_line.h"
#include "launch_request.h"
#include "link/relay_line.h"

#include "../runtime_split.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

static void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

static void launch_request_against_a_plain_join(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    const unsigned char major_version = data[0];
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);

    std::vector<std::string> arguments = {"quorvin"};
    if (!rest.empty()) {
        size_t start = 0;
        for (size_t nul; (nul = rest.find('\0', start)) != std::string::npos; start = nul + 1)
            arguments.push_back(rest.substr(start, nul - start));
        arguments.push_back(rest.substr(start));
    }
    std::vector<const char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());

    std::string reference;
    for (size_t i = 2; i < arguments.size(); ++i)
        reference += " " + arguments[i];

    // Exactly the capacity, on the heap, so that AddressSanitizer reports a
    // write even one byte past it.
    std::vector<char> line(PARAMETER_LINE_CAPACITY, 'Q');
    const launch_request request =
        make_launch_request(argc, argv.data(), major_version, line.data());

    require(request.parameters == line.data());
    require(request.parameters_length == reference.size());
    if (reference.size() <= PARAMETER_LINE_MAX_LENGTH)
        require(memcmp(line.data(), reference.c_str(), reference.size() + 1) == 0);
    else
        require(line[0] == '\0');
    require(request.file == (argc >= 2 && argv[1][0] != '\0' ? argv[1] : nullptr));
    require(wcscmp(request.verb, major_version >= 6 ? L"runas" : L"open") == 0);
}

// The model's conversion of one UTF-16 text, character by character:
// UTF-8 (no form for a lone surrogate) or a code page of U+0000 to U+00FF.
// `spelled` says whether every character had an exact form; '?' stands in
// where one had none, as Windows puts a stand-in there.
static std::string model_convert(bool utf8, const std::u16string &text, bool &spelled)
{
    std::string out;
    spelled = true;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t unit = text[i];
        if (!utf8) {
            spelled = spelled && unit <= 0xFF;
            out += unit <= 0xFF ? static_cast<char>(unit) : '?';
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00u);
            } else {
                spelled = false;
                unit = 0xFFFD;
            }
        }
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (unit >> 18));
            out += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

// The guard's conversion, through the model.
static int model_conversion(unsigned code_page, const wchar_t *text, int count, char *out,
                            int capacity)
{
    std::u16string units;
    for (int i = 0; count < 0 ? text[i] != L'\0' : i < count; ++i)
        units += static_cast<char16_t>(text[i]);
    if (count < 0)
        units += u'\0';
    bool spelled;
    const std::string converted = model_convert(code_page == 65001, units, spelled);
    if (!spelled || converted.size() > static_cast<size_t>(capacity))
        return -1;
    memcpy(out, converted.data(), converted.size());
    return static_cast<int>(converted.size());
}

// Where the runtime ends the program's name: at the first blank or tab with
// an even number of quotes before it.
template <typename text> size_t model_name_end(const text &line)
{
    size_t quotes = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            ++quotes;
        else if ((line[i] == ' ' || line[i] == '\t') && quotes % 2 == 0)
            return i;
    }
    return line.size();
}

static void guard_against_a_model(const uint8_t *data, size_t size)
{
    if (size < 3)
        return;
    const bool utf8 = data[0] & 1;
    const uint8_t edit = data[1], where = data[2];
    std::u16string wide;
    for (size_t i = 3; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        wide += unit == 0 ? u'a' : unit;
    }
    // The narrow line is the converted Unicode one, stand-ins and all, then
    // perhaps changed: a byte, its end, or its name.
    bool spelled;
    std::string narrow = model_convert(utf8, wide, spelled);
    if (!narrow.empty() && edit % 4 == 1)
        narrow[where % narrow.size()] = static_cast<char>(edit | 1);
    else if (edit % 4 == 2)
        narrow.resize(narrow.size() * where / 256);
    else if (edit % 4 == 3)
        narrow = std::string("\"C:\\a b\\q.exe\"") + narrow.substr(model_name_end(narrow));

    std::wstring wide_line(wide.begin(), wide.end());
    const size_t wide_name = model_name_end(wide);
    const size_t narrow_name = model_name_end(narrow);
    require(skip_program_name(wide_line.c_str()) == wide_line.c_str() + wide_name);
    require(skip_program_name(narrow.c_str()) == narrow.c_str() + narrow_name);

    bool tail_spelled;
    const std::string tail = model_convert(utf8, wide.substr(wide_name), tail_spelled);
    const command_line_state expected = !tail_spelled ? COMMAND_LINE_UNSPELLABLE
                                        : tail == narrow.substr(narrow_name) ? COMMAND_LINE_INTACT
                                                                             : COMMAND_LINE_ALTERED;
    require(compare_command_lines(wide_line.c_str(), narrow.c_str(), utf8 ? 65001 : 1252,
                                  model_conversion) == expected);
}

static void relay_line_reads_back_as_written(const uint8_t *data, size_t size)
{
    // UTF-16 text after a fixed start that a reading needs, so that the
    // fuzzer's changes land in the fields.
    std::wstring line = L"q.exe <relay> ";
    for (size_t i = 0; i + 1 < size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        line += unit == 0 ? L' ' : unit;
    }
    static relay_reading reading;
    if (!read_relay_line(line.c_str(), reading))
        return;
    static wchar_t again[RELAY_LINE_CAPACITY];
    require(write_relay_line(reading.request, reading.folder, reading.program,
                             reading.command + wcslen(reading.program) + 2, again));
    require(line.substr(6) == again);
    require(is_full_path(reading.folder) && is_full_path(reading.program));
    require(wcschr(reading.folder, L'"') == nullptr && wcschr(reading.program, L'"') == nullptr);
    require(reading.command[0] == L'"');
}

static void verbatim_tail_where_the_model_ends_each_argument(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const uint8_t change = data[0];
    std::string line(reinterpret_cast<const char *>(data + 1), size - 1);
    for (char &c : line)
        c = c == '\0' ? ' ' : c;
    const std::vector<std::pair<std::string, size_t>> split = split_with_ends(line);
    std::vector<std::string> texts;
    for (const auto &argument : split)
        texts.push_back(argument.first);
    std::vector<const char *> argv;
    for (const std::string &text : texts)
        argv.push_back(text.c_str());
    argv.push_back(nullptr);
    for (size_t file = 1; file < split.size(); ++file)
        require(find_verbatim_tail(line.c_str(), static_cast<int>(file), argv.data()) ==
                line.c_str() + split[file].second);
    // Windows' own msvcrt.dll ends quoting after two quotes inside quotes.
    const std::vector<std::pair<std::string, size_t>> older = split_with_ends(line, OLDER_MSVCRT);
    std::vector<const char *> older_argv;
    for (const auto &argument : older)
        older_argv.push_back(argument.first.c_str());
    older_argv.push_back(nullptr);
    for (size_t file = 1; file < older.size(); ++file) {
        const char *tail =
            find_verbatim_tail(line.c_str(), static_cast<int>(file), older_argv.data());
        require(tail == nullptr || tail == line.c_str() + older[file].second);
    }

    // A vector that says otherwise of one argument up to the file.
    if (split.size() < 2)
        return;
    const size_t changed = 1 + change % (split.size() - 1);
    std::string other = texts[changed];
    if ((change & 0x80) != 0 || other.empty())
        other += 'x';
    else
        other.pop_back();
    argv[changed] = other.c_str();
    require(find_verbatim_tail(line.c_str(), static_cast<int>(split.size() - 1), argv.data()) ==
            nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 4) {
    case 0:
        launch_request_against_a_plain_join(data + 1, size - 1);
        break;
    case 1:
        guard_against_a_model(data + 1, size - 1);
        break;
    case 2:
        relay_line_reads_back_as_written(data + 1, size - 1);
        break;
    default:
        verbatim_tail_where_the_model_ends_each_argument(data + 1, size - 1);
        break;
    }
    return 0;
}
