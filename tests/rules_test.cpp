#include "command_line.h"
#include "launch_request.h"
#include "program_search.h"
#include "link/relay_line.h"
#include "caller/terminal.h"

#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

namespace
{

// An argument vector as the runtime hands it over: element 0 is the tool's
// name and element argc is null.
struct argument_vector {
    std::vector<std::string> texts;
    std::vector<const char *> pointers;

    explicit argument_vector(std::vector<std::string> arguments) : texts(std::move(arguments))
    {
        for (const std::string &text : texts)
            pointers.push_back(text.c_str());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts.size()); }
    const char *const *argv() const { return pointers.data(); }
};

// The line buffer followed by a guard zone, to catch any write past the
// capacity.
struct guarded_line {
    enum { GUARD = 64 };
    char bytes[PARAMETER_LINE_CAPACITY + GUARD];

    guarded_line() { memset(bytes, '#', sizeof bytes); }
    bool guard_intact() const
    {
        for (size_t i = PARAMETER_LINE_CAPACITY; i < sizeof bytes; ++i)
            if (bytes[i] != '#')
                return false;
        return true;
    }
};

struct join_case {
    const char *what;
    std::vector<std::string> arguments;
    const char *expected;
};

TEST(BuildParameterLine, JoinsArgumentsAfterTheFileByteForByte)
{
    const join_case cases[] = {
        {"tool name alone", {"quorvin"}, ""},
        {"file alone", {"quorvin", "notepad.exe"}, ""},
        {"two arguments", {"quorvin", "prog", "a", "b"}, " a b"},
        {"argument holding a blank is not requoted", {"quorvin", "prog", "x y"}, " x y"},
        {"empty argument gives its blank alone", {"quorvin", "prog", "", "x"}, "  x"},
        {"trailing empty argument", {"quorvin", "prog", "a", ""}, " a "},
        {"only empty arguments", {"quorvin", "prog", "", "", ""}, "   "},
        {"percent signs are not format directives",
         {"quorvin", "prog", "%s%n%d", "100%"},
         " %s%n%d 100%"},
        {"quotes and backslashes travel unchanged",
         {"quorvin", "prog", "\"a b\"", "C:\\x\\\\\""},
         " \"a b\" C:\\x\\\\\""},
        {"tabs and bytes outside ASCII",
         {"quorvin", "prog", "a\tb", "\xe9t\xe9\x81\x40"},
         " a\tb \xe9t\xe9\x81\x40"},
        {"wildcards are plain text", {"quorvin", "prog", "*.txt", "a?c"}, " *.txt a?c"},
        {"the file never joins the line", {"quorvin", "C:\\Program Files\\p.exe", "-v"}, " -v"},
    };
    for (const join_case &c : cases) {
        const argument_vector args(c.arguments);
        guarded_line line;
        const size_t length = build_parameter_line(args.argc(), args.argv(), line.bytes);
        EXPECT_STREQ(line.bytes, c.expected) << c.what;
        EXPECT_EQ(length, strlen(c.expected)) << c.what;
        EXPECT_TRUE(line.guard_intact()) << c.what;
    }
}

struct boundary_case {
    const char *what;
    std::vector<std::string> arguments; // after the tool's name and the file
    size_t needed;
};

std::vector<std::string> repeated(size_t count, const std::string &text)
{
    return std::vector<std::string>(count, text);
}

TEST(BuildParameterLine, FillsTheLineToCapacityAndRefusesOneCharacterMore)
{
    const boundary_case cases[] = {
        {"one long argument that fits", {std::string(1022, 'x')}, 1023},
        {"one long argument a character too long", {std::string(1023, 'x')}, 1024},
        {"many empty arguments that fit", repeated(1023, ""), 1023},
        {"many empty arguments, one too many", repeated(1024, ""), 1024},
        {"one-character arguments and an empty one",
         [] {
             std::vector<std::string> a = repeated(511, "a");
             a.push_back("");
             return a;
         }(),
         1023},
        {"one-character arguments, one too many", repeated(512, "a"), 1024},
        {"far beyond the capacity", repeated(40, std::string(1000, 'z')), 40 * 1001},
    };
    for (const boundary_case &c : cases) {
        std::vector<std::string> arguments = {"quorvin", "prog"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const argument_vector args(arguments);
        guarded_line line;
        const size_t length = build_parameter_line(args.argc(), args.argv(), line.bytes);
        EXPECT_EQ(length, c.needed) << c.what;
        EXPECT_TRUE(line.guard_intact()) << c.what;
        if (c.needed <= PARAMETER_LINE_MAX_LENGTH) {
            std::string expected;
            for (const std::string &argument : c.arguments)
                expected += " " + argument;
            EXPECT_EQ(std::string(line.bytes), expected) << c.what;
        } else {
            // Refused lines are left empty, never cut to what fits.
            EXPECT_STREQ(line.bytes, "") << c.what;
        }
    }
}

TEST(ChooseVerb, RunasFromMajorVersionSixOn)
{
    const struct {
        unsigned char major;
        const wchar_t *verb;
    } cases[] = {{0, L"open"},   {4, L"open"},    {5, L"open"},    {6, L"runas"},  {7, L"runas"},
                 {10, L"runas"}, {127, L"runas"}, {128, L"runas"}, {255, L"runas"}};
    for (const auto &c : cases)
        EXPECT_STREQ(choose_verb(c.major), c.verb) << "major version " << int(c.major);
}

TEST(MakeLaunchRequest, TakesTheFileUnchangedAndTheLineFromTheCallersBuffer)
{
    const argument_vector args({"quorvin", "  \"odd file\" ", "a", "b c"});
    char line[PARAMETER_LINE_CAPACITY];
    const launch_request request = make_launch_request(args.argc(), args.argv(), 6, line);
    EXPECT_STREQ(request.verb, L"runas");
    EXPECT_EQ(request.file, args.argv()[1]); // the runtime's own string, not a copy
    EXPECT_EQ(request.parameters, line);
    EXPECT_STREQ(request.parameters, " a b c");
    EXPECT_EQ(request.parameters_length, 6u);
    EXPECT_STREQ(make_launch_request(args.argc(), args.argv(), 5, line).verb, L"open");
}

TEST(MakeLaunchRequest, HasNoFileWhenTheVectorHoldsNone)
{
    const argument_vector name_only({"quorvin"});
    const argument_vector empty({});
    const argument_vector empty_file({"quorvin", ""});
    for (const argument_vector *args : {&name_only, &empty, &empty_file}) {
        char line[PARAMETER_LINE_CAPACITY];
        memset(line, 'x', sizeof line);
        const launch_request request = make_launch_request(args->argc(), args->argv(), 10, line);
        EXPECT_EQ(request.file, nullptr);
        ASSERT_NE(request.parameters, nullptr);
        EXPECT_STREQ(request.parameters, "");
        EXPECT_EQ(request.parameters_length, 0u);
    }
}

TEST(SkipProgramName, EndsTheNameWhereTheRuntimeDoes)
{
    // The same rule on the Unicode line and on the narrow one; the narrow
    // text here is the Unicode text's ASCII, byte for byte.
    const struct {
        const wchar_t *what, *command_line, *rest;
    } cases[] = {
        {L"plain name", L"quorvin.exe a b", L" a b"},
        {L"a tab ends it too", L"quorvin.exe\ta", L"\ta"},
        {L"a quoted blank does not", L"\"C:\\My Tools\\quorvin.exe\" a", L" a"},
        {L"quotes switch on and off inside it", L"C:\\\"My \"Tools\\q\"x y\" a", L" a"},
        {L"backslashes before a quote escape nothing", L"\"C:\\dir\\\" a", L" a"},
        {L"an unclosed quote takes the rest", L"\"C:\\a b a", L""},
        {L"name alone", L"quorvin.exe", L""},
        {L"empty line", L"", L""},
        {L"a leading blank ends an empty name", L" quorvin.exe", L" quorvin.exe"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(skip_program_name(c.command_line), c.rest) << c.what;
        const std::wstring wide = c.command_line;
        const std::string narrow(wide.begin(), wide.end());
        EXPECT_EQ(std::string(skip_program_name(narrow.c_str())),
                  std::string(wide.end() - static_cast<long>(wcslen(c.rest)), wide.end()))
            << c.what;
    }
    // Bytes above 0x7F are plain characters of the name: a trail byte of a
    // double-byte character never looks like a quote, a blank or a tab.
    EXPECT_STREQ(skip_program_name("\"C:\\\x83\x5c\xe9 x\\q.exe\" a"), " a");
}

// The options in front of the file: /wait or /inline, and /verbatim, each
// at most once, in any order, any letter case, with '/' or '-'; the relay's
// marker in the first argument alone (1.7.0's "<anchor>" is no marker any
// more); then "/?" or "-?" asks for help.
TEST(LeadingArguments, AreOptionsUntilTheFirstOtherArgument)
{
    const quorvin_mode LAUNCH = MODE_LAUNCH, WAIT = MODE_WAIT, INLINE = MODE_INLINE,
                       RELAY = MODE_RELAY;
    const struct {
        std::vector<std::string> arguments;
        quorvin_mode mode;
        bool verbatim;
        int count;
        bool valid;
        bool help; // asked after the options
    } cases[] = {
        {{"quorvin", "prog", "/wait"}, LAUNCH, false, 0, true, false},
        {{"quorvin"}, LAUNCH, false, 0, true, false},
        {{}, LAUNCH, false, 0, true, false},
        {{"quorvin", ""}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/wait", "prog"}, WAIT, false, 1, true, false},
        {{"quorvin", "/WAIT"}, WAIT, false, 1, true, false},
        {{"quorvin", "-wAiT", "prog"}, WAIT, false, 1, true, false},
        {{"quorvin", "/InLiNe", "prog"}, INLINE, false, 1, true, false},
        {{"quorvin", "-inline", "prog"}, INLINE, false, 1, true, false},
        {{"quorvin", "/verbatim", "prog"}, LAUNCH, true, 1, true, false},
        {{"quorvin", "-VERBATIM"}, LAUNCH, true, 1, true, false},
        {{"quorvin", "/wait", "/verbatim", "prog"}, WAIT, true, 2, true, false},
        {{"quorvin", "/Verbatim", "-Inline", "prog", "/wait"}, INLINE, true, 2, true, false},
        {{"quorvin", "/wait", "/inline", "prog"}, INLINE, false, 2, false, false},
        {{"quorvin", "/inline", "-wait", "prog"}, WAIT, false, 2, false, false},
        {{"quorvin", "/wait", "/wait", "prog"}, WAIT, false, 2, false, false},
        {{"quorvin", "/verbatim", "-verbatim", "prog"}, LAUNCH, true, 2, false, false},
        {{"quorvin", "/verbatim", "prog", "/verbatim"}, LAUNCH, true, 1, true, false},
        {{"quorvin", "<relay>", "1"}, RELAY, false, 0, true, false},
        {{"quorvin", "/wait", "<relay>"}, WAIT, false, 1, true, false},
        {{"quorvin", "<anchor>"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/?"}, LAUNCH, false, 0, true, true},
        {{"quorvin", "-?", "more"}, LAUNCH, false, 0, true, true},
        {{"quorvin", "/wait", "/?"}, WAIT, false, 1, true, true},
        {{"quorvin", "/verbatim", "/inline", "-?", "x"}, INLINE, true, 2, true, true},
        {{"quorvin", "prog", "/?"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/??"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "?"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "-"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "-?x"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/h"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "--help"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "--wait", "x"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "-/wait"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/-inline"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "wait"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/wai"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/waitx"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/wait "}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/inlin"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/inline:"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/verbatimx"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "/verb"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "<relay"}, LAUNCH, false, 0, true, false},
        {{"quorvin", "relay"}, LAUNCH, false, 0, true, false},
    };
    for (const auto &c : cases) {
        const argument_vector args(c.arguments);
        std::string what;
        for (const std::string &argument : c.arguments)
            what += "[" + argument + "]";
        const quorvin_options options = read_options(args.argc(), args.argv());
        EXPECT_EQ(options.mode, c.mode) << what;
        EXPECT_EQ(options.verbatim, c.verbatim) << what;
        EXPECT_EQ(options.count, c.count) << what;
        EXPECT_EQ(options.valid, c.valid) << what;
        EXPECT_EQ(asks_for_help(args.argc() - options.count, args.argv() + options.count), c.help)
            << what;
    }
}

// The text after the file, found by the runtime's rules, on a narrow
// command line and the vector the runtime made of it (here: the model's).
TEST(VerbatimTail, BeginsRightAfterTheTextTheFileWasReadFrom)
{
    const struct {
        const char *what;
        std::string line;
        std::vector<std::string> argv; // as the runtime split `line`, up to the file
        int file;
        const char *tail; // null: refused
    } cases[] = {
        {"plain", "q.exe prog a  b", {"q.exe", "prog"}, 1, " a  b"},
        {"nothing after the file", "q.exe prog", {"q.exe", "prog"}, 1, ""},
        {"trailing blanks stay", "q.exe prog a   ", {"q.exe", "prog"}, 1, " a   "},
        {"blanks only", "q.exe prog   ", {"q.exe", "prog"}, 1, "   "},
        {"tabs and runs of them", "q.exe\t\tprog\t \ta\t", {"q.exe", "prog"}, 1, "\t \ta\t"},
        {"after one option",
         "q.exe /verbatim prog \"a b\"",
         {"q.exe", "/verbatim", "prog"},
         2,
         " \"a b\""},
        {"after two, in either order",
         "q.exe -VERBATIM /wait cmd /c \"\"x y\" z\"",
         {"q.exe", "-VERBATIM", "/wait", "cmd"},
         3,
         " /c \"\"x y\" z\""},
        {"a quoted file with blanks",
         "q.exe /verbatim \"C:\\My Tools\\p.exe\" x",
         {"q.exe", "/verbatim", "C:\\My Tools\\p.exe"},
         2,
         " x"},
        {"a quoted name of quorvin's own",
         "\"C:\\a b\\q.exe\" /verbatim p ^%x%",
         {"C:\\a b\\q.exe", "/verbatim", "p"},
         2,
         " ^%x%"},
        {"a file glued to a quoted part",
         "q.exe /verbatim \"a b\"c d",
         {"q.exe", "/verbatim", "a bc"},
         2,
         " d"},
        {"a quote in the middle switches quoting",
         "q.exe /verbatim a\"b c\"d e",
         {"q.exe", "/verbatim", "ab cd"},
         2,
         " e"},
        {"an empty file in quotes", "q.exe /verbatim \"\" x", {"q.exe", "/verbatim", ""}, 2, " x"},
        {"two quotes inside quotes give one",
         "q.exe /verbatim \"a\"\"b c\" d",
         {"q.exe", "/verbatim", "a\"b c"},
         2,
         " d"},
        {"backslashes before a quote, even",
         "q.exe /verbatim \"C:\\d\\\\\" x",
         {"q.exe", "/verbatim", "C:\\d\\"},
         2,
         " x"},
        {"backslashes before a quote, odd",
         "q.exe /verbatim a\\\"b c",
         {"q.exe", "/verbatim", "a\"b"},
         2,
         " c"},
        {"three before a quote",
         "q.exe /verbatim a\\\\\\\"b c",
         {"q.exe", "/verbatim", "a\\\"b"},
         2,
         " c"},
        {"backslashes elsewhere are plain",
         "q.exe /verbatim C:\\a\\\\b x",
         {"q.exe", "/verbatim", "C:\\a\\\\b"},
         2,
         " x"},
        {"an unclosed quote takes the rest",
         "q.exe /verbatim \"a b",
         {"q.exe", "/verbatim", "a b"},
         2,
         ""},
        {"an option in quotes", "q.exe \"/verbatim\" p x", {"q.exe", "/verbatim", "p"}, 2, " x"},
        // Where the runtime read the line otherwise, nothing is guessed.
        {"another file", "q.exe /verbatim a b", {"q.exe", "/verbatim", "b"}, 2, nullptr},
        {"the file read longer",
         "q.exe /verbatim \"a\"\"b c\" d",
         {"q.exe", "/verbatim", "a\""},
         2,
         nullptr},
        {"a double-byte character ending in 0x5c before a quote",
         "q.exe /verbatim \"\x95\x5c\" x",
         {"q.exe", "/verbatim", "\x95\x5c"},
         2,
         nullptr},
        {"an option read otherwise",
         "q.exe /verbatim\\\" p x",
         {"q.exe", "/verbatim", "p"},
         2,
         nullptr},
        {"the line ends before the file",
         "q.exe /verbatim",
         {"q.exe", "/verbatim", "p"},
         2,
         nullptr},
    };
    for (const auto &c : cases) {
        const argument_vector args(c.argv);
        const char *tail = find_verbatim_tail(c.line.c_str(), c.file, args.argv());
        if (c.tail == nullptr) {
            EXPECT_EQ(tail, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(tail, nullptr) << c.what;
        EXPECT_STREQ(tail, c.tail) << c.what;
        // The very text of the line, not a copy.
        EXPECT_EQ(tail, c.line.c_str() + c.line.size() - strlen(c.tail)) << c.what;
    }
    // A tail of 1,023 bytes and one of 1,024 are found alike; the limit is
    // the entry point's.
    for (size_t length : {1023u, 1024u}) {
        const std::string line = "q.exe /verbatim p " + std::string(length - 1, 'x');
        const argument_vector args({"q.exe", "/verbatim", "p"});
        EXPECT_EQ(strlen(find_verbatim_tail(line.c_str(), 2, args.argv())), length);
    }
}

// A model of an exact conversion, written apart from the platform's: UTF-8,
// which has no form for a lone surrogate, or a code page that spells
// U+0000 to U+00FF as one byte each and nothing else.
int model_conversion(unsigned code_page, const wchar_t *text, int count, char *out, int capacity)
{
    std::string converted;
    const size_t length = count < 0 ? wcslen(text) + 1 : static_cast<size_t>(count);
    for (size_t i = 0; i < length; ++i) {
        unsigned long unit = static_cast<unsigned long>(text[i]) & 0xFFFF;
        if (code_page != 65001) {
            if (unit > 0xFF)
                return -1;
            converted += static_cast<char>(unit);
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            const unsigned long next = i + 1 < length ? static_cast<unsigned long>(text[i + 1]) : 0;
            if (unit > 0xDBFF || next < 0xDC00 || next > 0xDFFF)
                return -1;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        if (unit < 0x80) {
            converted += static_cast<char>(unit);
        } else if (unit < 0x800) {
            converted += static_cast<char>(0xC0 | (unit >> 6));
            converted += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            converted += static_cast<char>(0xE0 | (unit >> 12));
            converted += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            converted += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            converted += static_cast<char>(0xF0 | (unit >> 18));
            converted += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
            converted += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            converted += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    if (converted.size() > static_cast<size_t>(capacity))
        return -1;
    memcpy(out, converted.data(), converted.size());
    return static_cast<int>(converted.size());
}

TEST(CompareCommandLines, TakesANarrowLineOnlyWhenItIsTheExactConversionAfterEachName)
{
    const struct {
        const char *what;
        unsigned code_page;
        std::wstring wide;
        std::string narrow;
        command_line_state state;
    } cases[] = {
        {"the same text", 1252, L"q.exe a \xe9", "q.exe a \xe9", COMMAND_LINE_INTACT},
        {"the names may differ", 1252, L"\"C:\\\x4e00\\q.exe\" a", "\"C:\\?\\q.exe\" a",
         COMMAND_LINE_INTACT},
        {"no arguments on either", 1252, L"q.exe", "other.exe", COMMAND_LINE_INTACT},
        {"a character the code page lacks", 1252, L"q.exe a\x4e00", "q.exe a?",
         COMMAND_LINE_UNSPELLABLE},
        {"a look-alike in its place", 1252, L"q.exe a\xff02", "q.exe a\"",
         COMMAND_LINE_UNSPELLABLE},
        {"UTF-8", 65001, L"q.exe \x4e00 \xd83d\xde00", "q.exe \xe4\xb8\x80 \xf0\x9f\x98\x80",
         COMMAND_LINE_INTACT},
        {"a lone surrogate", 65001, L"q.exe a\xd800", "q.exe a\xef\xbf\xbd",
         COMMAND_LINE_UNSPELLABLE},
        {"more on the narrow line", 1252, L"q.exe a", "q.exe a b", COMMAND_LINE_ALTERED},
        {"less on the narrow line", 1252, L"q.exe a b", "q.exe a", COMMAND_LINE_ALTERED},
        {"arguments on the narrow line alone", 1252, L"q.exe", "q.exe a", COMMAND_LINE_ALTERED},
        {"one byte changed", 1252, L"q.exe abc", "q.exe abd", COMMAND_LINE_ALTERED},
        {"the narrow name ends elsewhere", 1252, L"\"C:\\a b\\q.exe\" x", "\"C:\\a\" b\\q.exe\" x",
         COMMAND_LINE_ALTERED},
        {"a line at the Unicode limit", 65001, L"q.exe " + std::wstring(32760, L'\x4e00'),
         "q.exe " + std::string(32760 * 3, 'x'), COMMAND_LINE_ALTERED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            compare_command_lines(c.wide.c_str(), c.narrow.c_str(), c.code_page, model_conversion),
            c.state)
            << c.what;
}

// ---- The relay line, written by the caller and read back by the relay.

std::wstring written(const relay_request &request, const wchar_t *folder, const wchar_t *program,
                     const wchar_t *parameters)
{
    wchar_t line[RELAY_LINE_CAPACITY];
    if (!write_relay_line(request, folder, program, parameters, line))
        return L"(does not fit)";
    return line;
}

TEST(RelayLine, WritesTheFieldsAndReadsBackExactlyWhatWasWritten)
{
    const relay_request requests[] = {
        {4321,
         31222024,
         3567587328,
         36,
         L"0123456789abcdef0123456789abcdef",
         L"fedcba9876543210fedcba9876543210",
         0,
         {{STANDARD_CONSOLE, 0}, {STANDARD_FILE, 28}, {STANDARD_NONE, 0}}},
        {0xFFFFFFFF,
         0xFFFFFFFF,
         0xFFFFFFFF,
         0xFFFFFFFC,
         L"ffffffffffffffffffffffffffffffff",
         L"00000000000000000000000000000000",
         0xFFFFFFF8,
         {{STANDARD_FILE, 0}, {STANDARD_FILE, 0xFFFFFFFC}, {STANDARD_CONSOLE, 0}}},
        {1, 0, 0, 0, L"", L"", 44, {{STANDARD_NONE, 0}, {STANDARD_NONE, 0}, {STANDARD_NONE, 0}}},
    };
    // /verbatim's lines may start with a tab, hold runs of blanks, and end
    // in one.
    const wchar_t *const parameters[] = {L"", L" a", L"  \"a b\" \\\" x ", L"\t\"\" ^& ",
                                         L" \x4e00 \xd83d\xde00"};
    for (const relay_request &request : requests) {
        for (const wchar_t *tail : parameters) {
            const std::wstring line = written(request, L"C:\\w \x65e5", L"C:\\p q\\t.exe", tail);
            relay_reading reading;
            const std::wstring command_line = L"\"C:\\Tools\\quorvin.exe\" " + line;
            ASSERT_TRUE(read_relay_line(command_line.c_str(), reading))
                << std::string(line.begin(), line.end());
            EXPECT_EQ(reading.request.caller, request.caller);
            EXPECT_EQ(reading.request.created_high, request.created_high);
            EXPECT_EQ(reading.request.created_low, request.created_low);
            EXPECT_EQ(reading.request.status_event, request.status_event);
            EXPECT_EQ(std::wstring(reading.request.pipes), std::wstring(request.pipes));
            EXPECT_EQ(std::wstring(reading.request.secret), std::wstring(request.secret));
            EXPECT_EQ(reading.request.environment, request.environment);
            for (int i = 0; i < STANDARD_HANDLES; ++i) {
                EXPECT_EQ(reading.request.handles[i].kind, request.handles[i].kind);
                EXPECT_EQ(reading.request.handles[i].value, request.handles[i].value);
            }
            EXPECT_EQ(std::wstring(reading.folder), L"C:\\w \x65e5");
            EXPECT_EQ(std::wstring(reading.program), L"C:\\p q\\t.exe");
            EXPECT_EQ(std::wstring(reading.command), L"\"C:\\p q\\t.exe\"" + std::wstring(tail));
        }
    }
    EXPECT_EQ(written(requests[0], L"C:\\w", L"C:\\t.exe", L" /c x"),
              L"<relay> 4321 31222024 3567587328 36 0123456789abcdef0123456789abcdef "
              L"fedcba9876543210fedcba9876543210 - console 28 - \"C:\\w\" \"C:\\t.exe\" /c x");
    EXPECT_EQ(written(requests[2], L"C:\\w", L"C:\\t.exe", L""),
              L"<relay> 1 0 0 0 - - 44 - - - \"C:\\w\" \"C:\\t.exe\"");
    // The shell may put more than one blank after quorvin's name.
    relay_reading reading;
    EXPECT_TRUE(read_relay_line(
        L"quorvin.exe \t <relay> 1 2 3 4 - - - - - - \"C:\\w\" \"C:\\t.exe\"", reading));
    // An environment's mapping is a handle's value, never 0.
    for (const wchar_t *environment : {L"0", L"044", L"x", L"4294967296"})
        EXPECT_FALSE(read_relay_line((L"q.exe <relay> 1 2 3 4 - - " + std::wstring(environment) +
                                      L" - - - \"C:\\w\" \"C:\\t.exe\"")
                                         .c_str(),
                                     reading))
            << environment;
    // The pipes' id and the secret are 32 lower-case hex digits each, or "-".
    for (const wchar_t *id :
         {L"0123456789ABCDEF0123456789abcdef", L"0123456789abcdef0123456789abcde",
          L"0123456789abcdef0123456789abcdef0", L"0123456789abcdefg123456789abcdef", L"--", L"",
          L"x"})
        for (const std::wstring &fields : {std::wstring(id) + L" -", L"- " + std::wstring(id)})
            EXPECT_FALSE(read_relay_line(
                (L"q.exe <relay> 1 2 3 4 " + fields + L" - - - - \"C:\\w\" \"C:\\t.exe\"").c_str(),
                reading))
                << std::string(fields.begin(), fields.end());
    // Full paths only: anything else means something else in the relay's
    // folder than in the caller's.
    for (const wchar_t *folder : {L"C:\\w", L"\\\\server\\share", L"z:\\"})
        for (const wchar_t *program : {L"C:\\t.exe", L"\\\\?\\C:\\t.exe"})
            EXPECT_TRUE(read_relay_line(
                (L"q.exe " + written(requests[2], folder, program, L"")).c_str(), reading))
                << folder << " " << program;
    for (const wchar_t *path : {L"tools\\t.exe", L"t.exe", L"C:t.exe", L"\\t.exe", L".\\t.exe",
                                L"%VAR%\\t.exe", L"1:\\t.exe", L"C:/t.exe"}) {
        EXPECT_FALSE(read_relay_line(
            (L"q.exe " + written(requests[2], path, L"C:\\t.exe", L"")).c_str(), reading))
            << path;
        EXPECT_FALSE(read_relay_line(
            (L"q.exe " + written(requests[2], L"C:\\w", path, L"")).c_str(), reading))
            << path;
    }
}

TEST(RelayLine, WritesOnlyWhatFits)
{
    const relay_request request = {
        1, 2, 3, 4, L"", L"", 0, {{STANDARD_NONE, 0}, {STANDARD_NONE, 0}, {STANDARD_NONE, 0}}};
    // The marker, the numbers, the pipes', the secret's and the
    // environment's "-" and the quotes take 33 units here.
    const std::wstring folder = L"C:\\" + std::wstring(1020, L'f'),
                       program = L"D:\\" + std::wstring(1020, L'p');
    const std::wstring fits(RELAY_LINE_CAPACITY - 1 - 33 - 2 * 1023, L'x');
    wchar_t line[RELAY_LINE_CAPACITY + 1];
    line[RELAY_LINE_CAPACITY] = L'#';
    EXPECT_TRUE(write_relay_line(request, folder.c_str(), program.c_str(), fits.c_str(), line));
    EXPECT_EQ(wcslen(line), static_cast<size_t>(RELAY_LINE_CAPACITY - 1));
    EXPECT_FALSE(
        write_relay_line(request, folder.c_str(), program.c_str(), (fits + L"x").c_str(), line));
    EXPECT_EQ(line[RELAY_LINE_CAPACITY], L'#');
    // The longest folder and program that a reading can hold.
    relay_reading reading;
    ASSERT_TRUE(write_relay_line(request, folder.c_str(), program.c_str(), L"", line));
    EXPECT_TRUE(read_relay_line((L"q.exe " + std::wstring(line)).c_str(), reading));
    // One unit more of either is refused; its NUL would land past the path.
    const std::wstring longer = folder + L"f";
    ASSERT_TRUE(write_relay_line(request, longer.c_str(), program.c_str(), L"", line));
    EXPECT_FALSE(read_relay_line((L"q.exe " + std::wstring(line)).c_str(), reading));
    ASSERT_TRUE(write_relay_line(request, folder.c_str(), longer.c_str(), L" x", line));
    EXPECT_FALSE(read_relay_line((L"q.exe " + std::wstring(line)).c_str(), reading));
}

// The environment block that the relay hands the program with /env: its
// variables, each ended, then one NUL more, all within what it has of it;
// anything cut short is no block at all.
TEST(EnvironmentBlock, IsWholeOrNothing)
{
    const struct {
        const char *what;
        std::wstring block;
        size_t available, length;
    } cases[] = {
        {"two variables", std::wstring(L"A=1\0B=2\0\0", 9), 9, 9},
        {"and what follows", std::wstring(L"A=1\0\0X", 6), 6, 5},
        {"the hidden current folders", std::wstring(L"=C:=C:\\w\0PATH=C:\\\0\0", 19), 19, 19},
        {"outside ASCII", std::wstring(L"\x65e5=\xd83d\xde00\0\0", 6), 6, 6},
        {"no variable", std::wstring(L"\0", 1), 1, 1},
        {"nothing at all", L"", 0, 0},
        {"cut in a variable", std::wstring(L"A=1\0B=", 6), 6, 0},
        {"no end after the last variable", std::wstring(L"A=1\0B=2\0", 8), 8, 0},
        {"its end one unit past what is there", std::wstring(L"A=1\0\0", 5), 4, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(environment_length(c.block.data(), c.available), c.length) << c.what;
    // A variable of 32,767 units, Windows' most, and the largest block
    // that /env passes; one unit more is too large.
    std::wstring largest = L"V=" + std::wstring(32765, L'v') + L'\0';
    largest += L"W=" + std::wstring(ENVIRONMENT_CAPACITY - largest.size() - 4, L'w') + L'\0';
    largest += L'\0';
    ASSERT_EQ(largest.size(), static_cast<size_t>(ENVIRONMENT_CAPACITY));
    EXPECT_EQ(environment_length(largest.data(), ENVIRONMENT_CAPACITY),
              static_cast<size_t>(ENVIRONMENT_CAPACITY));
    const std::wstring larger = L"X" + largest;
    EXPECT_EQ(environment_length(larger.data(), ENVIRONMENT_CAPACITY), 0u);
}

// The pseudo console's output, cut by reads anywhere: what is shown of each
// read is whole characters, and what is kept is at most a character's
// first three bytes.
TEST(PseudoConsoleOutput, IsShownInWholeCharacters)
{
    const struct {
        const char *bytes;
        size_t whole;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"caf\xc3", 3},               // the first of two
        {"caf\xc3\xa9", 5},           // é whole
        {"\xe2\x9c", 0},              // two of three
        {"x\xe2\x9c\x93", 4},         // ✓ whole
        {"\xf0\x9f\x98", 0},          // three of four
        {"\xf0\x9f\x98\x80", 4},      // 😀 whole
        {"a\xf0\x9f\x98\x80\xf0", 5}, // and the next one's first
        {"\x1b[91m\xe6", 5},          // after an escape sequence
        // Not UTF-8: shown, to come out as the conversion shows such bytes.
        {"\x80\x80\x80\x80", 4}, // continuation bytes, no lead
        {"a\xff", 2},            // a byte that starts nothing
        {"a\xc3(", 3},           // a lead that its next byte does not continue
    };
    for (const auto &c : cases)
        EXPECT_EQ(whole_utf8_length(c.bytes, strlen(c.bytes)), c.whole) << c.bytes;
}

// Keys typed in quorvin's console, as the terminal input that the pseudo
// console reads back into keys: a record that the console made from a
// sequence (no virtual key) as it is, never encoded twice; keys without a
// character as xterm sends them, with their modifiers; Alt as ESC before a
// character; Ctrl+Space as NUL; nothing for a key going up or a modifier
// alone; and, where the pseudo console asked for them, Windows' own records
// down and up. Ctrl+C is an event where it must not reach the input as a
// byte (Wine), the key elsewhere.
TEST(KeysTyped, BecomeTheTerminalInputThatATerminalSendsForThem)
{
    enum : unsigned long { SHIFT = 0x10, LCTRL = 0x08, RCTRL = 0x04, LALT = 0x02, RALT = 0x01 };
    const struct {
        const char *what;
        key_event key;
        bool windows_records, ctrl_c_as_event;
        std::wstring typed;
        bool ctrl_c;
    } cases[] = {
        {"a letter", {true, 1, 'A', 30, L'a', 0}, false, false, L"a", false},
        {"a letter going up", {false, 1, 'A', 30, L'a', 0}, false, false, L"", false},
        {"Shift alone", {true, 1, 0x10, 42, 0, SHIFT}, false, false, L"", false},
        {"Enter", {true, 1, 0x0D, 28, L'\r', 0}, false, false, L"\r", false},
        {"Escape", {true, 1, 0x1B, 1, 0x1B, 0}, false, false, L"\x1b", false},
        {"Tab", {true, 1, 0x09, 15, L'\t', 0}, false, false, L"\t", false},
        {"Shift+Tab", {true, 1, 0x09, 15, L'\t', SHIFT}, false, false, L"\x1b[Z", false},
        {"Backspace", {true, 1, 0x08, 14, 0x08, 0}, false, false, L"\x7f", false},
        {"Ctrl+Backspace", {true, 1, 0x08, 14, 0x7F, LCTRL}, false, false, L"\x08", false},
        {"Up", {true, 1, 0x26, 72, 0, 0}, false, false, L"\x1b[A", false},
        {"Down", {true, 1, 0x28, 80, 0, 0}, false, false, L"\x1b[B", false},
        {"Right", {true, 1, 0x27, 77, 0, 0}, false, false, L"\x1b[C", false},
        {"Left", {true, 1, 0x25, 75, 0, 0}, false, false, L"\x1b[D", false},
        {"Home", {true, 1, 0x24, 71, 0, 0}, false, false, L"\x1b[H", false},
        {"End", {true, 1, 0x23, 79, 0, 0}, false, false, L"\x1b[F", false},
        {"Insert", {true, 1, 0x2D, 82, 0, 0}, false, false, L"\x1b[2~", false},
        {"Delete", {true, 1, 0x2E, 83, 0, 0}, false, false, L"\x1b[3~", false},
        {"Page Up", {true, 1, 0x21, 73, 0, 0}, false, false, L"\x1b[5~", false},
        {"Page Down", {true, 1, 0x22, 81, 0, 0}, false, false, L"\x1b[6~", false},
        {"F1", {true, 1, 0x70, 59, 0, 0}, false, false, L"\x1bOP", false},
        {"F4", {true, 1, 0x73, 62, 0, 0}, false, false, L"\x1bOS", false},
        {"F5", {true, 1, 0x74, 63, 0, 0}, false, false, L"\x1b[15~", false},
        {"F6", {true, 1, 0x75, 64, 0, 0}, false, false, L"\x1b[17~", false},
        {"F10", {true, 1, 0x79, 68, 0, 0}, false, false, L"\x1b[21~", false},
        {"F11", {true, 1, 0x7A, 87, 0, 0}, false, false, L"\x1b[23~", false},
        {"F12", {true, 1, 0x7B, 88, 0, 0}, false, false, L"\x1b[24~", false},
        {"Shift+Up", {true, 1, 0x26, 72, 0, SHIFT}, false, false, L"\x1b[1;2A", false},
        {"Alt+Left", {true, 1, 0x25, 75, 0, LALT}, false, false, L"\x1b[1;3D", false},
        {"Ctrl+Right", {true, 1, 0x27, 77, 0, RCTRL}, false, false, L"\x1b[1;5C", false},
        {"Ctrl+Shift+End",
         {true, 1, 0x23, 79, 0, LCTRL | SHIFT},
         false,
         false,
         L"\x1b[1;6F",
         false},
        {"Shift+F1", {true, 1, 0x70, 59, 0, SHIFT}, false, false, L"\x1b[1;2P", false},
        {"Ctrl+Delete", {true, 1, 0x2E, 83, 0, LCTRL}, false, false, L"\x1b[3;5~", false},
        {"Ctrl+Alt+Shift+F12",
         {true, 1, 0x7B, 88, 0, LCTRL | LALT | SHIFT},
         false,
         false,
         L"\x1b[24;8~",
         false},
        {"Alt+x", {true, 1, 'X', 45, L'x', LALT}, false, false, L"\x1bx", false},
        {"right Alt+x", {true, 1, 'X', 45, L'x', RALT}, false, false, L"\x1bx", false},
        {"AltGr+q, an @", {true, 1, 'Q', 16, L'@', RALT | LCTRL}, false, false, L"@", false},
        {"Ctrl+Space",
         {true, 1, 0x20, 57, L' ', LCTRL},
         false,
         false,
         std::wstring(1, L'\0'),
         false},
        {"Ctrl+Space without a character",
         {true, 1, 0x20, 57, 0, RCTRL},
         false,
         false,
         std::wstring(1, L'\0'),
         false},
        {"Ctrl+@, as Wine records NUL",
         {true, 1, '2', 3, 0, LCTRL | SHIFT},
         false,
         false,
         std::wstring(1, L'\0'),
         false},
        {"Ctrl+2 with a character", {true, 1, '2', 3, L'2', LCTRL}, false, false, L"2", false},
        {"Ctrl+A", {true, 1, 'A', 30, 0x01, LCTRL}, false, false, L"\x01", false},
        {"a character outside the BMP, first half",
         {true, 1, 0, 0, 0xD83D, 0},
         false,
         false,
         L"\xD83D",
         false},
        {"a character made by the console",
         {true, 1, 0, 0, 0x20AC, 0},
         false,
         false,
         L"\x20AC",
         false},
        // What Windows' console gives in terminal input mode: a sequence
        // as records of its characters, no virtual key, no modifiers.
        {"a sequence's ESC from the console",
         {true, 1, 0, 0, 0x1B, 0},
         false,
         false,
         L"\x1b",
         false},
        {"a sequence's letter from the console",
         {true, 1, 0, 0, L'A', 0},
         false,
         false,
         L"A",
         false},
        {"the console's NUL for Ctrl+Space",
         {true, 1, 0, 0, 0, 0},
         false,
         false,
         std::wstring(1, L'\0'),
         false},
        // Ctrl+C: the key on Windows, an event under Wine.
        {"Ctrl+C on Windows", {true, 1, 'C', 46, 0x03, LCTRL}, false, false, L"\x03", false},
        {"Ctrl+C made by the console", {true, 1, 0, 0, 0x03, 0}, false, false, L"\x03", false},
        {"Ctrl+C under Wine", {true, 1, 'C', 46, 0x03, LCTRL}, false, true, L"", true},
        {"Ctrl+C going up under Wine", {false, 1, 'C', 46, 0x03, LCTRL}, false, true, L"", false},
        {"Ctrl+C as Windows' record under Wine",
         {true, 1, 'C', 46, 0x03, LCTRL},
         true,
         true,
         L"",
         true},
        // Windows' own records, as the pseudo console asked for them.
        {"a key down as Windows' record",
         {true, 1, 'A', 30, L'a', 0},
         true,
         false,
         L"\x1b[65;30;97;1;0;1_",
         false},
        {"a key up as Windows' record",
         {false, 1, 'A', 30, L'a', 0},
         true,
         false,
         L"\x1b[65;30;97;0;0;1_",
         false},
        {"Shift alone as Windows' record",
         {true, 1, 0x10, 42, 0, SHIFT},
         true,
         false,
         L"\x1b[16;42;0;1;16;1_",
         false},
        {"Ctrl+Alt+Delete held as Windows' record",
         {true, 3, 0x2E, 83, 0, LCTRL | LALT | 0x100},
         true,
         false,
         L"\x1b[46;83;0;1;266;3_",
         false},
        {"the console's own record is never encoded again",
         {true, 1, 0, 0, L'[', 0},
         true,
         false,
         L"[",
         false},
    };
    for (const auto &c : cases) {
        const key_typing typing = {c.windows_records, c.ctrl_c_as_event};
        wchar_t out[KEY_TEXT_CAPACITY];
        bool ctrl_c = !c.ctrl_c;
        const size_t length = type_key(typing, c.key, out, ctrl_c);
        ASSERT_LE(length, static_cast<size_t>(KEY_TEXT_CAPACITY)) << c.what;
        EXPECT_EQ(std::wstring(out, length), c.typed) << c.what;
        EXPECT_EQ(ctrl_c, c.ctrl_c) << c.what;
    }
}

// A held key comes as one record with a repeat count: typed that often,
// but once as Windows' record, which carries the count.
TEST(KeysTyped, AreTypedAsOftenAsTheirRecordSays)
{
    const key_event held = {true, 5, 'A', 30, L'a', 0}, none = {true, 0, 'A', 30, L'a', 0};
    EXPECT_EQ(key_presses({false, false}, held), 5u);
    EXPECT_EQ(key_presses({false, false}, none), 1u);
    EXPECT_EQ(key_presses({true, false}, held), 1u);
    // The longest record there is fits.
    const key_event longest = {true, 65535, 65535, 65535, 65535, 0xFFFFFFFF};
    wchar_t out[KEY_TEXT_CAPACITY];
    bool ctrl_c = false;
    EXPECT_EQ(type_key({true, false}, longest, out, ctrl_c), 39u);
}

// The modes that the pseudo console turns on in quorvin's console, followed
// however its output is cut: one sequence may name several modes, numbers
// that are no mode of these leave them alone, and anything else between
// breaks a sequence off.
TEST(PseudoConsoleOutput, IsFollowedForTheModesItTurnsOn)
{
    const struct {
        const char *what;
        std::string output;
        bool windows_records, alternate_screen;
    } cases[] = {
        {"nothing", "plain text\r\n", false, false},
        {"Windows' records", "\x1b[?9001h", true, false},
        {"and off again", "\x1b[?9001h\x1b[?9001l", false, false},
        {"the alternate screen", "x\x1b[?1049hy", false, true},
        {"the older alternate screens", "\x1b[?47h", false, true},
        {"both in one", "\x1b[?1004;9001;1049h", true, true},
        {"others alone", "\x1b[?1004h\x1b[?25l\x1b[?1h", false, false},
        {"not private", "\x1b[9001h\x1b[1049h", false, false},
        {"a number that only starts like one", "\x1b[?90011h\x1b[?10490h", false, false},
        {"a number far too long", "\x1b[?10000000000000000001049h", false, false},
        {"broken off", "\x1b[?9001\x1b[?1049h", false, true},
        {"another final", "\x1b[?9001m", false, false},
        {"after colours", "\x1b[91m\x1b[?9001h\x1b[0m", true, false},
    };
    for (const auto &c : cases) {
        // Whole, and cut after each byte.
        for (size_t cut = 0; cut <= c.output.size(); ++cut) {
            screen_modes modes = {};
            follow_screen(modes, c.output.data(), cut);
            follow_screen(modes, c.output.data() + cut, c.output.size() - cut);
            EXPECT_EQ(modes.windows_records, c.windows_records) << c.what << ", cut at " << cut;
            EXPECT_EQ(modes.alternate_screen, c.alternate_screen) << c.what << ", cut at " << cut;
        }
    }
}

// What sets the caller's console back: the normal screen only where the
// alternate one was turned on (leaving one that is not on moves the
// cursor), then the soft reset and the modes off, within its bound.
TEST(PseudoConsoleOutput, IsFollowedBySettingTheConsoleBack)
{
    const std::wstring reset = L"\x1b[!p\x1b[?1l\x1b>\x1b[0m\x1b[?25h"
                               L"\x1b[?1000;1002;1003;1006;2004;1004;9001l";
    for (const bool alternate : {false, true}) {
        screen_modes modes = {};
        modes.alternate_screen = alternate;
        wchar_t out[RESET_CAPACITY];
        const size_t length = reset_text(modes, out);
        EXPECT_EQ(std::wstring(out, length), (alternate ? L"\x1b[?1049l" : L"") + reset);
    }
}

TEST(FindingTheProgram, TellsNamesWithAFolderExtensionsAndProgramsApart)
{
    const struct {
        const wchar_t *file;
        bool folder, extension, program;
    } cases[] = {
        {L"cmd", false, false, false},
        {L"cmd.exe", false, true, true},
        {L"CMD.EXE", false, true, true},
        {L"tree.com", false, true, true},
        {L"setup.bat", false, true, true},
        {L"setup.Cmd", false, true, true},
        {L"notes.txt", false, true, false},
        {L"package.msi", false, true, false},
        {L"a.exe.txt", false, true, false},
        {L"a.txt.exe", false, true, true},
        {L"exe", false, false, false},
        {L".exe", false, true, true},
        {L"a.exex", false, true, false},
        {L"a.ex", false, true, false},
        {L"qt.v2", false, true, false},
        {L"sub\\tool.exe", true, true, true},
        {L"sub/tool", true, false, false},
        {L"C:tool.exe", true, true, true},
        {L".\\tool.exe", true, true, true},
        {L"my.tools\\run", true, false, false},
        {L"\\\\server\\share\\x.cmd", true, true, true},
    };
    for (const auto &c : cases) {
        const std::string what(c.file, c.file + wcslen(c.file));
        EXPECT_EQ(has_folder_part(c.file), c.folder) << what;
        EXPECT_EQ(has_extension(c.file), c.extension) << what;
        EXPECT_EQ(starts_as_a_program(c.file), c.program) << what;
    }
}

// Each item of a list, appended after "C:\\": what fits, in order.
std::vector<std::wstring> items_of(const wchar_t *list, size_t capacity)
{
    std::vector<std::wstring> items;
    std::vector<wchar_t> out(capacity + 1, L'#');
    for (const wchar_t *next = list; *next != L'\0';) {
        size_t length = 0;
        append(out.data(), length, capacity, L"C:\\");
        const bool fits = append_next_item(next, out.data(), length, capacity);
        EXPECT_EQ(out[capacity], L'#');
        EXPECT_EQ(std::wstring(out.data()).size(), length);
        items.push_back(fits ? std::wstring(out.data()) : L"(skipped) " + std::wstring(out.data()));
    }
    return items;
}

TEST(FindingTheProgram, ReadsPathLikeListsItemByItem)
{
    const struct {
        const wchar_t *list;
        std::vector<std::wstring> items;
    } cases[] = {
        {L"a;b", {L"C:\\a", L"C:\\b"}},
        {L";;a;;;b;", {L"C:\\a", L"C:\\b", L"(skipped) C:\\"}},
        {L"\"x;y\";z", {L"C:\\x;y", L"C:\\z"}},
        {L"p\"q r\"s;t", {L"C:\\pq rs", L"C:\\t"}},
        {L"\"\";u", {L"C:\\", L"C:\\u"}},
        {L".COM;.EXE", {L"C:\\.COM", L"C:\\.EXE"}},
        // With room for 12 units and the NUL: an item too long is skipped
        // whole, and the next one still read.
        {L"123456789;1234567890;12", {L"C:\\123456789", L"(skipped) C:\\", L"C:\\12"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(items_of(c.list, 13), c.items) << std::string(c.list, c.list + wcslen(c.list));
}

} // namespace
