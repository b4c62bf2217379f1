/*
 * Unit tests for the launch request's pure pieces: the parameter line built from the arguments
 * after the file, the verb picked from a major version, the request combining them, where the
 * program's name ends on a command line, and the first-argument options. Each test feeds an
 * argument vector built the way the runtime hands one over, through argument_vector, and checks
 * results against fixed tables. Line-building tests write into a guarded_line, so any write past
 * PARAMETER_LINE_CAPACITY shows up as a changed guard byte even when the expected text matches.
 */
#include "launch_request.h"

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
    // Owns the argument strings; pointers holds their c_str() addresses, so texts must not change
    // after construction or those addresses could dangle.
    std::vector<std::string> texts;
    std::vector<const char *> pointers;

    explicit argument_vector(std::vector<std::string> arguments) : texts(std::move(arguments))
    {
        for (const std::string &text : texts)
            pointers.push_back(text.c_str());
        // The closing null makes argv()[argc()] null, as the runtime guarantees.
        pointers.push_back(nullptr);
    }
    // Counts the texts but not the closing null, so {"quorvin", "a"} gives 2 while pointers holds
    // 3 entries.
    int argc() const { return static_cast<int>(texts.size()); }
    const char *const *argv() const { return pointers.data(); }
};

// The line buffer followed by a guard zone, to catch any write past the
// capacity.
struct guarded_line {
    // 64 bytes past the capacity, all expected to stay '#' after any call.
    enum { GUARD = 64 };
    char bytes[PARAMETER_LINE_CAPACITY + GUARD];

    // The line part is filled too, so a missing terminator would show as trailing '#' in the
    // compared text.
    guarded_line() { memset(bytes, '#', sizeof bytes); }
    bool guard_intact() const
    {
        // Only the guard zone is checked; the line part is judged by the expected text.
        for (size_t i = PARAMETER_LINE_CAPACITY; i < sizeof bytes; ++i)
            if (bytes[i] != '#')
                return false;
        return true;
    }
};

struct join_case {
    const char *what;
    std::vector<std::string> arguments;
    // The whole line after the file: each argument preceded by one blank, nothing requoted.
    const char *expected;
};

TEST(BuildParameterLine, JoinsArgumentsAfterTheFileByteForByte)
{
    // An empty argument contributes only its blank, so {"prog", "", "x"} gives "  x" and three
    // empty arguments give three blanks.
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
        // Checked even when the text matches, since a write past the capacity could leave the text
        // right.
        EXPECT_TRUE(line.guard_intact()) << c.what;
    }
}

struct boundary_case {
    const char *what;
    std::vector<std::string> arguments; // after the tool's name and the file
    // The length a full join needs, one blank plus each argument: 1022 'x' needs 1023, and 511 "a"
    // plus one "" needs 511 * 2 + 1 = 1023.
    size_t needed;
};

std::vector<std::string> repeated(size_t count, const std::string &text)
{
    return std::vector<std::string>(count, text);
}

TEST(BuildParameterLine, FillsTheLineToCapacityAndRefusesOneCharacterMore)
{
    // The cases pair 1023 with fitting and 1024 with being one too long, testing both sides of
    // PARAMETER_LINE_MAX_LENGTH in three ways.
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
        // The needed length is returned even when the line is refused, e.g. 40 * 1001 = 40040 for
        // the last case.
        EXPECT_EQ(length, c.needed) << c.what;
        EXPECT_TRUE(line.guard_intact()) << c.what;
        // The expected join is rebuilt from the arguments alone, since the tool's name and the
        // file never join it.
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
        const char *verb;
    } cases[] = {{0, "open"},   {4, "open"},    {5, "open"},    {6, "runas"},  {7, "runas"},
                 {10, "runas"}, {127, "runas"}, {128, "runas"}, {255, "runas"}};
    for (const auto &c : cases)
        EXPECT_STREQ(choose_verb(c.major), c.verb) << "major version " << int(c.major);
}

TEST(MakeLaunchRequest, TakesTheFileUnchangedAndTheLineFromTheCallersBuffer)
{
    // Leading blanks and quotes in the file must survive untouched; "b c" joins without requoting.
    const argument_vector args({"quorvin", "  \"odd file\" ", "a", "b c"});
    char line[PARAMETER_LINE_CAPACITY];
    const launch_request request = make_launch_request(args.argc(), args.argv(), 6, line);
    EXPECT_STREQ(request.verb, "runas");
    // Pointer equality, not text equality: the request points at argv[1] itself.
    EXPECT_EQ(request.file, args.argv()[1]); // the runtime's own string, not a copy
    EXPECT_EQ(request.parameters, line);
    EXPECT_STREQ(request.parameters, " a b c");
    EXPECT_EQ(request.parameters_length, 6u);
    // The same buffer is reused; only the verb is checked for version 5.
    EXPECT_STREQ(make_launch_request(args.argc(), args.argv(), 5, line).verb, "open");
}

TEST(MakeLaunchRequest, HasNoFileWhenTheVectorHoldsNone)
{
    const argument_vector name_only({"quorvin"});
    // An empty vector gives argc 0 with only the closing null in argv.
    const argument_vector empty({});
    const argument_vector empty_file({"quorvin", ""});
    // No arguments, no arguments at all, and an empty file all count as no file.
    for (const argument_vector *args : {&name_only, &empty, &empty_file}) {
        char line[PARAMETER_LINE_CAPACITY];
        // Prefilled so the empty result can only come from the function writing a terminator at
        // the start.
        memset(line, 'x', sizeof line);
        const launch_request request = make_launch_request(args->argc(), args->argv(), 10, line);
        EXPECT_EQ(request.file, nullptr);
        ASSERT_NE(request.parameters, nullptr);
        // Even without a file the parameters point at a valid empty line, never null.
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
        // Each wide character is cut to one byte; the cases are ASCII, so the narrow line matches
        // byte for byte.
        const std::string narrow(wide.begin(), wide.end());
        // The expected narrow rest is the tail of the line as long as the wide rest, compared as
        // text since the pointers differ.
        EXPECT_EQ(std::string(skip_program_name(narrow.c_str())),
                  std::string(wide.end() - static_cast<long>(wcslen(c.rest)), wide.end()))
            << c.what;
    }
    // Bytes above 0x7F are plain characters of the name: a trail byte of a
    // double-byte character never looks like a quote, a blank or a tab.
    EXPECT_STREQ(skip_program_name("\"C:\\\x83\x5c\xe9 x\\q.exe\" a"), " a");
}

// The two options, both read in the first argument alone: "/?" or "-?"
// exactly, and "/wait" in any letter case. Each case is asked of both.
TEST(FirstArgument, AsksForHelpOrToWaitOnlyWhenItIsThatOption)
{
    const struct {
        std::vector<std::string> arguments;
        bool help, wait;
    } cases[] = {
        {{"quorvin", "/?"}, true, false},
        {{"quorvin", "-?"}, true, false},
        {{"quorvin", "/?", "more"}, true, false},
        {{"quorvin", "/wait", "prog"}, false, true},
        {{"quorvin", "/WAIT", "prog"}, false, true},
        {{"quorvin", "/Wait"}, false, true},
        {{"quorvin", "/wAiT", "prog"}, false, true},
        {{"quorvin"}, false, false},
        {{}, false, false},
        {{"quorvin", ""}, false, false},
        {{"quorvin", "prog", "/?"}, false, false},
        {{"quorvin", "prog", "/wait"}, false, false},
        {{"quorvin", "/??"}, false, false},
        {{"quorvin", "/"}, false, false},
        {{"quorvin", "/h"}, false, false},
        {{"quorvin", "?"}, false, false},
        {{"quorvin", "--help"}, false, false},
        {{"quorvin", "/wai"}, false, false},
        {{"quorvin", "/waitx"}, false, false},
        {{"quorvin", "/wait "}, false, false},
        {{"quorvin", "-wait"}, false, false},
        {{"quorvin", "wait"}, false, false},
    };
    for (const auto &c : cases) {
        const argument_vector args(c.arguments);
        // Labels failures with the first argument, or "(none)" when the vector holds no argument
        // after the tool's name.
        const std::string first = c.arguments.size() > 1 ? c.arguments[1] : "(none)";
        EXPECT_EQ(asks_for_help(args.argc(), args.argv()), c.help) << first;
        EXPECT_EQ(asks_to_wait(args.argc(), args.argv()), c.wait) << first;
    }
}

} // namespace
