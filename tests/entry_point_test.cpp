// The entry point, run in-process against recording stand-ins for the
// platform calls it makes.
#include "platform_calls.h"
#include <shellapi.h>
#include "quorvin_version.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

int quorvin_main(int argc, char **argv);

namespace
{

// GetVersion values as Windows packs them: build and platform flag in the
// high word, minor version, then the major version in the low byte.
const DWORD WINDOWS_XP = 0x0A280105;
const DWORD WINDOWS_7 = 0x1DB10106;
const DWORD WINDOWS_10 = 0x4A61000A;

struct run_result {
    int status;
    std::string out, err;
};

// The Unicode command line that the runtime splits into `arguments` (each
// byte taken as the character of the same number), quoted as callers do.
std::wstring command_line_of(const std::vector<std::string> &arguments)
{
    std::wstring line;
    for (const std::string &argument : arguments) {
        if (!line.empty())
            line += L' ';
        if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
            for (unsigned char c : argument)
                line += static_cast<wchar_t>(c);
            continue;
        }
        line += L'"';
        size_t backslashes = 0;
        for (unsigned char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            line.append(c == '"' ? 2 * backslashes + 1 : backslashes, L'\\');
            line += static_cast<wchar_t>(c);
            backslashes = 0;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}

// Runs the entry point with `arguments` as the runtime's vector; unless the
// platform names one, the command line is the one they were split from.
run_result run_quorvin(stand_in_platform platform, std::vector<std::string> arguments)
{
    if (platform.command_line.empty())
        platform.command_line = command_line_of(arguments);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    reset_platform_calls(platform);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = quorvin_main(static_cast<int>(arguments.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {status, out, err};
}

run_result run_quorvin(DWORD version, std::vector<std::string> arguments)
{
    stand_in_platform platform;
    platform.version = version;
    return run_quorvin(platform, std::move(arguments));
}

// The kinds of the calls made, in order; a long command line is converted
// in several pieces, which count as one conversion here.
std::vector<platform_call::kind> kinds_of_calls()
{
    std::vector<platform_call::kind> kinds;
    for (const platform_call &call : recorded_platform_calls())
        if (kinds.empty() || call.what != platform_call::CONVERT_TO_CODE_PAGE ||
            kinds.back() != call.what)
            kinds.push_back(call.what);
    return kinds;
}

bool shell_was_called()
{
    for (const platform_call &call : recorded_platform_calls())
        if (call.what == platform_call::SHELL_EXECUTE)
            return true;
    return false;
}

// The one shell call of a launch, made last, after the DLL search was
// narrowed, the version asked for, the command line checked and COM set up
// as the shell wants it.
const platform_call &single_shell_call()
{
    const std::vector<platform_call::kind> expected = {
        platform_call::SET_DEFAULT_DLL_DIRECTORIES, platform_call::GET_VERSION,
        platform_call::CONVERT_TO_CODE_PAGE, platform_call::INITIALIZE_COM,
        platform_call::SHELL_EXECUTE};
    EXPECT_EQ(kinds_of_calls(), expected);
    const std::vector<platform_call> &calls = recorded_platform_calls();
    EXPECT_EQ(calls.at(calls.size() - 2).flags, 0x2u | 0x4u); // apartment, no OLE1 DDE
    return calls.back();
}

TEST(EntryPoint, LaunchesThroughTheShellWithTheVerbOfTheMajorVersion)
{
    const struct {
        DWORD version;
        const char *verb;
    } cases[] = {
        {WINDOWS_XP, "open"},  {WINDOWS_7, "runas"},
        {WINDOWS_10, "runas"}, {0x00000605, "open"}, // a minor version of 6 is not a major one
        {0xFFFF0006, "runas"},                       // the upper bytes play no part
        {0x000006FF, "runas"},
    };
    for (const auto &c : cases) {
        const run_result run = run_quorvin(c.version, {"quorvin", "notepad.exe", "C:\\notes.txt"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        const platform_call &call = single_shell_call();
        EXPECT_TRUE(call.owner_is_null);
        EXPECT_EQ(call.verb, c.verb) << std::hex << c.version;
        EXPECT_EQ(call.file, "notepad.exe");
        EXPECT_EQ(call.parameters, " C:\\notes.txt");
        EXPECT_TRUE(call.directory_is_null);
        EXPECT_EQ(call.show, 1);
    }
}

TEST(EntryPoint, PassesAnEmptyNotANullParameterLineWhenThereIsNothingToJoin)
{
    const run_result run = run_quorvin(WINDOWS_7, {"quorvin", "C:\\Program Files\\a b.exe"});
    EXPECT_EQ(run.status, 0);
    const platform_call &call = single_shell_call();
    EXPECT_EQ(call.file, "C:\\Program Files\\a b.exe");
    EXPECT_FALSE(call.parameters_is_null);
    EXPECT_EQ(call.parameters, "");
}

TEST(EntryPoint, LaunchesALineOfExactlyTheCapacity)
{
    const run_result run = run_quorvin(WINDOWS_10, {"quorvin", "prog", std::string(1022, 'x')});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(single_shell_call().parameters, " " + std::string(1022, 'x'));
}

TEST(EntryPoint, RefusesWithoutAShellCallAndSaysWhy)
{
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        const char *message;
    } cases[] = {
        {"no file", {"quorvin"}, "usage: quorvin [/wait] file [argument ...]\n"},
        {"empty vector", {}, "usage: quorvin [/wait] file [argument ...]\n"},
        {"line a character too long",
         {"quorvin", "prog", std::string(1023, 'x')},
         "quorvin: the arguments need a parameter line of 1024 bytes; the limit is 1023\n"},
        {"line far too long",
         {"quorvin", "prog", std::string(3000, 'x'), "y"},
         "quorvin: the arguments need a parameter line of 3003 bytes; the limit is 1023\n"},
        {"an empty file names nothing",
         {"quorvin", "", "a"},
         "usage: quorvin [/wait] file [argument ...]\n"},
        {"/wait alone", {"quorvin", "/wait"}, "usage: quorvin [/wait] file [argument ...]\n"},
        {"/wait and an empty file",
         {"quorvin", "/WAIT", ""},
         "usage: quorvin [/wait] file [argument ...]\n"},
        {"/wait and a line too long",
         {"quorvin", "/wait", "prog", std::string(1023, 'x')},
         "quorvin: the arguments need a parameter line of 1024 bytes; the limit is 1023\n"},
    };
    for (const auto &c : cases) {
        const run_result run = run_quorvin(WINDOWS_10, c.arguments);
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, c.message) << c.what;
        EXPECT_FALSE(shell_was_called()) << c.what;
    }
}

TEST(EntryPoint, SaysWhyTheShellDidNotStartTheFileAndExitsWithOne)
{
    const struct {
        INT_PTR result;
        DWORD last_error;
        const char *reason;
    } cases[] = {
        {2, 2, "the file was not found"},
        {3, 3, "the path was not found"},
        {31, 1155, "no program is associated with the file for this verb"},
        {5, 1223, "the request for administrator rights was declined"},
        {5, 5, "access was denied"},
        {0, 8, "the system is out of memory or resources"},
        {8, 8, "there was not enough memory"},
        {11, 11, "the file is not a valid program"},
        {26, 32, "a sharing violation occurred"},
        {27, 0, "the program associated with the file is not fully set up"},
        {28, 0, "the DDE request timed out"},
        {29, 0, "the DDE transaction failed"},
        {30, 0, "the DDE server was busy"},
        {32, 0, "a DLL that it needs was not found"},
        {17, 0, "error 17"},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.shell_result = c.result;
        platform.shell_last_error = c.last_error;
        const run_result run = run_quorvin(platform, {"quorvin", "C:\\x\\tool.exe", "a"});
        EXPECT_EQ(run.status, 1) << c.result;
        EXPECT_EQ(run.out, "") << c.result;
        EXPECT_EQ(run.err, std::string("quorvin: the shell did not start \"C:\\x\\tool.exe\" "
                                       "with the verb \"runas\": ") +
                               c.reason + "\n");
        EXPECT_EQ(single_shell_call().parameters, " a");
    }
    // Any value above 32 is a start, and the lowest one that is counts.
    stand_in_platform platform;
    platform.shell_result = 33;
    platform.shell_last_error = ERROR_CANCELLED; // left over from before, not a failure
    const run_result started = run_quorvin(platform, {"quorvin", "prog"});
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.err, "");
}

TEST(EntryPoint, AnswersAQuestionMarkWithHelpAndStartsNothing)
{
    for (const char *question : {"/?", "-?"}) {
        const run_result run = run_quorvin(WINDOWS_10, {"quorvin", question, "x"});
        EXPECT_EQ(run.status, 0) << question;
        EXPECT_EQ(run.err, "") << question;
        EXPECT_EQ(run.out.rfind("usage: quorvin [/wait] file [argument ...]\n", 0), 0u) << question;
        for (const char *status : {"0 started", "1 the shell could not start it", "2 refused"})
            EXPECT_NE(run.out.find(status), std::string::npos) << status;
        const std::string version = std::string("\nquorvin ") + QUORVIN_VERSION_TEXT + "\n";
        EXPECT_EQ(run.out.substr(run.out.size() - version.size()), version) << question;
        EXPECT_FALSE(shell_was_called()) << question;
    }
}

TEST(EntryPoint, KeepsTheDllSearchToTheSystemFolderBeforeAnythingElse)
{
    const platform_call::kind SET_DEFAULT = platform_call::SET_DEFAULT_DLL_DIRECTORIES,
                              SET_DIRECTORY = platform_call::SET_DLL_DIRECTORY,
                              VERSION = platform_call::GET_VERSION;
    const struct {
        const char *what;
        bool has_set_default, set_default_succeeds, has_set_directory;
        std::vector<platform_call::kind> first_calls;
    } cases[] = {
        {"Windows 8 on, or the loader update", true, true, true, {SET_DEFAULT, VERSION}},
        {"the system folder refused", true, false, true, {SET_DEFAULT, SET_DIRECTORY, VERSION}},
        {"XP SP1 to 7 without the update", false, false, true, {SET_DIRECTORY, VERSION}},
        {"XP before SP1", false, false, false, {VERSION}},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.has_set_default_dll_directories = c.has_set_default;
        platform.set_default_dll_directories_succeeds = c.set_default_succeeds;
        platform.has_set_dll_directory = c.has_set_directory;
        platform.command_line = L"quorvin.exe prog a";
        const run_result run = run_quorvin(platform, {"quorvin.exe", "prog", "a"});
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.err, "") << c.what;
        const std::vector<platform_call> &calls = recorded_platform_calls();
        const std::vector<platform_call::kind> kinds = kinds_of_calls();
        ASSERT_GE(kinds.size(), c.first_calls.size()) << c.what;
        EXPECT_EQ(std::vector<platform_call::kind>(
                      kinds.begin(), kinds.begin() + static_cast<long>(c.first_calls.size())),
                  c.first_calls)
            << c.what;
        for (const platform_call &call : calls) {
            if (call.what == SET_DEFAULT) {
                EXPECT_EQ(call.flags, 0x800u) << c.what; // the system folder only
            }
            if (call.what == SET_DIRECTORY) {
                EXPECT_EQ(call.text, "") << c.what; // the current folder out, not a new one in
            }
        }
        EXPECT_EQ(kinds.back(), platform_call::SHELL_EXECUTE) << c.what;
    }
}

std::string unspellable(UINT code_page)
{
    return "quorvin: the command line holds characters that code page " +
           std::to_string(code_page) + " cannot represent exactly; nothing was started\n";
}

std::vector<const platform_call *> conversions()
{
    std::vector<const platform_call *> found;
    for (const platform_call &call : recorded_platform_calls())
        if (call.what == platform_call::CONVERT_TO_CODE_PAGE)
            found.push_back(&call);
    return found;
}

TEST(EntryPoint, RefusesCharactersThatTheCodePageWouldChange)
{
    const struct {
        const char *what;
        UINT code_page;
        std::wstring command_line;
        std::vector<std::string> arguments; // as the runtime split the narrowed line
        bool refused;
        const char *checked; // the text handed to the conversion
    } cases[] = {
        {"representable accents",
         1252,
         L"quorvin.exe prog caf\u00e9",
         {"quorvin.exe", "prog", "caf\xe9"},
         false,
         " prog caf\xe9"},
        {"a full-width quote",
         1252,
         L"quorvin.exe prog a\uff02b",
         {"quorvin.exe", "prog", "a\"b"},
         true,
         " prog a?b"},
        {"in the file",
         1252,
         L"quorvin.exe \u2215x.exe",
         {"quorvin.exe", "/x.exe"},
         true,
         " ?x.exe"},
        {"the program's own name may hold anything",
         1252,
         L"\"C:\\\u4e00 \u00e9\\quorvin.exe\"\tprog a",
         {"C:\\? \xe9\\quorvin.exe", "prog", "a"},
         false,
         "\tprog a"},
        {"and ends at a blank outside quotes",
         1252,
         L"C:\\\u4e00\\quorvin.exe prog \u4e00",
         {"C:\\?\\quorvin.exe", "prog", "?"},
         true,
         " prog ?"},
        {"a quoted blank does not end it",
         1252,
         L"\"C:\\a b\\quorvin.exe\" \u4e00",
         {"C:\\a b\\quorvin.exe", "?"},
         true,
         " ?"},
        {"UTF-8 spells every character",
         65001,
         L"quorvin.exe prog \u4e00 \uff02 \xd83d\xde00",
         {"quorvin.exe", "prog", "\xe4\xb8\x80", "\xef\xbc\x82", "\xf0\x9f\x98\x80"},
         false,
         " prog \xe4\xb8\x80 \xef\xbc\x82 \xf0\x9f\x98\x80"},
        {"but a lone surrogate",
         65001,
         L"quorvin.exe prog a\xd800z",
         {"quorvin.exe", "prog", "a\xef\xbf\xbdz"},
         true,
         " prog a\xef\xbf\xbdz"},
        {"a lone low surrogate too",
         65001,
         L"quorvin.exe prog \xdc00",
         {"quorvin.exe", "prog", "\xef\xbf\xbd"},
         true,
         " prog \xef\xbf\xbd"},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.code_page = c.code_page;
        platform.command_line = c.command_line;
        const run_result run = run_quorvin(platform, c.arguments);
        EXPECT_EQ(run.status, c.refused ? 2 : 0) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, c.refused ? unspellable(c.code_page) : "") << c.what;
        EXPECT_EQ(shell_was_called(), !c.refused) << c.what;
        const std::vector<const platform_call *> converted = conversions();
        ASSERT_EQ(converted.size(), 1u) << c.what;
        EXPECT_EQ(converted[0]->text, c.checked) << c.what;
        const unsigned long flags = c.code_page == CP_UTF8 ? 0x80 : 0x400;
        EXPECT_EQ(converted[0]->flags, flags) << c.what;
    }
}

TEST(EntryPoint, ChecksLongCommandLinesPieceByPieceWithoutSplittingASurrogatePair)
{
    // After quorvin's name come 255 units (" prog", a blank and 249 more),
    // so a pair follows that a piece of 256 would cut in two.
    const std::wstring arguments = L" " + std::wstring(249, L'b') + L"\xd83d\xde00" + L"c";
    stand_in_platform platform;
    platform.code_page = CP_UTF8;
    platform.command_line = L"quorvin.exe prog" + arguments;
    const std::string narrowed = narrow_as_windows_does(CP_UTF8, arguments);
    const run_result run = run_quorvin(platform, {"quorvin.exe", "prog", narrowed.substr(1)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::string checked;
    for (const platform_call *call : conversions())
        checked += call->text;
    EXPECT_EQ(checked, " prog" + narrowed);
    EXPECT_GE(conversions().size(), 2u);
    for (const platform_call *call : conversions())
        EXPECT_EQ(call->text.find("\xef\xbf\xbd"), std::string::npos);

    // A character that the code page lacks far into a long line is found.
    platform.code_page = 1252;
    platform.command_line = L"quorvin.exe prog " + std::wstring(1000, L'x') + L"\u4e00";
    const run_result late =
        run_quorvin(platform, {"quorvin.exe", "prog", std::string(1000, 'x') + "?"});
    EXPECT_EQ(late.status, 2);
    EXPECT_EQ(late.err, unspellable(1252));
}

const std::string altered_1252 =
    "quorvin: the command line does not reach quorvin unaltered (code page 1252 changes its "
    "own path); nothing was started\n";

TEST(EntryPoint, RefusesWhenTheCodePageMovesWhereTheArgumentsBegin)
{
    const struct {
        const char *what;
        UINT code_page;
        std::wstring command_line;
        std::string narrow_command_line; // empty: made from the Unicode one
        bool refused;
    } cases[] = {
        // The narrow name ends at the look-alike quote's blank: "C:\a" b\...
        {"a look-alike quote and blank in the folder", 1252,
         L"\"C:\\a\uff02\u3000b\\quorvin.exe\" x", "", true},
        {"an en blank alone ends the narrow name", 1252, L"C:\\a\u2002b\\quorvin.exe x", "", true},
        {"look-alike quotes that pair up leave the end where it was", 1252,
         L"\"C:\\a\uff02b\uff02\\quorvin.exe\" x", "", false},
        {"UTF-8 keeps every name as it is", 65001, L"\"C:\\a\uff02\u3000b\\quorvin.exe\" x", "",
         false},
        {"a narrow line with more after the arguments", 1252, L"quorvin.exe x", "quorvin.exe x y",
         true},
        {"a narrow line that ends early", 1252, L"quorvin.exe x y", "quorvin.exe x", true},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.code_page = c.code_page;
        platform.command_line = c.command_line;
        platform.narrow_command_line = c.narrow_command_line;
        // Which argument the runtime finds is beside the point here.
        const run_result run = run_quorvin(platform, {"quorvin.exe", "x"});
        EXPECT_EQ(run.status, c.refused ? 2 : 0) << c.what;
        EXPECT_EQ(run.err, c.refused ? altered_1252 : "") << c.what;
        EXPECT_EQ(shell_was_called(), !c.refused) << c.what;
    }
}

// The C runtime's splitting of a command line into its argument vector, on
// narrow or on Unicode text alike: the program's name up to a blank or tab
// outside quotes; then arguments, where 2n backslashes and a quote give n
// backslashes and switch quoting, 2n+1 give n and a literal quote, and two
// quotes inside quotes give one.
template <typename text> std::vector<text> split_as_the_runtime_does(const text &line)
{
    std::vector<text> arguments(1);
    size_t i = 0;
    bool quoted = false;
    for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            arguments[0] += line[i];
    }
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            return arguments;
        text argument;
        quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    argument += line[i++];
            }
        }
        arguments.push_back(argument);
    }
}

TEST(EntryPoint, WhateverTheGuardLetsThroughTheNarrowAndUnicodeArgumentsAgree)
{
    // Where quorvin sits, as it appears on the command line: plain, quoted,
    // and with look-alike quotes and blanks that a Western code page turns
    // into real ones.
    const std::wstring names[] = {
        L"quorvin.exe",
        L"\"C:\\My Tools\\quorvin.exe\"",
        L"\"C:\\a\uff02\u3000b\\quorvin.exe\"",
        L"\"C:\\t\uff02 x.exe \uff02\\quorvin.exe\"",
        L"C:\\a\u2000b\\quorvin.exe",
        L"C:\\a\u3000\"b c\"\\quorvin.exe",
        L"\"C:\\a\uff02b\uff02\\quorvin.exe\"",
        L"C:\\\uff02a\\quorvin.exe",
        L"\"C:\\\u4e00\\quorvin.exe\"",
    };
    const std::wstring tails[] = {
        L" x",
        L" prog a b",
        L" \"My Prog.exe\" \"a b\"",
        L" prog \\\"q\\\" c\\\\\"d e\"",
        L"\tprog\t\"\"",
        L" prog \"\"\"a\"\"\" x",
        L"",
    };
    int accepted = 0, refused = 0;
    for (UINT code_page : {1252u, 65001u}) {
        for (const std::wstring &name : names) {
            for (const std::wstring &tail : tails) {
                const std::wstring line = name + tail;
                const std::string narrow_line = narrow_as_windows_does(code_page, line);
                const std::vector<std::string> narrow = split_as_the_runtime_does(narrow_line);
                const std::vector<std::wstring> wide = split_as_the_runtime_does(line);
                stand_in_platform platform;
                platform.code_page = code_page;
                platform.command_line = line;
                const run_result run = run_quorvin(platform, narrow);
                const std::string what = narrow_line + " in code page " + std::to_string(code_page);
                if (run.status == 2) {
                    ++refused;
                    continue;
                }
                ++accepted;
                // Accepted: the runtime's narrow vector is the Unicode one, each
                // argument after the name converted exactly.
                ASSERT_EQ(narrow.size(), wide.size()) << what;
                for (size_t i = 1; i < wide.size(); ++i)
                    EXPECT_EQ(narrow[i], narrow_as_windows_does(code_page, wide[i])) << what;
            }
        }
    }
    // Both outcomes occur, so the loop above proves something either way.
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

// With /wait: one ShellExecuteExA that hands back the process, then waiting
// for it, its exit status, and the handle closed.
const std::vector<platform_call::kind> WAIT_CALLS = {platform_call::SET_DEFAULT_DLL_DIRECTORIES,
                                                     platform_call::GET_VERSION,
                                                     platform_call::CONVERT_TO_CODE_PAGE,
                                                     platform_call::INITIALIZE_COM,
                                                     platform_call::SHELL_EXECUTE_EX,
                                                     platform_call::WAIT_FOR_PROCESS,
                                                     platform_call::GET_EXIT_STATUS,
                                                     platform_call::CLOSE_HANDLE};
const unsigned long WAIT_MASK = 0x40 | 0x100 | 0x400; // process, not async, no UI

TEST(EntryPoint, WaitsForTheProgramAndExitsWithItsStatus)
{
    const struct {
        DWORD version;
        const char *verb;
        const char *option;
        DWORD status;
    } cases[] = {
        {WINDOWS_10, "runas", "/wait", 0},    {WINDOWS_10, "runas", "/WAIT", 7},
        {WINDOWS_7, "runas", "/Wait", 255},   {WINDOWS_XP, "open", "/wait", 0xC0000005},
        {WINDOWS_10, "runas", "/wAiT", 3010},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.version = c.version;
        platform.exit_status = c.status;
        const run_result run =
            run_quorvin(platform, {"quorvin", c.option, "C:\\x\\setup.exe", "/quiet", "a b"});
        // The exit status is the 32 bits of the program's, whatever their sign.
        EXPECT_EQ(static_cast<uint32_t>(run.status), c.status) << c.option;
        EXPECT_EQ(run.out, "") << c.option;
        EXPECT_EQ(run.err, "") << c.option;
        EXPECT_EQ(kinds_of_calls(), WAIT_CALLS) << c.option;
        for (const platform_call &call : recorded_platform_calls())
            EXPECT_TRUE(call.as_expected) << c.option << " call " << call.what;
        const platform_call &request = recorded_platform_calls()[4];
        EXPECT_EQ(request.flags, WAIT_MASK) << c.option;
        EXPECT_TRUE(request.owner_is_null);
        EXPECT_EQ(request.verb, c.verb);
        EXPECT_EQ(request.file, "C:\\x\\setup.exe");
        EXPECT_FALSE(request.parameters_is_null);
        EXPECT_EQ(request.parameters, " /quiet a b");
        EXPECT_TRUE(request.directory_is_null);
        EXPECT_EQ(request.show, 1);
        EXPECT_EQ(recorded_platform_calls()[5].flags, INFINITE);
    }
}

TEST(EntryPoint, TakesWaitOnlyAsTheFirstArgument)
{
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"quorvin", "prog", "/wait"},
          std::vector<std::string>{"quorvin", "/wait:", "x"},
          std::vector<std::string>{"quorvin", "-wait", "x"},
          std::vector<std::string>{"quorvin", "/waiting", "x"}}) {
        const run_result run = run_quorvin(WINDOWS_10, arguments);
        EXPECT_EQ(run.status, 0) << arguments[1];
        const platform_call &call = single_shell_call();
        EXPECT_EQ(call.file, arguments[1]);
        EXPECT_EQ(call.parameters, " " + arguments[2]);
    }
}

TEST(EntryPoint, SaysWhatBecameOfAWaitThatHasNoStatusToGive)
{
    const std::string declined = "quorvin: the shell did not start \"prog\" with the verb "
                                 "\"runas\": the request for administrator rights was declined\n";
    const std::string not_found = "quorvin: the shell did not start \"prog\" with the verb "
                                  "\"runas\": the file was not found\n";
    const std::string no_process =
        "quorvin: the shell started \"prog\" but gave no process to wait for\n";
    const std::string unknown = "quorvin: could not learn how \"prog\" ended: error 6\n";
    const platform_call::kind EXECUTE = platform_call::SHELL_EXECUTE_EX,
                              WAIT = platform_call::WAIT_FOR_PROCESS,
                              STATUS = platform_call::GET_EXIT_STATUS,
                              CLOSE = platform_call::CLOSE_HANDLE;
    const struct {
        const char *what;
        stand_in_platform platform;
        int status;
        std::string message;
        std::vector<platform_call::kind> calls_after_com;
    } cases[] = {
        {"consent declined",
         [] {
             stand_in_platform p;
             p.shell_ex_succeeds = false;
             p.shell_result = SE_ERR_ACCESSDENIED;
             p.shell_last_error = ERROR_CANCELLED;
             return p;
         }(),
         1,
         declined,
         {EXECUTE}},
        {"no such file",
         [] {
             stand_in_platform p;
             p.shell_ex_succeeds = false;
             p.shell_result = SE_ERR_FNF;
             p.shell_last_error = 2;
             return p;
         }(),
         1,
         not_found,
         {EXECUTE}},
        {"handed to a running program",
         [] {
             stand_in_platform p;
             p.gives_process = false;
             return p;
         }(),
         0,
         no_process,
         {EXECUTE}},
        {"the status cannot be read",
         [] {
             stand_in_platform p;
             p.exit_status_readable = false;
             p.process_last_error = 6;
             return p;
         }(),
         1,
         unknown,
         {EXECUTE, WAIT, STATUS, CLOSE}},
        {"the wait fails",
         [] {
             stand_in_platform p;
             p.wait_result = 0xFFFFFFFF;
             p.process_last_error = 6;
             return p;
         }(),
         1,
         unknown,
         {EXECUTE, WAIT, CLOSE}},
    };
    for (const auto &c : cases) {
        const run_result run = run_quorvin(c.platform, {"quorvin", "/wait", "prog"});
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, c.message) << c.what;
        std::vector<platform_call::kind> calls = kinds_of_calls();
        ASSERT_GE(calls.size(), 4u) << c.what;
        calls.erase(calls.begin(), calls.begin() + 4);
        EXPECT_EQ(calls, c.calls_after_com) << c.what;
        EXPECT_FALSE(shell_was_called()) << c.what; // never ShellExecuteA as well
    }
}

} // namespace
