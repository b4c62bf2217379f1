// The entry point and the relay, run in-process against recording
// stand-ins for the platform calls they make.
#include "platform_calls.h"
#include "program_search.h"
#include "runtime_split.h"
#include <shellapi.h>
#include "quorvin_version.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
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

// What every launch asks of the shell: no asynchronous end, no message box;
// and with /wait or /inline, the process back.
const unsigned long LAUNCH_MASK = 0x100 | 0x400;
const unsigned long WAIT_MASK = LAUNCH_MASK | 0x40;

const std::string USAGE =
    "usage: quorvin [/wait | /inline [/env]] [/verbatim] file [argument ...]\r\n";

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
// What it wrote to its standard output and error comes back as bytes.
run_result run_quorvin(stand_in_platform platform, std::vector<std::string> arguments)
{
    if (platform.command_line.empty())
        platform.command_line = command_line_of(arguments);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    reset_platform_calls(platform);
    const int status = quorvin_main(static_cast<int>(arguments.size()), argv.data());
    return {status, handle_named("standard output")->bytes, handle_named("standard error")->bytes};
}

run_result run_quorvin(DWORD version, std::vector<std::string> arguments)
{
    stand_in_platform platform;
    platform.version = version;
    return run_quorvin(platform, std::move(arguments));
}

// The kinds of the calls made, in order.
std::vector<platform_call::kind> kinds_of_calls()
{
    std::vector<platform_call::kind> kinds;
    for (const platform_call &call : recorded_platform_calls())
        kinds.push_back(call.what);
    return kinds;
}

std::vector<const platform_call *> calls_of(platform_call::kind what)
{
    std::vector<const platform_call *> found;
    for (const platform_call &call : recorded_platform_calls())
        if (call.what == what)
            found.push_back(&call);
    return found;
}

bool anything_started()
{
    return !calls_of(platform_call::SHELL_EXECUTE_EX).empty() ||
           !calls_of(platform_call::CREATE_PROCESS).empty();
}

// How every launch asks the shell: COM's and the shell's DLLs loaded by name,
// COM set up as the shell wants it, the request, and COM left again as soon
// as the shell has answered.
const std::vector<platform_call::kind> ASKING_THE_SHELL = {
    platform_call::LOAD_LIBRARY,     platform_call::LOAD_LIBRARY,
    platform_call::LOAD_LIBRARY,     platform_call::INITIALIZE_COM,
    platform_call::SHELL_EXECUTE_EX, platform_call::UNINITIALIZE_COM};

std::vector<platform_call::kind> followed_by(std::vector<platform_call::kind> first,
                                             const std::vector<platform_call::kind> &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The one shell request of a launch, made after the DLL search was narrowed,
// the version asked for and the command line checked.
const platform_call &single_shell_request()
{
    const std::vector<platform_call::kind> expected =
        followed_by({platform_call::SET_DEFAULT_DLL_DIRECTORIES, platform_call::GET_VERSION,
                     platform_call::CONVERT_TO_CODE_PAGE},
                    ASKING_THE_SHELL);
    EXPECT_EQ(kinds_of_calls(), expected);
    std::vector<std::string> loaded;
    for (const platform_call *call : calls_of(platform_call::LOAD_LIBRARY))
        loaded.push_back(call->text);
    // By name alone, so from the system folder, to which the search was kept.
    EXPECT_EQ(loaded, (std::vector<std::string>{"ole32.dll", "ole32.dll", "shell32.dll"}));
    EXPECT_EQ(calls_of(platform_call::INITIALIZE_COM).at(0)->flags,
              0x2u | 0x4u); // apartment, no OLE1 DDE
    return *calls_of(platform_call::SHELL_EXECUTE_EX).at(0);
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
        const platform_call &request = single_shell_request();
        EXPECT_EQ(request.flags, LAUNCH_MASK);
        EXPECT_TRUE(request.as_expected); // the rest of the request zeroed
        EXPECT_TRUE(request.owner_is_null);
        EXPECT_EQ(request.verb, c.verb) << std::hex << c.version;
        EXPECT_EQ(request.file, "notepad.exe");
        EXPECT_EQ(request.parameters, " C:\\notes.txt");
        EXPECT_TRUE(request.directory_is_null);
        EXPECT_EQ(request.show, 1);
    }
}

TEST(EntryPoint, PassesAnEmptyNotANullParameterLineWhenThereIsNothingToJoin)
{
    const run_result run = run_quorvin(WINDOWS_7, {"quorvin", "C:\\Program Files\\a b.exe"});
    EXPECT_EQ(run.status, 0);
    const platform_call &request = single_shell_request();
    EXPECT_EQ(request.file, "C:\\Program Files\\a b.exe");
    EXPECT_FALSE(request.parameters_is_null);
    EXPECT_EQ(request.parameters, "");
}

TEST(EntryPoint, LaunchesALineOfExactlyTheCapacity)
{
    const run_result run = run_quorvin(WINDOWS_10, {"quorvin", "prog", std::string(1022, 'x')});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(single_shell_request().parameters, " " + std::string(1022, 'x'));
}

// Each refusal is tried bare and behind each option, which must not let any
// of them through.
const char *const OPTIONS[] = {"", "/wait", "/INLINE"};

std::vector<std::string> behind(const char *option, std::vector<std::string> arguments)
{
    if (*option != '\0')
        arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), option);
    return arguments;
}

TEST(EntryPoint, RefusesWithoutAShellCallAndSaysWhy)
{
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"no file", {"quorvin"}, USAGE},
        {"line a character too long",
         {"quorvin", "prog", std::string(1023, 'x')},
         "quorvin: the arguments need a parameter line of 1024 bytes; the limit is 1023\r\n"},
        {"line far too long",
         {"quorvin", "prog", std::string(3000, 'x'), "y"},
         "quorvin: the arguments need a parameter line of 3003 bytes; the limit is 1023\r\n"},
        {"an empty file names nothing", {"quorvin", "", "a"}, USAGE},
    };
    for (const char *option : OPTIONS) {
        for (const auto &c : cases) {
            const run_result run = run_quorvin(WINDOWS_10, behind(option, c.arguments));
            EXPECT_EQ(run.status, 2) << c.what << option;
            EXPECT_EQ(run.out, "") << c.what << option;
            EXPECT_EQ(run.err, c.message) << c.what << option;
            EXPECT_FALSE(anything_started()) << c.what << option;
        }
    }
    // A runtime may hand over an empty vector for an empty command line.
    const run_result empty = run_quorvin(WINDOWS_10, {});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err, USAGE);
}

// A declined consent prompt ends with that error's own number, 1223, so
// that a script can tell it apart; every other failure to start with 1.
TEST(EntryPoint, SaysWhyTheShellDidNotStartTheFileAndExitsWithOneOrDeclined)
{
    const struct {
        INT_PTR result;
        DWORD last_error;
        const char *reason;
        int status;
    } cases[] = {
        {2, 2, "the file was not found", 1},
        {3, 3, "the path was not found", 1},
        {31, 1155, "no program is associated with the file for this verb", 1},
        {5, 1223, "the request for administrator rights was declined", 1223},
        {5, 5, "access was denied", 1},
        {11, 11, "the file is not a valid program", 1},
        // The rarer values are said as numbers.
        {0, 8, "error 0", 1},
        {8, 8, "error 8", 1},
        {26, 32, "error 26", 1},
        {27, 0, "error 27", 1},
        {28, 0, "error 28", 1},
        {32, 0, "error 32", 1},
        {17, 0, "error 17", 1},
        {1, 0, "error 1", 1},
        {33, 0, "error 33", 1},
        // Declined, whatever value comes with it.
        {31, 1223, "the request for administrator rights was declined", 1223},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.shell_succeeds = false;
        platform.shell_result = c.result;
        platform.shell_last_error = c.last_error;
        const run_result run = run_quorvin(platform, {"quorvin", "C:\\x\\tool.exe", "a"});
        EXPECT_EQ(run.status, c.status) << c.result;
        EXPECT_EQ(run.out, "") << c.result;
        EXPECT_EQ(run.err, std::string("quorvin: the shell did not start \"C:\\x\\tool.exe\" "
                                       "with the verb \"runas\": ") +
                               c.reason + "\r\n");
        EXPECT_EQ(single_shell_request().parameters, " a");
    }
    // A last error left over from before a start is no failure.
    stand_in_platform platform;
    platform.shell_last_error = ERROR_CANCELLED;
    const run_result started = run_quorvin(platform, {"quorvin", "prog"});
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.err, "");
}

TEST(EntryPoint, AnswersAQuestionMarkWithHelpAndStartsNothing)
{
    const std::vector<std::vector<std::string>> requests = {{"quorvin", "/?", "x"},
                                                            {"quorvin", "-?"},
                                                            {"quorvin", "/wait", "/?"},
                                                            {"quorvin", "/Inline", "-?", "x"}};
    for (const std::vector<std::string> &arguments : requests) {
        const std::string what = arguments[1] + " " + arguments[2 % arguments.size()];
        const run_result run = run_quorvin(WINDOWS_10, arguments);
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_EQ(run.err, "") << what;
        EXPECT_EQ(run.out.rfind(USAGE, 0), 0u) << what;
        for (const char *text : {"/wait ", "/inline ", "/verbatim ",
                                 "\r\nExit status: 0 started, 1 not started, 2 refused, 1223 "
                                 "declined"})
            EXPECT_NE(run.out.find(text), std::string::npos) << what << ": " << text;
        const std::string version = std::string("quorvin ") + QUORVIN_VERSION_TEXT + "\r\n";
        EXPECT_EQ(run.out.substr(run.out.size() - version.size()), version) << what;
        EXPECT_FALSE(anything_started()) << what;
        EXPECT_TRUE(calls_of(platform_call::GET_VERSION).empty()) << what;
    }
}

// A console shows bytes in a code page of its own, so quorvin writes its
// lines there as Unicode; a file or a pipe gets them in quorvin's code page.
TEST(EntryPoint, WritesItsLinesAsUnicodeToAConsoleAndAsBytesElsewhere)
{
    const std::wstring name = L"C:\\\u0414\u0430\u043d\u043d\u044b\u0435\\\u65e5.exe";
    const std::wstring message = L"quorvin: the shell did not start \"" + name +
                                 L"\" with the verb \"runas\": the file was not found\r\n";
    for (bool console : {true, false}) {
        stand_in_platform platform;
        platform.code_page = CP_UTF8;
        platform.error_on_console = console;
        platform.shell_succeeds = false;
        platform.shell_result = SE_ERR_FNF;
        platform.command_line = L"quorvin.exe \"" + name + L"\"";
        const run_result run =
            run_quorvin(platform, {"quorvin.exe", narrow_as_windows_does(CP_UTF8, name)});
        EXPECT_EQ(run.status, 1);
        const stand_in_handle *errors = handle_named("standard error");
        if (console) {
            EXPECT_EQ(errors->text, message);
            EXPECT_EQ(errors->bytes, "");
        } else {
            EXPECT_EQ(errors->bytes, narrow_as_windows_does(CP_UTF8, message));
            EXPECT_EQ(errors->text, L"");
        }
    }
    // The help on a console too.
    stand_in_platform platform;
    platform.output_on_console = true;
    EXPECT_EQ(run_quorvin(platform, {"quorvin", "/?"}).out, "");
    EXPECT_EQ(handle_named("standard output")->text.rfind(L"usage: quorvin", 0), 0u);
}

TEST(EntryPoint, KeepsTheDllSearchToTheSystemFolderBeforeAnythingElse)
{
    const platform_call::kind SET_DEFAULT = platform_call::SET_DEFAULT_DLL_DIRECTORIES,
                              SET_DIRECTORY = platform_call::SET_DLL_DIRECTORY;
    const struct {
        const char *what;
        bool has_set_default, set_default_succeeds, has_set_directory;
        std::vector<platform_call::kind> first_calls;
    } cases[] = {
        {"Windows 8 on, or the loader update", true, true, true, {SET_DEFAULT}},
        {"the system folder refused", true, false, true, {SET_DEFAULT, SET_DIRECTORY}},
        {"XP SP1 to 7 without the update", false, false, true, {SET_DIRECTORY}},
        {"XP before SP1", false, false, false, {}},
    };
    // In a launch, and in the raised relay of /inline, before all else.
    const std::vector<std::string> runs[] = {{"quorvin.exe", "prog", "a"},
                                             {"quorvin.exe", "<relay>"}};
    const std::wstring lines[] = {
        L"quorvin.exe prog a",
        L"quorvin.exe <relay> 4321 31221890 3531925127 36 - - - - - - \"C:\\w\" \"C:\\p.exe\""};
    for (int which = 0; which < 2; ++which) {
        for (const auto &c : cases) {
            stand_in_platform platform;
            platform.has_set_default_dll_directories = c.has_set_default;
            platform.set_default_dll_directories_succeeds = c.set_default_succeeds;
            platform.has_set_dll_directory = c.has_set_directory;
            platform.command_line = lines[which];
            const run_result run = run_quorvin(platform, runs[which]);
            EXPECT_EQ(run.status, 0) << c.what << which;
            EXPECT_EQ(run.err, "") << c.what << which;
            std::vector<platform_call::kind> kinds = kinds_of_calls();
            ASSERT_GT(kinds.size(), c.first_calls.size()) << c.what;
            kinds.resize(c.first_calls.size() + 1);
            std::vector<platform_call::kind> expected = c.first_calls;
            expected.push_back(which == 0 ? platform_call::GET_VERSION
                                          : platform_call::SET_CONTROL_HANDLER);
            EXPECT_EQ(kinds, expected) << c.what << which;
            for (const platform_call &call : recorded_platform_calls()) {
                if (call.what == SET_DEFAULT) {
                    EXPECT_EQ(call.flags, 0x800u) << c.what; // the system folder only
                }
                if (call.what == SET_DIRECTORY) {
                    EXPECT_EQ(call.text, "") << c.what; // the current folder out, not a new one in
                }
            }
            EXPECT_TRUE(anything_started()) << c.what << which;
        }
    }
}

std::string unspellable(UINT code_page)
{
    return "quorvin: the command line holds characters that code page " +
           std::to_string(code_page) + " cannot represent exactly; nothing was started\r\n";
}

// `line` with the option put after the program's name.
std::wstring with_option(const char *option, const std::wstring &line)
{
    if (*option == '\0')
        return line;
    const size_t name_end = line.find(L' ', line[0] == L'"' ? line.find(L'"', 1) : 0);
    return line.substr(0, name_end) + L" " + std::wstring(option, option + strlen(option)) +
           line.substr(name_end);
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
         L"\"C:\\\u4e00 \u00e9\\quorvin.exe\" prog a",
         {"C:\\? \xe9\\quorvin.exe", "prog", "a"},
         false,
         " prog a"},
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
        {"a character that the code page lacks far into a long line",
         1252,
         L"quorvin.exe prog " + std::wstring(1000, L'x') + L"\u4e00",
         {"quorvin.exe", "prog", std::string(1000, 'x') + "?"},
         true,
         nullptr},
    };
    for (const char *option : OPTIONS) {
        for (const auto &c : cases) {
            stand_in_platform platform;
            platform.code_page = c.code_page;
            platform.command_line = with_option(option, c.command_line);
            const run_result run = run_quorvin(platform, behind(option, c.arguments));
            const std::string what = std::string(c.what) + " " + option;
            if (c.refused) {
                EXPECT_EQ(run.status, 2) << what;
                EXPECT_EQ(run.err, unspellable(c.code_page)) << what;
                EXPECT_FALSE(anything_started()) << what;
            } else {
                EXPECT_NE(run.status, 2) << what;
            }
            const std::vector<const platform_call *> converted =
                calls_of(platform_call::CONVERT_TO_CODE_PAGE);
            ASSERT_FALSE(converted.empty()) << what;
            if (c.checked != nullptr) {
                EXPECT_EQ(converted[0]->text,
                          (*option ? std::string(" ") + option : std::string()) + c.checked +
                              std::string(1, '\0'))
                    << what;
            }
            // Exactly, not best fit: no look-alike may pass for the character.
            const unsigned long flags = c.code_page == CP_UTF8 ? 0x80 : 0x400;
            EXPECT_EQ(converted[0]->flags, flags) << what;
        }
    }
}

// The same refusal: the characters are in quorvin's own path then.
const std::string altered_1252 = unspellable(1252);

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
    for (const char *option : OPTIONS) {
        for (const auto &c : cases) {
            stand_in_platform platform;
            platform.code_page = c.code_page;
            platform.command_line = with_option(option, c.command_line);
            platform.narrow_command_line =
                c.narrow_command_line.empty()
                    ? ""
                    : narrow_as_windows_does(
                          1252, with_option(option, std::wstring(c.narrow_command_line.begin(),
                                                                 c.narrow_command_line.end())));
            // Which argument the runtime finds is beside the point here.
            const run_result run = run_quorvin(platform, behind(option, {"quorvin.exe", "x"}));
            const std::string what = std::string(c.what) + " " + option;
            EXPECT_EQ(run.status == 2, c.refused) << what;
            if (c.refused) {
                EXPECT_EQ(run.err, altered_1252) << what;
                EXPECT_FALSE(anything_started()) << what;
            }
        }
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

// /verbatim: the text after the file, exactly as the caller wrote it, in
// every mode; for the shell its parameters, for /inline what follows the
// program's quoted path in the relay line.
TEST(EntryPoint, PassesTheTextAfterTheFileAsTypedWithVerbatim)
{
    const struct {
        const char *what;
        std::wstring after; // what follows "quorvin.exe [option] /verbatim cmd"
        UINT code_page;
        std::string parameters; // in UTF-8
    } cases[] = {
        {"runs of blanks, quotes, backslashes, carets, percent signs",
         L"  \"a  b\" \\\" c\\\\d \"\" ^& %x%  ", 1252, "  \"a  b\" \\\" c\\\\d \"\" ^& %x%  "},
        {"cmd.exe's own quoting", L" /c \"\"C:\\R&D Tools\\run me.bat\" arg1\"", 1252,
         " /c \"\"C:\\R&D Tools\\run me.bat\" arg1\""},
        {"a tab first", L"\t/c\tx", 1252, "\t/c\tx"},
        {"nothing", L"", 1252, ""},
        {"blanks alone", L"   ", 1252, "   "},
        {"outside ASCII, in a Western code page", L" caf\u00e9", 1252, " caf\xc3\xa9"},
        {"and in UTF-8", L" \u4e00 \xd83d\xde00", 65001, " \xe4\xb8\x80 \xf0\x9f\x98\x80"},
    };
    for (const char *option : {"", "/wait ", "/INLINE "}) {
        for (const auto &c : cases) {
            const std::wstring line = L"quorvin.exe " +
                                      std::wstring(option, option + strlen(option)) +
                                      L"/verbatim cmd" + c.after;
            stand_in_platform platform;
            platform.code_page = c.code_page;
            platform.command_line = line;
            const std::string what = std::string(c.what) + " " + option;
            const run_result run = run_quorvin(
                platform, split_as_the_runtime_does(narrow_as_windows_does(c.code_page, line)));
            EXPECT_EQ(run.status, 0) << what << ": " << run.err;
            const platform_call &request = *calls_of(platform_call::SHELL_EXECUTE_EX).at(0);
            if (*option != '/' || option[1] == 'w') {
                EXPECT_EQ(request.file, "C:\\Windows\\System32\\cmd.EXE") << what;
                EXPECT_EQ(request.parameters, c.parameters) << what;
            } else {
                const std::string program = "\"C:\\Windows\\System32\\cmd.EXE\"";
                const std::string relay = request.parameters;
                EXPECT_EQ(relay.substr(relay.find(program) + program.size()), c.parameters) << what;
            }
        }
    }
}

TEST(EntryPoint, RefusesWhatVerbatimCannotPassOn)
{
    const struct {
        const char *what;
        std::wstring line;
        std::vector<std::string> arguments; // as the runtime split it
        std::string message;
    } cases[] = {
        {"a line of 1,024 bytes",
         L"q.exe /verbatim cmd " + std::wstring(1023, L'x'),
         {"q.exe", "/verbatim", "cmd", std::string(1023, 'x')},
         "quorvin: the arguments need a parameter line of 1024 bytes; the limit is 1023\r\n"},
        {"even where the joined arguments would fit",
         L"q.exe /verbatim cmd" + std::wstring(600, L' ') + L"\"\" " + std::wstring(430, L'x'),
         {"q.exe", "/verbatim", "cmd", "", std::string(430, 'x')},
         "quorvin: the arguments need a parameter line of 1033 bytes; the limit is 1023\r\n"},
        {"a runtime that read the file otherwise",
         L"q.exe /verbatim \"a\"\"b c\" d",
         {"q.exe", "/verbatim", "a\"", "b c d"},
         "quorvin: /verbatim cannot tell where the file ends; nothing was started\r\n"},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.command_line = c.line;
        const run_result run = run_quorvin(platform, c.arguments);
        EXPECT_EQ(run.err, c.message) << c.what;
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_FALSE(anything_started()) << c.what;
    }
    // A line of 1,023 bytes goes, and so do the same arguments without
    // /verbatim, joined.
    stand_in_platform platform;
    platform.command_line = L"q.exe /verbatim cmd " + std::wstring(1022, L'x');
    EXPECT_EQ(run_quorvin(platform, {"q.exe", "/verbatim", "cmd", std::string(1022, 'x')}).status,
              0);
}

// With /wait: one request that hands back the process, COM left, then
// waiting for it, its exit status, and the handle closed.
const std::vector<platform_call::kind> WAIT_CALLS = followed_by(
    followed_by({platform_call::SET_DEFAULT_DLL_DIRECTORIES, platform_call::GET_VERSION,
                 platform_call::CONVERT_TO_CODE_PAGE},
                ASKING_THE_SHELL),
    {platform_call::WAIT_FOR_PROCESS, platform_call::GET_EXIT_STATUS, platform_call::CLOSE_HANDLE});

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
        const platform_call &request = *calls_of(platform_call::SHELL_EXECUTE_EX).at(0);
        EXPECT_EQ(request.flags, WAIT_MASK) << c.option;
        EXPECT_TRUE(request.owner_is_null);
        EXPECT_EQ(request.verb, c.verb);
        EXPECT_EQ(request.file, "C:\\x\\setup.exe");
        EXPECT_FALSE(request.parameters_is_null);
        EXPECT_EQ(request.parameters, " /quiet a b");
        EXPECT_TRUE(request.directory_is_null);
        EXPECT_EQ(request.show, 1);
        EXPECT_EQ(calls_of(platform_call::WAIT_FOR_PROCESS).at(0)->flags, INFINITE);
        EXPECT_EQ(calls_of(platform_call::CLOSE_HANDLE).at(0)->text, "process");
    }
}

TEST(EntryPoint, TakesOptionsOnlyBeforeTheFileAndEachOnce)
{
    // After the file, or not quite an option: the file and its arguments.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"quorvin", "prog", "/wait"},
          std::vector<std::string>{"quorvin", "prog", "/inline"},
          std::vector<std::string>{"quorvin", "prog", "/verbatim"},
          std::vector<std::string>{"quorvin", "/wait:", "x"},
          std::vector<std::string>{"quorvin", "--wait", "x"},
          std::vector<std::string>{"quorvin", "/waiting", "x"},
          std::vector<std::string>{"quorvin", "/inlin", "x"},
          std::vector<std::string>{"quorvin", "-inline-", "x"},
          std::vector<std::string>{"quorvin", "/verbatimx", "x"}}) {
        const run_result run = run_quorvin(WINDOWS_10, arguments);
        EXPECT_EQ(run.status, 0) << arguments[1];
        const platform_call &request = single_shell_request();
        EXPECT_EQ(request.flags, LAUNCH_MASK) << arguments[1];
        EXPECT_EQ(request.file, arguments[1]);
        EXPECT_EQ(request.parameters, " " + arguments[2]);
    }
    // '-' reads as '/', for shells that turn "/wait" into a path; the
    // options in either order.
    EXPECT_EQ(run_quorvin(WINDOWS_10, {"quorvin", "-WAIT", "prog", "x"}).status, 0);
    EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->flags, WAIT_MASK);
    EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->file, "prog");
    EXPECT_EQ(run_quorvin(WINDOWS_10, {"quorvin", "-Verbatim", "/wait", "prog", "x"}).status, 0);
    EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->flags, WAIT_MASK);
    EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->file, "prog");
    EXPECT_EQ(run_quorvin(WINDOWS_10, {"quorvin", "-Inline", "cmd"}).status, 0);
    EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->file, "C:\\Tools\\quorvin.exe");
    // Both /wait and /inline, an option given twice, or options alone: the
    // usage line, and nothing asked of anyone, help not either.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"quorvin", "/wait", "/inline", "prog"},
          std::vector<std::string>{"quorvin", "/inline", "-WAIT", "prog"},
          std::vector<std::string>{"quorvin", "/wait", "/wait", "prog"},
          std::vector<std::string>{"quorvin", "/verbatim", "-Verbatim", "prog"},
          std::vector<std::string>{"quorvin", "/inline", "/verbatim", "/inline", "prog"},
          std::vector<std::string>{"quorvin", "/wait", "/inline", "/?"},
          std::vector<std::string>{"quorvin", "/verbatim"},
          std::vector<std::string>{"quorvin", "/wait", "-verbatim"}}) {
        const run_result run = run_quorvin(WINDOWS_10, arguments);
        EXPECT_EQ(run.status, 2) << arguments[1] << arguments[2];
        EXPECT_EQ(run.out, "") << arguments[1] << arguments[2];
        EXPECT_EQ(run.err, USAGE) << arguments[1] << arguments[2];
        EXPECT_FALSE(anything_started()) << arguments[1] << arguments[2];
    }
}

TEST(EntryPoint, SaysWhatBecameOfAWaitThatHasNoStatusToGive)
{
    const std::string declined = "quorvin: the shell did not start \"prog\" with the verb "
                                 "\"runas\": the request for administrator rights was declined\r\n";
    const std::string not_found = "quorvin: the shell did not start \"prog\" with the verb "
                                  "\"runas\": the file was not found\r\n";
    const std::string no_process =
        "quorvin: the shell started \"prog\" but gave no process to wait for\r\n";
    const std::string unknown = "quorvin: could not learn how \"prog\" ended: error 6\r\n";
    const platform_call::kind EXECUTE = platform_call::SHELL_EXECUTE_EX,
                              LEAVE = platform_call::UNINITIALIZE_COM,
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
             p.shell_succeeds = false;
             p.shell_result = SE_ERR_ACCESSDENIED;
             p.shell_last_error = ERROR_CANCELLED;
             return p;
         }(),
         1223,
         declined,
         {EXECUTE, LEAVE}},
        {"no such file",
         [] {
             stand_in_platform p;
             p.shell_succeeds = false;
             p.shell_result = SE_ERR_FNF;
             p.shell_last_error = 2;
             return p;
         }(),
         1,
         not_found,
         {EXECUTE, LEAVE}},
        {"handed to a running program",
         [] {
             stand_in_platform p;
             p.gives_process = false;
             return p;
         }(),
         0,
         no_process,
         {EXECUTE, LEAVE}},
        {"the status cannot be read",
         [] {
             stand_in_platform p;
             p.exit_status_readable = false;
             p.process_last_error = 6;
             return p;
         }(),
         1,
         unknown,
         {EXECUTE, LEAVE, WAIT, STATUS, CLOSE}},
        {"the wait fails",
         [] {
             stand_in_platform p;
             p.wait_result = 0xFFFFFFFF;
             p.process_last_error = 6;
             return p;
         }(),
         1,
         unknown,
         {EXECUTE, LEAVE, WAIT, CLOSE}},
    };
    for (const auto &c : cases) {
        const run_result run = run_quorvin(c.platform, {"quorvin", "/wait", "prog"});
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, c.message) << c.what;
        std::vector<platform_call::kind> calls = kinds_of_calls();
        ASSERT_GE(calls.size(), 7u) << c.what;
        calls.erase(calls.begin(), calls.begin() + 7);
        EXPECT_EQ(calls, c.calls_after_com) << c.what;
    }
}

// ---- /inline, the caller's side: the program found where the caller's
// shell would find it, then one request to the shell for quorvin's own
// raised copy, hidden, with the relay line, waited for.

std::string handle_field(const char *name)
{
    const stand_in_handle *found = handle_named(name);
    if (found == nullptr)
        return "-";
    if (found->console)
        return "console";
    return std::to_string(static_cast<unsigned>(reinterpret_cast<uintptr_t>(found)));
}

TEST(Inline, AsksTheShellForItsRaisedCopyWithTheRelayLineAndEndsWithItsStatus)
{
    for (const DWORD version : {WINDOWS_10, WINDOWS_XP}) {
        stand_in_platform platform;
        platform.version = version;
        platform.input_on_console = true;
        platform.error_on_console = true;
        platform.exit_status = 3010;
        const run_result run =
            run_quorvin(platform, {"quorvin", "/inline", "cmd", "/c", "sc query", "\"x\""});
        EXPECT_EQ(run.status, 3010);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(handle_named("standard error")->text, L"");

        // Ctrl+C is the program's to act on, not quorvin's.
        ASSERT_FALSE(calls_of(platform_call::SET_CONTROL_HANDLER).empty());
        EXPECT_TRUE(calls_of(platform_call::SET_CONTROL_HANDLER).at(0)->as_expected);
        EXPECT_EQ(calls_of(platform_call::SET_CONTROL_HANDLER).at(0)->flags, 1u); // added
        const PHANDLER_ROUTINE handler = installed_control_handler();
        EXPECT_TRUE(handler(CTRL_C_EVENT));
        EXPECT_TRUE(handler(CTRL_BREAK_EVENT));
        EXPECT_FALSE(handler(CTRL_CLOSE_EVENT)); // closing the window ends them all

        const platform_call &request = *calls_of(platform_call::SHELL_EXECUTE_EX).at(0);
        EXPECT_EQ(request.verb, version == WINDOWS_10 ? "runas" : "open");
        EXPECT_EQ(request.file, "C:\\Tools\\quorvin.exe");
        EXPECT_EQ(request.parameters, "<relay> 4321 31221890 3531925127 " +
                                          handle_field("status event") +
                                          " 00112233445566778899aabbccddeeff "
                                          "0123456789abcdef0123456789abcdef - console " +
                                          handle_field("standard output") +
                                          " console \"C:\\work\" "
                                          "\"C:\\Windows\\System32\\cmd.EXE\" /c sc query \"x\"");
        EXPECT_EQ(request.show, 0); // hidden
        EXPECT_EQ(request.flags, WAIT_MASK);
        EXPECT_TRUE(request.directory_is_null);
        // The relay's status counts once the relay has set the event.
        std::vector<platform_call::kind> kinds = kinds_of_calls();
        // The pipes are made before the shell is asked, for a relay of
        // another account; this one reached quorvin's process instead.
        const std::vector<platform_call::kind> end = {
            platform_call::CREATE_EVENT,     platform_call::PROCESS_TIMES,
            platform_call::MAKE_PIPES,       platform_call::LOAD_LIBRARY,
            platform_call::LOAD_LIBRARY,     platform_call::LOAD_LIBRARY,
            platform_call::INITIALIZE_COM,   platform_call::SHELL_EXECUTE_EX,
            platform_call::UNINITIALIZE_COM, platform_call::RELAY_JOINS,
            platform_call::WAIT_FOR_PROCESS, platform_call::GET_EXIT_STATUS,
            platform_call::CLOSE_HANDLE,     platform_call::WAIT_FOR_EVENT};
        ASSERT_GE(kinds.size(), end.size());
        EXPECT_EQ(std::vector<platform_call::kind>(kinds.end() - 14, kinds.end()), end);
        EXPECT_EQ(calls_of(platform_call::WAIT_FOR_EVENT).at(0)->flags, 0u); // a look, no wait
        for (const platform_call &call : recorded_platform_calls())
            EXPECT_TRUE(call.as_expected) << call.what;
    }
}

// Where a name is found, in every mode: the current folder, then PATH, each
// with the name as given (when it has an extension) and then with each
// extension of PATHEXT; never beside quorvin.exe. A name with a folder part
// as it is, or with the extensions of PATHEXT when it is not there. What
// is found goes on as a full path.
struct search_case {
    const char *what;
    const char *file;
    std::vector<std::wstring> files, folders;
    const char *found; // the full path, or null: not found
    std::wstring pathext = L"";
    bool current_folder_needed = true;
    std::wstring path = L"C:\\bin";
};

const std::vector<search_case> SEARCHES = {
    {"the current folder first",
     "tool",
     {L"C:\\work\\tool.exe", L"C:\\bin\\tool.exe"},
     {},
     "C:\\work\\tool.EXE"},
    {"then PATH, not quorvin's own folder",
     "tool",
     {L"C:\\Tools\\tool.exe", L"C:\\bin\\tool.exe"},
     {},
     "C:\\bin\\tool.EXE"},
    {"PATHEXT's order in each folder before the next folder",
     "tool",
     {L"C:\\work\\tool.cmd", L"C:\\work\\tool.com", L"C:\\work\\tool.exe", L"C:\\bin\\tool.com"},
     {},
     "C:\\work\\tool.COM"},
    {"a script", "pe1", {L"C:\\bin\\pe1.cmd"}, {}, "C:\\bin\\pe1.CMD"},
    {"a dot in the name is no extension of PATHEXT's",
     "qt.v2",
     {L"C:\\bin\\qt.v2.exe"},
     {},
     "C:\\bin\\qt.v2.EXE"},
    {"an extension is kept, the name as given first",
     "tool.com",
     {L"C:\\bin\\tool.com.exe", L"C:\\bin\\tool.com"},
     {},
     "C:\\bin\\tool.com"},
    {"a name without an extension is no file as given",
     "tool",
     {L"C:\\work\\tool", L"C:\\bin\\tool.bat"},
     {},
     "C:\\bin\\tool.BAT"},
    {"PATHEXT as set",
     "tool",
     {L"C:\\work\\tool.exe", L"C:\\work\\tool.py"},
     {},
     "C:\\work\\tool.py",
     L".py;.EXE"},
    {"the current folder left out where Windows is set so",
     "tool",
     {L"C:\\work\\tool.exe", L"C:\\bin\\tool.exe"},
     {},
     "C:\\bin\\tool.EXE",
     L"",
     false},
    {"a folder part is the current folder's alone",
     "sub\\tool",
     {L"C:\\work\\sub\\tool.exe", L"C:\\bin\\sub\\tool.exe"},
     {},
     "C:\\work\\sub\\tool.EXE"},
    {"and is not looked for on PATH", "sub\\tool", {L"C:\\bin\\sub\\tool.exe"}, {}, nullptr},
    {"a full path", "D:\\x\\tool.exe", {L"D:\\x\\tool.exe"}, {}, "D:\\x\\tool.exe"},
    {"a path to a file names that file, not a sibling with an extension",
     "D:\\x\\setup",
     {L"D:\\x\\setup", L"D:\\x\\setup.com", L"D:\\x\\setup.exe"},
     {},
     "D:\\x\\setup"},
    {"and takes the extensions only when it is not there",
     "D:\\x\\setup",
     {L"D:\\x\\setup.exe", L"D:\\x\\setup.com"},
     {},
     "D:\\x\\setup.COM"},
    {"a relative name with a folder, in full",
     "..\\work\\.\\sub\\tool.exe",
     {L"C:\\work\\sub\\tool.exe"},
     {},
     "C:\\work\\sub\\tool.exe"},
    {"a relative PATH item, in full",
     "fix",
     {L"C:\\work\\tools\\fix.exe"},
     {},
     "C:\\work\\tools\\fix.EXE",
     L"",
     true,
     L"tools"},
    {"PATH's own current folder, in full",
     "fix",
     {L"C:\\work\\fix.exe"},
     {},
     "C:\\work\\fix.EXE",
     L"",
     false,
     L".;C:\\bin"},
    {"a folder of the name in the current folder gives way to a program on PATH",
     "tool",
     {L"C:\\bin\\tool.exe"},
     {L"C:\\work\\tool"},
     "C:\\bin\\tool.EXE"},
    {"a document", "notes.txt", {L"C:\\work\\notes.txt"}, {}, "C:\\work\\notes.txt"},
    {"nowhere", "tool", {}, {}, nullptr},
};

// The files and settings of a search, with C:\\bin on PATH.
stand_in_platform platform_for(const search_case &c)
{
    stand_in_platform platform;
    platform.path_variable = c.path;
    platform.files = c.files;
    platform.folders = c.folders;
    platform.pathext_variable = c.pathext;
    platform.current_folder_needed = c.current_folder_needed;
    return platform;
}

TEST(Inline, LooksForTheProgramWhereTheCallersShellWouldAndNeverBesideItself)
{
    for (const search_case &c : SEARCHES) {
        const run_result run = run_quorvin(platform_for(c), {"quorvin", "/inline", c.file, "a"});
        if (c.found == nullptr) {
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(run.err, "quorvin: \"" + std::string(c.file) + "\" was not found" +
                                   (std::string(c.file).find('\\') == std::string::npos
                                        ? " in the current folder or on PATH"
                                        : "") +
                                   "\r\n")
                << c.what;
            EXPECT_FALSE(anything_started()) << c.what;
            continue;
        }
        if (!starts_as_a_program(std::wstring(c.found, c.found + strlen(c.found)).c_str())) {
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(run.err, "quorvin: \"" + std::string(c.file) +
                                   "\" is not a program; name its program after /wait\r\n")
                << c.what;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        const std::string parameters = calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->parameters;
        EXPECT_NE(parameters.find("\"C:\\work\" \"" + std::string(c.found) + "\" a"),
                  std::string::npos)
            << c.what << ": " << parameters;
    }
}

TEST(EntryPoint, HandsABareNameToTheShellAsTheFullPathWhereTheCallersShellFindsIt)
{
    for (const char *option : {"", "/wait"}) {
        for (const search_case &c : SEARCHES) {
            const run_result run =
                run_quorvin(platform_for(c), behind(option, {"quorvin", c.file, "a"}));
            EXPECT_EQ(run.status, 0) << c.what << option;
            const platform_call &request = *calls_of(platform_call::SHELL_EXECUTE_EX).at(0);
            // Found nowhere, a name goes as it is, for the shell's App Paths.
            EXPECT_EQ(request.file, c.found ? c.found : c.file) << c.what << option;
            EXPECT_EQ(request.parameters, " a") << c.what << option;
        }
    }
    // As XP, which cannot say whether the current folder is wanted: it is.
    stand_in_platform xp;
    xp.version = WINDOWS_XP;
    xp.has_need_current_folder = false;
    xp.current_folder_needed = false;
    xp.files = {L"C:\\work\\tool.exe"};
    EXPECT_EQ(run_quorvin(xp, {"quorvin", "tool"}).status, 0);
    EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->file, "C:\\work\\tool.EXE");
}

// A folder that the search finds goes on as its full path too, wherever
// the shell later stands.
TEST(EntryPoint, HandsAFolderOnAsItsFullPath)
{
    for (const auto &[file, found] : {std::pair<const char *, const char *>{"dir", "C:\\work\\dir"},
                                      {"sub\\dir", "C:\\work\\sub\\dir"},
                                      {"..\\work\\dir", "C:\\work\\dir"}}) {
        for (const char *option : {"", "/wait"}) {
            stand_in_platform platform;
            platform.folders = {L"C:\\work", L"C:\\work\\dir", L"C:\\work\\sub\\dir"};
            EXPECT_EQ(run_quorvin(platform, behind(option, {"quorvin", file})).status, 0) << file;
            EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->file, found) << file;
        }
    }
}

// A name with a wildcard, '<', '>' or a quote names no file: it is not
// looked for (as a pattern it would find quorvin.exe beside itself), and
// the shell answers for it, in every mode.
TEST(EntryPoint, LooksForNoNameThatNamesNoFile)
{
    for (const char *option : OPTIONS) {
        for (const char *file : {"*", "q*", "ab?", "a<b", "a>b", "a\"b", "C:\\Tools\\q*"}) {
            stand_in_platform platform;
            platform.files.push_back(L"C:\\work\\ab1.exe");
            platform.files.push_back(L"C:\\Tools\\q.exe");
            const std::string what = std::string(option) + " " + file;
            const run_result run = run_quorvin(platform, behind(option, {"quorvin", file}));
            EXPECT_NE(run.status, 2) << what << ": " << run.err;
            EXPECT_EQ(run.err.find("beside quorvin.exe"), std::string::npos) << what;
            EXPECT_TRUE(looked_at().empty()) << what;
            if (option == OPTIONS[2]) {
                EXPECT_EQ(run.status, 1) << what;
                EXPECT_FALSE(anything_started()) << what;
            } else {
                EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->file, file) << what;
            }
        }
    }
}

// The longest line quorvin says fits its buffer, prefix and line end
// included, and is cut there: a name of 259 characters outside ASCII, in
// UTF-8, said twice in the current-folder refusal.
TEST(EntryPoint, CutsALineThatWouldNotFitAtItsBound)
{
    std::wstring wide_name;
    for (int i = 0; i < 259; ++i)
        wide_name += static_cast<wchar_t>(0x4e00 + i);
    const std::string name = narrow_as_windows_does(CP_UTF8, wide_name);
    stand_in_platform platform;
    platform.code_page = CP_UTF8;
    platform.current_folder_needed = false;
    platform.files = {L"C:\\work\\" + wide_name + L".exe"};
    const run_result run = run_quorvin(platform, {"quorvin", name});
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.err.size(), 1024u);
    EXPECT_EQ(run.err.substr(0, 10), "quorvin: \"");
    EXPECT_EQ(run.err.substr(10, name.size()), name);
    EXPECT_EQ(run.err.substr(1022), "\r\n");
}

// A bare name found nowhere the caller's shell looks goes to the shell,
// whose own search looks beside quorvin.exe first, and in the current
// folder even where Windows is set to leave it out: anything of that name
// there is refused, whatever PATHEXT says.
TEST(EntryPoint, RefusesANameThatOnlyTheShellsOwnSearchWouldFindInEveryMode)
{
    const std::string beside = "quorvin: \"hostname\" is only beside quorvin.exe, which is never "
                               "searched; give its full path\r\n";
    const std::string here = "quorvin: \"hostname\" is only in the current folder, which is not "
                             "searched; write .\\hostname\r\n";
    const struct {
        const char *what;
        std::vector<std::wstring> files, folders;
        std::wstring pathext;
        bool current_folder_needed;
        const std::string *message;
    } cases[] = {
        {"a program beside quorvin", {L"C:\\Tools\\hostname.exe"}, {}, L"", true, &beside},
        {"a script", {L"C:\\Tools\\hostname.cmd"}, {}, L"", true, &beside},
        {"one that PATHEXT leaves out", {L"C:\\Tools\\hostname.exe"}, {}, L".COM", true, &beside},
        {"no extension at all", {L"C:\\Tools\\hostname"}, {}, L"", true, &beside},
        {"a shortcut", {L"C:\\Tools\\hostname.lnk"}, {}, L"", true, &beside},
        {"a folder of that name", {}, {L"C:\\Tools\\hostname.d"}, L"", true, &beside},
        {"the current folder left out", {L"C:\\work\\hostname.exe"}, {}, L"", false, &here},
        {"there, whatever PATHEXT says", {L"C:\\work\\hostname.exe"}, {}, L".COM", false, &here},
        {"without an extension", {L"C:\\work\\hostname"}, {}, L"", false, &here},
        {"beside quorvin first",
         {L"C:\\work\\hostname.exe", L"C:\\Tools\\hostname.exe"},
         {},
         L"",
         false,
         &beside},
    };
    for (const char *option : OPTIONS) {
        for (const auto &c : cases) {
            stand_in_platform platform;
            platform.path_variable = L"C:\\Windows\\System32";
            platform.files = c.files;
            platform.folders.insert(platform.folders.end(), c.folders.begin(), c.folders.end());
            platform.pathext_variable = c.pathext;
            platform.current_folder_needed = c.current_folder_needed;
            const std::string what = std::string(c.what) + " " + option;
            const run_result run = run_quorvin(platform, behind(option, {"quorvin", "hostname"}));
            EXPECT_EQ(run.status, 2) << what;
            EXPECT_EQ(run.err, *c.message) << what;
            EXPECT_FALSE(anything_started()) << what;
            EXPECT_EQ(searches_left_open(), 0) << what;
            // A path to it is the caller's own choice.
            const char *path = c.message == &beside ? "C:\\Tools\\hostname.exe" : ".\\hostname";
            EXPECT_NE(run_quorvin(platform, behind(option, {"quorvin", path})).status, 2) << what;
        }
    }
    // Found on PATH as well, it is taken from there, and nothing else is
    // looked at once found.
    stand_in_platform platform;
    platform.path_variable = L"C:\\Windows\\System32";
    platform.files = {L"C:\\Tools\\hostname.exe", L"C:\\Windows\\System32\\hostname.exe"};
    EXPECT_EQ(run_quorvin(platform, {"quorvin", "/wait", "hostname"}).status, 0);
    EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->file,
              "C:\\Windows\\System32\\hostname.EXE");
    for (const std::wstring &path : looked_at())
        EXPECT_TRUE(path.rfind(L"C:\\work\\", 0) == 0 || path.rfind(L"C:\\Windows\\", 0) == 0)
            << std::string(path.begin(), path.end());
    // Found nowhere, and nothing of its name in either place: the shell's.
    platform.files = {L"C:\\Tools\\hostnames.exe", L"C:\\work\\hostname2.exe"};
    platform.current_folder_needed = false;
    EXPECT_EQ(run_quorvin(platform, {"quorvin", "hostname"}).status, 0);
    EXPECT_EQ(calls_of(platform_call::SHELL_EXECUTE_EX).at(0)->file, "hostname");
}

// The shell's own functions take no longer path than MAX_PATH less its NUL:
// a longer name, or a longer path found for it, is refused in every mode.
TEST(EntryPoint, RefusesAPathLongerThanTheShellTakesInEveryMode)
{
    const std::string too_long = "quorvin: a path is too long; nothing was started\r\n";
    // On PATH: a folder of 249 units, and one of 250.
    const std::wstring folder = L"C:\\" + std::wstring(246, L'f'), longer = folder + L"g";
    const struct {
        const char *what;
        std::string file;
        std::vector<std::wstring> files;
        bool refused;
    } cases[] = {
        {"a name of 259 units", "C:\\" + std::string(252, 'x') + ".exe", {}, false},
        {"a name of 260", "C:\\" + std::string(253, 'x') + ".exe", {}, true},
        {"a bare name of 1,100", std::string(1100, 'x'), {}, true},
        {"a URL as long as that", "https://example.invalid/" + std::string(300, 'y'), {}, true},
        {"a path found of 259", "tools.exe", {folder + L"\\tools.exe"}, false},
        {"a path found of 260", "tools.exe", {longer + L"\\tools.exe"}, true},
        {"one of 260 with PATHEXT's extension", "tools", {longer + L"\\tools.exe"}, true},
    };
    for (const char *option : OPTIONS) {
        for (const auto &c : cases) {
            stand_in_platform platform;
            platform.path_variable = folder + L";" + longer;
            platform.files = c.files;
            platform.files.push_back(L"C:\\Windows\\System32\\cmd.exe");
            const std::string what = std::string(c.what) + " " + option;
            const run_result run =
                run_quorvin(platform, behind(option, {"quorvin", c.file.c_str(), "a"}));
            if (c.refused) {
                EXPECT_EQ(run.status, 2) << what;
                EXPECT_EQ(run.err, too_long) << what;
                EXPECT_FALSE(anything_started()) << what;
            } else {
                EXPECT_NE(run.status, 2) << what << ": " << run.err;
            }
        }
    }
}

TEST(Inline, RefusesWhatItCannotRunInThisConsoleWithoutAskingTheShell)
{
    const struct {
        const char *what;
        UINT code_page;
        std::wstring folder;
        const char *file;
        int status;
        std::string message;
    } cases[] = {
        {"a document", 1252, L"C:\\work", "notes.txt", 1,
         "quorvin: \"notes.txt\" is not a program; name its program after /wait\r\n"},
        {"a folder longer than a path may be", 1252, L"C:\\" + std::wstring(1100, L'x'), "cmd", 2,
         "quorvin: a path is too long; nothing was started\r\n"},
        {"a folder", 1252, L"C:\\work", "sub", 1,
         "quorvin: \"sub\" is a folder, not a program\r\n"},
        {"a folder by its path", 1252, L"C:\\work", "C:\\work\\sub", 1,
         "quorvin: \"C:\\work\\sub\" is a folder, not a program\r\n"},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.code_page = c.code_page;
        platform.current_folder = c.folder;
        platform.files.push_back(c.folder + L"\\notes.txt");
        platform.folders.push_back(L"C:\\work\\sub");
        const run_result run = run_quorvin(platform, {"quorvin", "/inline", c.file});
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err, c.message) << c.what;
        EXPECT_FALSE(anything_started()) << c.what;
    }
    // A folder that quorvin's code page cannot spell is no obstacle: the
    // shell is asked in Unicode.
    for (const UINT code_page : {1252u, 65001u}) {
        stand_in_platform platform;
        platform.code_page = code_page;
        platform.current_folder = L"C:\\\u4e00";
        EXPECT_EQ(run_quorvin(platform, {"quorvin", "/inline", "cmd"}).status, 0) << code_page;
        EXPECT_NE(calls_of(platform_call::SHELL_EXECUTE_EX)
                      .at(0)
                      ->parameters.find("\"C:\\\xe4\xb8\x80\" \"C:\\Windows\\System32\\cmd.EXE\""),
                  std::string::npos)
            << code_page;
    }
}

TEST(Inline, SaysSoWhenTheShellCannotStartItsRaisedCopy)
{
    stand_in_platform platform;
    platform.shell_succeeds = false;
    platform.shell_result = SE_ERR_ACCESSDENIED;
    platform.shell_last_error = ERROR_CANCELLED;
    const run_result run = run_quorvin(platform, {"quorvin", "/inline", "cmd", "/k"});
    EXPECT_EQ(run.status, 1223);
    // It is quorvin.exe, raised, that the shell was asked for.
    EXPECT_EQ(run.err, "quorvin: the shell did not start \"quorvin.exe\" with the verb \"runas\": "
                       "the request for administrator rights was declined\r\n");
    EXPECT_TRUE(calls_of(platform_call::WAIT_FOR_PROCESS).empty());
}

// A relay ended from outside, or one that could not reach this process,
// leaves quorvin's event unset: the status it ended with is nobody's.
TEST(Inline, PassesOnTheRelaysStatusOnlyOnceTheRelayHasSetTheEvent)
{
    for (const DWORD status : {0u, 1u, 7u}) {
        stand_in_platform platform;
        platform.relay_sets_event = false;
        platform.exit_status = status;
        const run_result run = run_quorvin(platform, {"quorvin", "/inline", "cmd"});
        EXPECT_EQ(run.status, 1) << status;
        EXPECT_EQ(run.err, "quorvin: the relay ended without passing on a status\r\n") << status;
    }
    // /wait starts no relay and has no event to look at.
    stand_in_platform platform;
    platform.relay_sets_event = false;
    platform.exit_status = 7;
    EXPECT_EQ(run_quorvin(platform, {"quorvin", "/wait", "cmd"}).status, 7);
    EXPECT_TRUE(calls_of(platform_call::CREATE_EVENT).empty());
    EXPECT_TRUE(calls_of(platform_call::WAIT_FOR_EVENT).empty());
}

// A relay of another account cannot open this process, and joins the pipes
// instead: they carry the program's handles, and its status, and Ctrl+C
// ends quorvin, whose pipes then break. A relay that reached the process
// is waited for as ever; where no pipes could be made, the line names none.
TEST(Inline, ServesItsPipesToARelayOfAnotherAccount)
{
    for (const int status : {0, 7, static_cast<int>(0xC0000005), -1}) {
        stand_in_platform platform;
        platform.relay_joins_pipes = true;
        platform.piped_status = status;
        platform.relay_sets_event = false; // nor could it
        const run_result run = run_quorvin(platform, {"quorvin", "/inline", "cmd", "/c", "x"});
        EXPECT_EQ(run.status, status);
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(calls_of(platform_call::SEND_MESSAGE).size(), 1u);
        // The secret that the relay line holds goes with the go-ahead.
        EXPECT_EQ(calls_of(platform_call::SEND_MESSAGE).at(0)->text,
                  "0123456789abcdef0123456789abcdef");
        EXPECT_TRUE(calls_of(platform_call::WAIT_FOR_PROCESS).empty());
        const std::vector<const platform_call *> handlers =
            calls_of(platform_call::SET_CONTROL_HANDLER);
        ASSERT_EQ(handlers.size(), 2u);
        EXPECT_EQ(handlers.at(1)->flags, 0u); // removed again
        for (const platform_call &call : recorded_platform_calls())
            EXPECT_TRUE(call.as_expected) << call.what;
    }
    stand_in_platform platform;
    platform.pipes_error = ERROR_ACCESS_DENIED;
    platform.exit_status = 5;
    EXPECT_EQ(run_quorvin(platform, {"quorvin", "/inline", "cmd"}).status, 5);
    EXPECT_NE(calls_of(platform_call::SHELL_EXECUTE_EX)
                  .at(0)
                  ->parameters.find(" " + handle_field("status event") + " - - "),
              std::string::npos);
    EXPECT_TRUE(calls_of(platform_call::RELAY_JOINS).empty());
    EXPECT_TRUE(calls_of(platform_call::SEND_MESSAGE).empty());
}

// What quorvin tells a relay of another account to give the program, by its
// own handles and console.
TEST(Inline, TellsARelayOfAnotherAccountHowToGiveTheProgramItsConsoleAndHandles)
{
    enum { ONE_STREAM = GO_ONE_STREAM, COUNT = GO_COUNT_INPUT, PSEUDO = GO_PSEUDO_CONSOLE };
    const struct {
        const char *what;
        bool on_console, same_object, has_compare, disk_input, has_pseudo;
        unsigned code_pages; // input << 16 | output
        unsigned flags;
    } cases[] = {
        {"files apart, no console", false, false, true, false, false, 0, 0},
        {"output and error one file (2>&1)", false, true, true, false, false, 0, ONE_STREAM},
        {"a Windows that cannot tell", false, true, false, false, false, 0, 0},
        {"input from a file on a disk", false, false, true, true, false, 0, COUNT},
        {"a console, and pseudo consoles", true, false, true, false, true, 437 << 16 | 65001,
         ONE_STREAM | PSEUDO},
        {"a console, and no pseudo console", true, false, true, false, false, 850 << 16 | 850,
         ONE_STREAM},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.relay_joins_pipes = true;
        platform.output_on_console = platform.error_on_console = c.on_console;
        platform.output_is_error = c.same_object;
        platform.has_compare_object_handles = c.has_compare;
        platform.input_is_a_disk_file = c.disk_input;
        platform.has_pseudo_console = c.has_pseudo;
        platform.console_input_code_page = c.code_pages >> 16;
        platform.console_output_code_page = c.code_pages & 0xFFFF;
        run_quorvin(platform, {"quorvin", "/inline", "cmd"});
        ASSERT_EQ(calls_of(platform_call::SEND_MESSAGE).size(), 1u) << c.what;
        EXPECT_EQ(calls_of(platform_call::SEND_MESSAGE).at(0)->flags, c.flags) << c.what;
        EXPECT_EQ(calls_of(platform_call::SEND_MESSAGE).at(0)->access, c.code_pages) << c.what;
    }
}

// The steps of serving a relay of another account, in the order they are
// taken, from making sure of the relay to setting the console back.
std::vector<platform_call::kind> serving_steps()
{
    std::vector<platform_call::kind> steps;
    for (const platform_call::kind kind : kinds_of_calls())
        if (kind >= platform_call::SERVED_TO && kind <= platform_call::RESTORE_CONSOLE)
            steps.push_back(kind);
    return steps;
}

// Nothing goes to the relay before it is made sure of, and the console's
// modes are set before the relay may start anything; once the status has
// come no key and no input goes on, all output is shown, and only then is
// the console set back. Each failure on the way says why, with the console
// as it was.
TEST(Inline, ServesARelayOfAnotherAccountInOrder)
{
    using k = platform_call;
    const std::vector<k::kind> typing = {
        k::SERVED_TO,       k::SHARE_CONSOLE,   k::SEND_MESSAGE,    k::START_TYPING,
        k::CARRY_STREAMS,   k::RECEIVE_MESSAGE, k::STOP_TYPING,     k::STOP_INPUT,
        k::GIVE_BACK_INPUT, k::WAIT_FOR_OUTPUT, k::WAIT_FOR_SCREEN, k::RESTORE_CONSOLE};
    const std::string gone = "quorvin: the relay ended without passing on a status\r\n";
    // `fails`: the step that fails, if any.
    const struct {
        const char *what;
        bool pseudo;
        bool stand_in_platform::*fails;
        std::vector<k::kind> steps;
        int status;
        std::string said;
    } cases[] = {
        {"a pseudo console, input from a file", true, nullptr, typing, 7, ""},
        {"no pseudo console",
         false,
         nullptr,
         {k::SERVED_TO, k::SEND_MESSAGE, k::CARRY_STREAMS, k::RECEIVE_MESSAGE, k::STOP_INPUT,
          k::GIVE_BACK_INPUT, k::WAIT_FOR_OUTPUT, k::RESTORE_CONSOLE},
         7,
         ""},
        {"a console that will not take the modes",
         true,
         &stand_in_platform::console_shared,
         {k::SERVED_TO, k::SHARE_CONSOLE, k::SEND_MESSAGE, k::CARRY_STREAMS, k::RECEIVE_MESSAGE,
          k::STOP_INPUT, k::GIVE_BACK_INPUT, k::WAIT_FOR_OUTPUT, k::RESTORE_CONSOLE},
         7,
         ""},
        {"another process at the pipes",
         true,
         &stand_in_platform::served_to_the_relay,
         {k::SERVED_TO},
         1,
         "quorvin: quorvin's pipes were opened by process 666, not by the relay; nothing was "
         "started\r\n"},
        {"no go-ahead through",
         true,
         &stand_in_platform::go_ahead_sent,
         {k::SERVED_TO, k::SHARE_CONSOLE, k::SEND_MESSAGE, k::RESTORE_CONSOLE},
         1,
         gone},
        {"no thread to carry the streams",
         true,
         &stand_in_platform::streams_carried,
         {k::SERVED_TO, k::SHARE_CONSOLE, k::SEND_MESSAGE, k::START_TYPING, k::CARRY_STREAMS,
          k::STOP_TYPING, k::RESTORE_CONSOLE},
         1,
         ""},
        {"no status",
         true,
         &stand_in_platform::status_passed,
         {k::SERVED_TO, k::SHARE_CONSOLE, k::SEND_MESSAGE, k::START_TYPING, k::CARRY_STREAMS,
          k::RECEIVE_MESSAGE, k::STOP_TYPING, k::STOP_INPUT, k::WAIT_FOR_OUTPUT, k::WAIT_FOR_SCREEN,
          k::RESTORE_CONSOLE},
         1,
         gone},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.relay_joins_pipes = true;
        platform.relay_sets_event = false;
        platform.piped_status = 7;
        platform.input_is_a_disk_file = true;
        platform.output_on_console = true;
        platform.console_input_code_page = platform.console_output_code_page = 437;
        platform.has_pseudo_console = c.pseudo;
        if (c.fails != nullptr)
            platform.*c.fails = false;
        const run_result run = run_quorvin(platform, {"quorvin", "/inline", "cmd"});
        EXPECT_EQ(serving_steps(), c.steps) << c.what;
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err, c.said) << c.what;
        for (const platform_call &call : recorded_platform_calls())
            EXPECT_TRUE(call.as_expected) << c.what << ": " << call.what;
        // The pseudo console that the go-ahead offers is only one that
        // quorvin's console was set up to show.
        const std::vector<const platform_call *> sent = calls_of(k::SEND_MESSAGE);
        if (!sent.empty()) {
            EXPECT_EQ((sent.at(0)->flags & GO_PSEUDO_CONSOLE) != 0,
                      c.pseudo && c.fails != &stand_in_platform::console_shared)
                << c.what;
        }
    }
}

// /env: the program gets quorvin's environment block exactly, through a
// file mapping that a relay of this account takes, or through the end pipe
// right after the go-ahead to one of another account; without /env, no
// block. /env goes with /inline alone; a block longer than /env passes,
// and one that cannot be put in a mapping, start nothing.
TEST(Inline, PassesItsEnvironmentWithEnvAlone)
{
    const std::wstring block(L"A=1\0=C:=C:\\w\0\0", 14);
    const unsigned long bytes = 14 * sizeof(wchar_t);
    for (const bool across : {false, true}) {
        stand_in_platform platform;
        platform.relay_joins_pipes = across;
        platform.relay_sets_event = !across;
        platform.exit_status = platform.piped_status = 6;
        EXPECT_EQ(run_quorvin(platform, {"quorvin", "/inline", "-ENV", "cmd"}).status, 6);
        const platform_call &request = *calls_of(platform_call::SHELL_EXECUTE_EX).at(0);
        EXPECT_NE(request.parameters.find(" 0123456789abcdef0123456789abcdef " +
                                          handle_field("environment mapping") + " "),
                  std::string::npos)
            << request.parameters;
        ASSERT_EQ(calls_of(platform_call::MAKE_MAPPING).size(), 1u);
        EXPECT_EQ(calls_of(platform_call::MAKE_MAPPING).at(0)->flags, bytes);
        EXPECT_EQ(calls_of(platform_call::UNMAP_VIEW).at(0)->environment.substr(0, 15),
                  block + L'\0');
        const std::vector<const platform_call *> sent = calls_of(platform_call::SEND_MESSAGE);
        if (across) {
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent.at(0)->units, 14u);
            EXPECT_EQ(sent.at(1)->flags, bytes); // the block, right after
        }
        for (const platform_call &call : recorded_platform_calls())
            EXPECT_TRUE(call.as_expected) << across << ": " << call.what;
        // Without /env, nothing of it.
        run_quorvin(platform, {"quorvin", "/inline", "cmd"});
        EXPECT_NE(calls_of(platform_call::SHELL_EXECUTE_EX)
                      .at(0)
                      ->parameters.find(" 0123456789abcdef0123456789abcdef - "),
                  std::string::npos);
        EXPECT_TRUE(calls_of(platform_call::MAKE_MAPPING).empty());
        if (across) {
            EXPECT_EQ(calls_of(platform_call::SEND_MESSAGE).at(0)->units, 0u);
        }
    }
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        std::wstring environment;
        bool mapping_made;
        int status;
        std::string said;
    } refused[] = {
        {"/env alone",
         {"quorvin", "/env", "cmd"},
         block,
         true,
         2,
         "quorvin: /env goes with /inline; nothing was started\r\n"},
        {"/env with /wait",
         {"quorvin", "/wait", "/env", "cmd"},
         block,
         true,
         2,
         "quorvin: /env goes with /inline; nothing was started\r\n"},
        {"/env twice", {"quorvin", "/env", "/inline", "-env", "cmd"}, block, true, 2, USAGE},
        {"a block too long",
         {"quorvin", "/inline", "/env", "cmd"},
         std::wstring(ENVIRONMENT_CAPACITY - 1, L'x') + std::wstring(L"=\0\0", 3),
         true,
         2,
         "quorvin: the environment is longer than the 131072 characters that /env passes; "
         "nothing was started\r\n"},
        {"no mapping",
         {"quorvin", "/inline", "/env", "cmd"},
         block,
         false,
         1,
         "quorvin: could not pass the environment: error 5\r\n"},
        {"no block",
         {"quorvin", "/inline", "/env", "cmd"},
         L"",
         true,
         1,
         "quorvin: could not pass the environment: error 8\r\n"},
    };
    for (const auto &c : refused) {
        stand_in_platform platform;
        platform.environment = c.environment;
        platform.mapping_made = c.mapping_made;
        const run_result run = run_quorvin(platform, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err, c.said) << c.what;
        EXPECT_FALSE(anything_started()) << c.what;
    }
    // The longest block that /env passes goes.
    stand_in_platform platform;
    platform.environment = std::wstring(ENVIRONMENT_CAPACITY - 3, L'x') + std::wstring(L"=\0\0", 3);
    EXPECT_EQ(run_quorvin(platform, {"quorvin", "/inline", "/env", "cmd"}).status, 0);
    EXPECT_EQ(calls_of(platform_call::MAKE_MAPPING).at(0)->flags,
              sizeof(wchar_t) * ENVIRONMENT_CAPACITY);
}

// A relay that passed on no status: what quorvin knows of why.
TEST(Inline, SaysWhyARelayPassedOnNoStatus)
{
    const struct {
        const char *what;
        DWORD pipes_error, relay_status;
        bool event_set;
        int status;
        const char *said;
    } cases[] = {
        {"its own status", 0, 0x20000005, true, 0x20000005, ""},
        {"it could not join the pipes", 0, 0x20000000 | 231, false, 1,
         "quorvin: the relay could not join quorvin's pipes: error 231\r\n"},
        {"no pipes were made", 8, 5, false, 1,
         "quorvin: the relay ended without passing on a status; quorvin could not make its "
         "pipes: error 8\r\n"},
        {"ended from outside", 0, 1, false, 1,
         "quorvin: the relay ended without passing on a status\r\n"},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.pipes_error = c.pipes_error;
        platform.exit_status = c.relay_status;
        platform.relay_sets_event = c.event_set;
        const run_result run = run_quorvin(platform, {"quorvin", "/inline", "cmd"});
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err, c.said) << c.what;
    }
}

// The shell's answers that name the wrong thing or end wrongly otherwise.
TEST(EntryPoint, SaysWhatTheShellDidInTheTermsOfItsVerb)
{
    // "open" (before Vista) asks for no rights: a cancelled request is not
    // a declined prompt, though the status stays the same.
    for (const char *option : {"", "/wait", "/inline"}) {
        stand_in_platform platform;
        platform.version = WINDOWS_XP;
        platform.shell_succeeds = false;
        platform.shell_result = SE_ERR_ACCESSDENIED;
        platform.shell_last_error = ERROR_CANCELLED;
        const run_result run = run_quorvin(platform, behind(option, {"quorvin", "cmd"}));
        EXPECT_EQ(run.status, 1223) << option;
        EXPECT_EQ(run.err, std::string("quorvin: the shell did not start \"") +
                               (*option == '/' && option[1] == 'i' ? "quorvin.exe" : "cmd") +
                               "\" with the verb \"open\": the request was cancelled\r\n")
            << option;
    }
    // No process to wait for: /wait's file was started all the same; the
    // relay's status under /inline is unknown.
    for (const auto &[option, status, named] :
         {std::tuple<const char *, int, const char *>{"/wait", 0, "cmd"},
          {"/inline", 1, "quorvin.exe"}}) {
        stand_in_platform platform;
        platform.gives_process = false;
        const run_result run = run_quorvin(platform, {"quorvin", option, "cmd"});
        EXPECT_EQ(run.status, status) << option;
        EXPECT_EQ(run.err, std::string("quorvin: the shell started \"") + named +
                               "\" but gave no process to wait for\r\n")
            << option;
        EXPECT_TRUE(calls_of(platform_call::SEND_MESSAGE).empty()) << option;
    }
}

// ---- The relay: started by the shell with the relay line, it takes the
// caller's console and handles and starts the program in the caller's
// folder.

const std::string RELAY_NAME = "C:\\Tools\\quorvin.exe";

run_result run_relay(stand_in_platform platform, const std::wstring &line)
{
    platform.command_line = L"\"C:\\Tools\\quorvin.exe\" " + line;
    return run_quorvin(platform, {RELAY_NAME, "<relay>"});
}

// The relay line's fields after the marker, up to the handles: the caller's
// id and creation time as the stand-in has them, and its event.
// No pipes: this caller is reached through its process.
const std::wstring CALLER = L"<relay> 4321 31221890 3531925127 36 - - - ";

const unsigned long KILL_ON_CLOSE = 0x2000, BREAKAWAY_OK = 0x800;

TEST(Relay, StartsTheProgramWithTheCallersHandlesFolderAndCommandLine)
{
    stand_in_platform platform;
    platform.exit_status = 0xC0000005;
    const run_result run = run_relay(platform, CALLER + L"console 28 - \"C:\\w\\\u65e5\" "
                                                        L"\"C:\\Windows\\System32\\cmd.exe\" /c "
                                                        L"\"a  b\" \u4e00");
    EXPECT_EQ(static_cast<uint32_t>(run.status), 0xC0000005u);
    const std::vector<platform_call::kind> expected = {
        platform_call::SET_DEFAULT_DLL_DIRECTORIES,
        platform_call::SET_CONTROL_HANDLER,
        platform_call::FREE_CONSOLE,
        platform_call::GET_VERSION,  // which rights to ask for, and whether to list handles
        platform_call::OPEN_PROCESS, // held from here on
        platform_call::PROCESS_TIMES,
        platform_call::ATTACH_CONSOLE,
        platform_call::DUPLICATE_HANDLE, // the event, before any handle
        platform_call::DUPLICATE_HANDLE, // standard output
        platform_call::OPEN_CONSOLE,     // standard input
        platform_call::CREATE_JOB,
        platform_call::SET_JOB_LIMITS,
        platform_call::CREATE_PROCESS,
        platform_call::JOIN_JOB,
        platform_call::LOOK_AT_CALLER, // still there before the program runs
        platform_call::RESUME,
        platform_call::CLOSE_HANDLE, // the program's thread
        platform_call::WAIT_FOR_EITHER,
        platform_call::SET_JOB_LIMITS, // what the program started goes on
        platform_call::WAIT_FOR_PROCESS,
        platform_call::GET_EXIT_STATUS,
        platform_call::CLOSE_HANDLE,
        platform_call::SET_EVENT}; // the status is the program's
    EXPECT_EQ(kinds_of_calls(), expected);
    for (const platform_call &call : recorded_platform_calls())
        EXPECT_TRUE(call.as_expected) << call.what;
    EXPECT_EQ(calls_of(platform_call::ATTACH_CONSOLE).at(0)->flags, 4321u);
    EXPECT_EQ(calls_of(platform_call::OPEN_PROCESS).at(0)->flags, 4321u);
    EXPECT_EQ(calls_of(platform_call::PROCESS_TIMES).at(0)->text, "caller");
    EXPECT_EQ(calls_of(platform_call::DUPLICATE_HANDLE).at(0)->flags, 36u);
    EXPECT_FALSE(calls_of(platform_call::DUPLICATE_HANDLE).at(0)->inherit); // the relay's alone
    EXPECT_EQ(calls_of(platform_call::DUPLICATE_HANDLE).at(0)->access, 2u); // to set it, no more
    EXPECT_EQ(calls_of(platform_call::DUPLICATE_HANDLE).at(1)->flags, 28u);
    EXPECT_TRUE(calls_of(platform_call::DUPLICATE_HANDLE).at(1)->inherit);
    EXPECT_EQ(calls_of(platform_call::OPEN_CONSOLE).at(0)->wide, L"CONIN$");
    EXPECT_EQ(calls_of(platform_call::SET_JOB_LIMITS).at(0)->flags, KILL_ON_CLOSE | BREAKAWAY_OK);
    EXPECT_EQ(calls_of(platform_call::SET_JOB_LIMITS).at(1)->flags, BREAKAWAY_OK);
    EXPECT_EQ(calls_of(platform_call::SET_EVENT).at(0)->text, "caller handle 36");
    const platform_call &created = *calls_of(platform_call::CREATE_PROCESS).at(0);
    EXPECT_EQ(created.wide, L"C:\\Windows\\System32\\cmd.exe"); // named: searched for nowhere
    EXPECT_EQ(created.second, L"\"C:\\Windows\\System32\\cmd.exe\" /c \"a  b\" \u4e00");
    EXPECT_EQ(created.third, L"C:\\w\\\u65e5");
    EXPECT_TRUE(created.inherit);
    EXPECT_TRUE(created.environment_is_null);
    EXPECT_EQ(created.flags, 0x4u | 0x80000u); // suspended until in the job; a list
    EXPECT_TRUE(created.uses_standard_handles);
    EXPECT_EQ(created.input, "caller console input");
    EXPECT_EQ(created.output, "caller handle 28");
    EXPECT_EQ(created.error, "(none)");
    EXPECT_TRUE(created.has_list);
    EXPECT_EQ(created.listed,
              (std::vector<std::string>{"caller console input", "caller handle 28"}));
    EXPECT_EQ(created.inherited,
              (std::vector<std::string>{"caller console input", "caller handle 28"}));
    // Ctrl+C is the program's; the relay goes on waiting for its status.
    ASSERT_NE(installed_control_handler(), nullptr);
    EXPECT_TRUE(calls_of(platform_call::SET_CONTROL_HANDLER).at(0)->as_expected);
    EXPECT_TRUE(installed_control_handler()(CTRL_C_EVENT));
    EXPECT_TRUE(installed_control_handler()(CTRL_BREAK_EVENT));
}

// The caller is opened for what the relay does with it: wait for it, read
// when it was created (the limited right from Vista on, which XP lacks),
// and take its handles and its event.
TEST(Relay, AsksForNoMoreRightsToTheCallerThanItUses)
{
    const unsigned long WAIT = 0x100000, DUPLICATE = 0x40;
    for (const auto &[version, query] : {std::pair<DWORD, unsigned long>{WINDOWS_10, 0x1000},
                                         {WINDOWS_7, 0x1000},
                                         {WINDOWS_XP, 0x400}}) {
        stand_in_platform platform;
        platform.version = version;
        EXPECT_EQ(run_relay(platform, CALLER + L"console - - \"C:\\w\" \"C:\\p.exe\"").status, 0);
        EXPECT_EQ(calls_of(platform_call::OPEN_PROCESS).at(0)->access, WAIT | DUPLICATE | query)
            << std::hex << version;
    }
}

TEST(Relay, TakesEachKindOfHandleAsItIs)
{
    const struct {
        const wchar_t *handles;
        std::vector<std::string> given; // input, output, error
        bool inherit;
    } cases[] = {
        {L"console console console",
         {"caller console input", "caller console", "caller console"},
         true},
        {L"7 28 40", {"caller handle 7", "caller handle 28", "caller handle 40"}, true},
        {L"- - -", {"(none)", "(none)", "(none)"}, false},
    };
    for (const auto &c : cases) {
        const run_result run =
            run_relay(stand_in_platform(), CALLER + c.handles + L" \"C:\\w\" \"C:\\p.exe\"");
        EXPECT_EQ(run.status, 0) << c.handles;
        const platform_call &created = *calls_of(platform_call::CREATE_PROCESS).at(0);
        EXPECT_EQ((std::vector<std::string>{created.input, created.output, created.error}), c.given)
            << c.handles;
        EXPECT_EQ(created.inherit, c.inherit) << c.handles;
        EXPECT_EQ(calls_of(platform_call::OPEN_PROCESS).size(), 1u);
    }
    // A caller without a console: the program gets one that nobody sees,
    // which the console programs it starts share, rather than none (each
    // of those would get a console of its own, and write there) or a window.
    stand_in_platform platform;
    platform.attach_succeeds = false;
    EXPECT_EQ(run_relay(platform, CALLER + L"7 28 40 \"C:\\w\" \"C:\\p.exe\"").status, 0);
    EXPECT_EQ(calls_of(platform_call::CREATE_PROCESS).at(0)->flags,
              0x08000000u | 0x4u | 0x80000u); // CREATE_NO_WINDOW
}

// What the program gets, by what Windows does with the relay's handles,
// its list and its inherit flags: its three standard handles, and no other.
TEST(Relay, HandsTheProgramItsThreeHandlesAndNoOther)
{
    const struct {
        const char *what;
        DWORD version;
        bool has_list;
        const wchar_t *handles;
        bool listed;
        std::vector<std::string> given;
    } cases[] = {
        {"a list from Vista on",
         WINDOWS_10,
         true,
         L"7 console 40",
         true,
         {"caller handle 7", "caller console", "caller handle 40"}},
        // Windows 7 refuses a list that names its console handles, which
        // the console hands on itself.
        {"Windows 7's console handles left out of it",
         WINDOWS_7,
         true,
         L"7 console 40",
         true,
         {"caller handle 7", "caller console", "caller handle 40"}},
        {"and a console alone",
         WINDOWS_7,
         true,
         L"console console console",
         false,
         {"caller console input", "caller console"}},
        {"no list before Vista",
         WINDOWS_XP,
         true,
         L"7 console 40",
         false,
         {"caller handle 7", "caller console", "caller handle 40"}},
        {"nor where Windows lacks it",
         WINDOWS_10,
         false,
         L"7 console 40",
         false,
         {"caller handle 7", "caller console", "caller handle 40"}},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.version = c.version;
        platform.has_handle_list = c.has_list;
        const run_result run =
            run_relay(platform, CALLER + c.handles + L" \"C:\\w\" \"C:\\p.exe\"");
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        const platform_call &created = *calls_of(platform_call::CREATE_PROCESS).at(0);
        EXPECT_TRUE(created.inherit) << c.what;
        EXPECT_EQ(created.has_list, c.listed) << c.what;
        EXPECT_EQ((created.flags & 0x80000u) != 0, c.listed) << c.what;
        std::vector<std::string> inherited = created.inherited, given = c.given;
        std::sort(inherited.begin(), inherited.end());
        std::sort(given.begin(), given.end());
        EXPECT_EQ(inherited, given) << c.what;
        for (const platform_call *call : calls_of(platform_call::UNINHERIT))
            EXPECT_TRUE(call->as_expected) << c.what;
        // Without a list, the handles it was started with lost the flag.
        EXPECT_EQ(calls_of(platform_call::UNINHERIT).empty(), c.listed) << c.what;
    }
}

TEST(Relay, EndsTheProgramWhenTheCallerEndsFirst)
{
    // While the program runs, or before it ever ran: then it is never
    // resumed.
    for (const bool before_resuming : {false, true})
        for (const bool joins : {true, false}) {
            stand_in_platform platform;
            platform.caller_ends_first = !before_resuming;
            platform.caller_ends_before_resuming = before_resuming;
            platform.joins_the_job = joins;
            const run_result run = run_relay(platform, CALLER + L"- 28 40 \"C:\\w\" \"C:\\p.exe\"");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(calls_of(platform_call::RESUME).size(), before_resuming ? 0u : 1u);
            // Said where the caller's standard error was, a log file say.
            EXPECT_EQ(handle_named("caller handle 40")->bytes,
                      "quorvin: the caller ended; the relay ended the program\r\n");
            // The whole job, by closing it, or where the program could not join
            // it, the program.
            std::vector<std::string> closed;
            for (const platform_call *call : calls_of(platform_call::CLOSE_HANDLE))
                closed.push_back(call->text);
            EXPECT_EQ(std::count(closed.begin(), closed.end(), "job"), joins ? 1 : 0);
            EXPECT_EQ(calls_of(platform_call::END_PROCESS).size(), joins ? 0u : 1u);
            for (const platform_call &call : recorded_platform_calls())
                EXPECT_TRUE(call.as_expected) << call.what;
            // The job was made to end what it holds when closed, and stays so.
            EXPECT_EQ(calls_of(platform_call::SET_JOB_LIMITS).size(), 1u);
            EXPECT_TRUE(calls_of(platform_call::GET_EXIT_STATUS).empty());
        }
}

// A stand-in on which one call fails, leaving `error` as the last error.
stand_in_platform failing(bool stand_in_platform::*call, DWORD error = 5)
{
    stand_in_platform platform;
    platform.*call = false;
    platform.failure_error = error;
    return platform;
}

TEST(Relay, FailsLoudlyOnTheCallersStandardErrorAndStartsNothing)
{
    const std::string message_start = "quorvin: the relay could not ";
    const struct {
        const char *what;
        stand_in_platform platform;
        const wchar_t *handles;
        const char *heard_on; // where the message reaches the caller, or null: nowhere
        std::string failed;
    } cases[] = {
        {"the console cannot be attached", failing(&stand_in_platform::attach_succeeds),
         L"- console 40", "caller handle 40", "attach to your console: error 5"},
        {"nor reached then", failing(&stand_in_platform::attach_succeeds), L"- 28 console", nullptr,
         "attach to your console: error 5"},
        {"the console does not open", failing(&stand_in_platform::console_opens, 87),
         L"console - 40", "caller handle 40", "open your console: error 87"},
        // Without the caller held, the relay touches nothing of its id's.
        {"the caller cannot be opened", failing(&stand_in_platform::caller_opens), L"- 28 console",
         nullptr, "open your process: error 5"},
        {"the caller's id names another process now",
         [] {
             stand_in_platform p;
             p.caller_created = 134097000001234568;
             return p;
         }(),
         L"- 28 console", nullptr, "open your process: error 6"},
        // The event is taken first: without it the relay says nothing, and
        // the caller's quorvin says the one line.
        {"a handle cannot be taken", failing(&stand_in_platform::duplicate_succeeds, 6),
         L"7 - console", nullptr, "take your handles: error 6"},
        {"no job is made", failing(&stand_in_platform::job_made, 1450), L"- - 40",
         "caller handle 40", "make a job for the program: error 1450"},
        {"the job takes no limits", failing(&stand_in_platform::limits_set, 87), L"- - 40",
         "caller handle 40", "make a job for the program: error 87"},
        {"the folder is not there for it",
         failing(&stand_in_platform::create_process_succeeds, ERROR_DIRECTORY), L"- - console",
         "caller console",
         "use this folder (no mapped drives here: use \\\\server\\share): error 267"},
        {"the program cannot start", failing(&stand_in_platform::create_process_succeeds, 193),
         L"- - 40", "caller handle 40", "start the program: error 193"},
        // It was made, suspended, and is ended before it ran.
        {"the program cannot be resumed", failing(&stand_in_platform::resumes), L"- - 40",
         "caller handle 40", "start the program: error 5"},
    };
    for (const auto &c : cases) {
        const run_result run =
            run_relay(c.platform, CALLER + c.handles + L" \"Z:\\w\" \"C:\\p.exe\" x");
        EXPECT_EQ(run.status, 1) << c.what;
        const std::string message = message_start + c.failed + "; nothing was started\r\n";
        if (c.heard_on == nullptr) {
            for (const char *name : {"caller console", "caller handle 28", "standard error"}) {
                if (const stand_in_handle *h = handle_named(name)) {
                    EXPECT_TRUE(h->bytes.empty() && h->text.empty()) << c.what << " " << name;
                }
            }
            // Unheard, its status is no answer: the caller's quorvin says so.
            EXPECT_TRUE(calls_of(platform_call::SET_EVENT).empty()) << c.what;
        } else {
            const stand_in_handle *heard = handle_named(c.heard_on);
            ASSERT_NE(heard, nullptr) << c.what;
            if (heard->console) {
                EXPECT_EQ(heard->text, std::wstring(message.begin(), message.end())) << c.what;
            } else {
                EXPECT_EQ(heard->bytes, message) << c.what;
            }
            // Heard, it is the relay's own answer: the event says so, once
            // the relay holds it (taken right after standard error).
            EXPECT_EQ(calls_of(platform_call::SET_EVENT).size(), c.platform.duplicate_succeeds)
                << c.what;
        }
        EXPECT_TRUE(calls_of(platform_call::WAIT_FOR_EITHER).empty()) << c.what;
        // Nothing ran: a program that could not resume was ended unstarted.
        EXPECT_EQ(calls_of(platform_call::END_PROCESS).size(), c.platform.resumes ? 0u : 1u)
            << c.what;
        // The relay's own console and handles are gone: nothing is said there.
        EXPECT_EQ(handle_named("standard error")->bytes, "") << c.what;
    }
    // Not attached to a process its id names, unless that is the caller.
    stand_in_platform platform;
    platform.caller_created = 1;
    run_relay(platform, CALLER + L"console console console \"Z:\\w\" \"C:\\p.exe\"");
    EXPECT_TRUE(calls_of(platform_call::ATTACH_CONSOLE).empty());
}

// A relay of another account: Windows refuses it the caller's process, and
// it reaches the caller through the pipes that the caller made instead, each
// served by the caller's id; they are the program's handles, and its status
// goes back through the last of them. The program has a console of its own
// that nobody sees; the relay attaches to none and takes nothing of the
// caller's process.
const std::wstring PIPED_CALLER = L"<relay> 4321 31221890 3531925127 36 "
                                  L"00112233445566778899aabbccddeeff "
                                  L"0123456789abcdef0123456789abcdef - ";

TEST(Relay, ReachesACallerOfAnotherAccountThroughItsPipes)
{
    stand_in_platform platform;
    platform.caller_opens = false;
    platform.caller_open_error = ERROR_ACCESS_DENIED;
    platform.exit_status = 0xC0000005;
    const run_result run =
        run_relay(platform, PIPED_CALLER + L"console - 40 \"C:\\w\" \"C:\\p.exe\" /x");
    EXPECT_EQ(static_cast<uint32_t>(run.status), 0xC0000005u);
    const std::vector<platform_call::kind> expected = {platform_call::SET_DEFAULT_DLL_DIRECTORIES,
                                                       platform_call::SET_CONTROL_HANDLER,
                                                       platform_call::FREE_CONSOLE,
                                                       platform_call::GET_VERSION,
                                                       platform_call::OPEN_PROCESS, // refused
                                                       platform_call::JOIN_PIPES,
                                                       platform_call::WATCH_CALLER,
                                                       platform_call::CLOSE_HANDLE,
                                                       platform_call::CLOSE_HANDLE,
                                                       platform_call::CREATE_JOB,
                                                       platform_call::SET_JOB_LIMITS,
                                                       platform_call::CREATE_PROCESS,
                                                       platform_call::JOIN_JOB,
                                                       platform_call::LOOK_AT_CALLER,
                                                       platform_call::RESUME,
                                                       platform_call::CLOSE_HANDLE,
                                                       platform_call::WAIT_FOR_EITHER,
                                                       platform_call::SET_JOB_LIMITS,
                                                       platform_call::WAIT_FOR_PROCESS,
                                                       platform_call::GET_EXIT_STATUS,
                                                       platform_call::CLOSE_HANDLE,
                                                       platform_call::PASS_STATUS};
    EXPECT_EQ(kinds_of_calls(), expected);
    for (const platform_call &call : recorded_platform_calls())
        EXPECT_TRUE(call.as_expected) << call.what;
    EXPECT_EQ(calls_of(platform_call::JOIN_PIPES).at(0)->flags, 4321u);
    EXPECT_EQ(calls_of(platform_call::JOIN_PIPES).at(0)->text,
              "00112233445566778899aabbccddeeff 0123456789abcdef0123456789abcdef");
    EXPECT_EQ(calls_of(platform_call::PASS_STATUS).at(0)->flags, 0xC0000005u);
    EXPECT_EQ(calls_of(platform_call::PASS_STATUS).at(0)->text, "pipe end -");
    const platform_call &created = *calls_of(platform_call::CREATE_PROCESS).at(0);
    EXPECT_EQ(created.second, L"\"C:\\p.exe\" /x");
    EXPECT_EQ(created.third, L"C:\\w");
    EXPECT_EQ(created.flags, 0x4u | 0x80000u | 0x08000000u); // suspended, a list, no window
    EXPECT_EQ(created.input, "pipe in");
    EXPECT_EQ(created.output, "pipe out");
    EXPECT_EQ(created.error, "pipe err");
    EXPECT_EQ(created.listed, (std::vector<std::string>{"pipe in", "pipe out", "pipe err"}));
    EXPECT_EQ(created.inherited, (std::vector<std::string>{"pipe in", "pipe out", "pipe err"}));
}

// How the program meets the caller's console and handles across accounts:
// on a pseudo console, its standard handles that are the caller's console
// are the pseudo console's; on a console that nobody sees, with the
// caller's code pages, they are all pipes; one pipe for output and error
// where the caller's are one place; and the relay counts what the program
// left of the caller's file input.
TEST(Relay, GivesTheProgramAConsoleAndPipesAsTheCallerAsks)
{
    const struct {
        const char *what;
        unsigned flags;
        unsigned output_code_page;
        const wchar_t *handles;
        bool no_window;
        const char *input, *output, *error;
        std::vector<std::string> listed;
        const char *passed;
    } cases[] = {
        {"a pseudo console",
         GO_PSEUDO_CONSOLE,
         65001,
         L"console console console",
         false,
         "program console input",
         "program console",
         "program console",
         {"program console input", "program console"},
         "pipe end -"},
        {"a pseudo console, output to a file",
         GO_PSEUDO_CONSOLE,
         437,
         L"console 40 console",
         false,
         "program console input",
         "pipe out",
         "program console",
         {"program console input", "pipe out", "program console"},
         "pipe end -"},
        {"output and error one file",
         GO_PSEUDO_CONSOLE | GO_ONE_STREAM,
         437,
         L"console 40 40",
         false,
         "program console input",
         "pipe out",
         "pipe out",
         {"program console input", "pipe out"},
         "pipe end -"},
        {"no pseudo console: one nobody sees",
         0,
         850,
         L"console console console",
         false,
         "pipe in",
         "pipe out",
         "pipe err",
         {"pipe in", "pipe out", "pipe err"},
         "pipe end -"},
        {"no console of the caller's",
         0,
         0,
         L"28 40 40",
         true,
         "pipe in",
         "pipe out",
         "pipe err",
         {"pipe in", "pipe out", "pipe err"},
         "pipe end -"},
        {"input from a file",
         GO_COUNT_INPUT,
         0,
         L"28 40 40",
         true,
         "pipe in",
         "pipe out",
         "pipe err",
         {"pipe in", "pipe out", "pipe err"},
         "pipe end pipe in"},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.caller_opens = false;
        platform.caller_open_error = ERROR_ACCESS_DENIED;
        platform.go.flags = c.flags;
        platform.go.input_code_page = 437;
        platform.go.output_code_page = c.output_code_page;
        EXPECT_EQ(
            run_relay(platform, PIPED_CALLER + c.handles + L" \"C:\\w\" \"C:\\p.exe\"").status, 0)
            << c.what;
        const bool pseudo = (c.flags & GO_PSEUDO_CONSOLE) != 0, console = c.output_code_page != 0;
        EXPECT_EQ(calls_of(platform_call::CREATE_PSEUDO_CONSOLE).size(), pseudo ? 1u : 0u)
            << c.what;
        // The anchor on the program's console, where there is one, then the
        // program.
        ASSERT_EQ(calls_of(platform_call::CREATE_PROCESS).size(), console ? 2u : 1u) << c.what;
        // With the caller's code pages, where the caller has a console.
        std::vector<unsigned long> code_pages;
        for (const platform_call *call : calls_of(platform_call::SET_CONSOLE_CP))
            code_pages.push_back(call->flags);
        const std::vector<unsigned long> expected_pages =
            console ? std::vector<unsigned long>{437, c.output_code_page}
                    : std::vector<unsigned long>{};
        EXPECT_EQ(code_pages, expected_pages) << c.what;
        const platform_call &created = *calls_of(platform_call::CREATE_PROCESS).back();
        EXPECT_EQ((created.flags & 0x08000000u) != 0, c.no_window) << c.what;
        EXPECT_EQ(created.input, c.input) << c.what;
        EXPECT_EQ(created.output, c.output) << c.what;
        EXPECT_EQ(created.error, c.error) << c.what;
        EXPECT_EQ(created.listed, c.listed) << c.what;
        EXPECT_EQ(calls_of(platform_call::PASS_STATUS).at(0)->text, c.passed) << c.what;
    }
}

// While the program runs, the caller's console speaks through the end pipe
// (a new window size, Ctrl+C), and the relay acts on each word and waits
// on; once the program has ended, what it left on its pseudo console has it
// until it ends, or the caller does.
TEST(Relay, HearsTheCallersConsoleAndLeavesThePseudoConsoleToWhatIsOnIt)
{
    stand_in_platform platform;
    platform.caller_opens = false;
    platform.caller_open_error = ERROR_ACCESS_DENIED;
    platform.go.flags = GO_PSEUDO_CONSOLE;
    platform.go.output_code_page = 65001;
    platform.caller_words = {100 | 40 << 16, CONSOLE_CTRL_C, CONSOLE_CTRL_BREAK};
    platform.others_on_console = 2;
    platform.under_wine = true;
    const std::wstring line = PIPED_CALLER + L"console console console \"C:\\w\" \"C:\\p.exe\"";
    EXPECT_EQ(run_relay(platform, line).status, 0);
    EXPECT_EQ(calls_of(platform_call::CREATE_PSEUDO_CONSOLE).at(0)->flags,
              0u); // Wine's has no cursor
    const std::vector<const platform_call *> resized =
        calls_of(platform_call::RESIZE_PSEUDO_CONSOLE);
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized.at(0)->flags, 100u | 40u << 16);
    const std::vector<const platform_call *> raised = calls_of(platform_call::GENERATE_CTRL_EVENT);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised.at(0)->flags, static_cast<unsigned long>(CTRL_C_EVENT));
    EXPECT_EQ(raised.at(1)->flags, static_cast<unsigned long>(CTRL_BREAK_EVENT));
    EXPECT_EQ(calls_of(platform_call::LOOK_FOR_OTHERS).size(), 3u);
    EXPECT_EQ(calls_of(platform_call::PASS_STATUS).size(), 1u);
    // Said once, through the pipes, where quorvin shows it.
    EXPECT_EQ(handle_named("pipe err")->bytes,
              "quorvin: the program has ended; waiting for the programs it left here (Ctrl+C "
              "reaches them)\r\n");
    // What the program started as it ended may not be on the console yet:
    // looked for while the job holds it, for two seconds at most, and
    // nothing said while none is there.
    for (const auto &[holds, looks] : {std::pair<int, size_t>{0, 1}, {3, 4}, {1000, 41}}) {
        platform.others_on_console = 0;
        platform.job_holds = holds;
        EXPECT_EQ(run_relay(platform, line).status, 0) << holds;
        EXPECT_EQ(calls_of(platform_call::LOOK_FOR_OTHERS).size(), looks) << holds;
        EXPECT_EQ(handle_named("pipe err")->bytes, "") << holds;
    }
    // Without a pseudo console nothing is looked for: closing none ends
    // nothing.
    stand_in_platform hidden = platform;
    hidden.go.flags = 0;
    hidden.job_holds = 1000;
    EXPECT_EQ(run_relay(hidden, line).status, 0);
    EXPECT_TRUE(calls_of(platform_call::LOOK_FOR_OTHERS).empty());
    EXPECT_TRUE(calls_of(platform_call::LOOK_AT_JOB).empty());
    // The caller ends while they are still there: all in the job is ended.
    platform.job_holds = 0;
    platform.others_on_console = 5;
    platform.caller_words.clear();
    platform.caller_ends_while_others_stay = true;
    const run_result ended = run_relay(platform, line);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(calls_of(platform_call::LOOK_FOR_OTHERS).size(), 1u);
    EXPECT_EQ(calls_of(platform_call::CLOSE_HANDLE).back()->text, "job");
    EXPECT_TRUE(calls_of(platform_call::PASS_STATUS).empty()); // no one to pass it to
}

TEST(Relay, TakesThePipesOnlyWhenItsCallersProcessIsRefusedToIt)
{
    const std::wstring PIPES =
        L"00112233445566778899aabbccddeeff 0123456789abcdef0123456789abcdef ";
    const struct {
        const char *what;
        DWORD error;      // OpenProcess's
        DWORD join_error; // the pipes', where they are tried
        const std::wstring line;
        bool joins;
        int status;
    } cases[] = {
        {"refused, and the pipes join", ERROR_ACCESS_DENIED, 0, PIPES, true, 0},
        // Which its status says to the caller, who hears nothing else.
        {"refused, and the pipes are busy", ERROR_ACCESS_DENIED, 231, PIPES, true, 0x200000E7},
        {"refused, and the pipes are not its caller's", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
         PIPES, true, 0x20000005},
        {"refused, and there are no pipes", ERROR_ACCESS_DENIED, 0, L"- - ", false, 1},
        {"the caller is gone", ERROR_INVALID_PARAMETER, 0, PIPES, false, 1},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.caller_opens = false;
        platform.caller_open_error = c.error;
        platform.pipes_join_error = c.join_error;
        const run_result run = run_relay(platform, L"<relay> 4321 31221890 3531925127 36 " +
                                                       c.line + L"- - - - \"C:\\w\" \"C:\\p.exe\"");
        const bool runs = c.joins && c.join_error == 0;
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(calls_of(platform_call::JOIN_PIPES).size(), c.joins ? 1u : 0u) << c.what;
        EXPECT_EQ(anything_started(), runs) << c.what;
        // Unreached, the relay has no one to tell, and its caller says why.
        EXPECT_EQ(calls_of(platform_call::PASS_STATUS).size(), runs ? 1u : 0u) << c.what;
        EXPECT_TRUE(calls_of(platform_call::ATTACH_CONSOLE).empty()) << c.what;
        EXPECT_TRUE(calls_of(platform_call::DUPLICATE_HANDLE).empty()) << c.what;
    }
}

// Once it holds the pipes, the relay's failures go through them, as its
// usual line and status.
TEST(Relay, FailsThroughThePipesOnceItHoldsThem)
{
    const std::tuple<bool stand_in_platform::*, DWORD, const char *> cases[] = {
        {&stand_in_platform::create_process_succeeds, ERROR_DIRECTORY,
         "use this folder (no mapped drives here: use \\\\server\\share): error 267"},
        {&stand_in_platform::create_process_succeeds, 193, "start the program: error 193"},
        {&stand_in_platform::job_made, 1450, "make a job for the program: error 1450"},
        {nullptr, 1450, "make a console for the program: error 1450"},
        {&stand_in_platform::console_opens, 6, "make a console for the program: error 6"}};
    for (const auto &[call, error, said] : cases) {
        stand_in_platform platform = call != nullptr ? failing(call, error) : stand_in_platform();
        platform.console_error = call == nullptr ? error : 0;
        platform.go.flags = GO_PSEUDO_CONSOLE;
        platform.go.output_code_page = 65001;
        platform.caller_opens = false;
        platform.caller_open_error = ERROR_ACCESS_DENIED;
        const run_result run =
            run_relay(platform, PIPED_CALLER + L"console - - \"C:\\w\" \"C:\\p.exe\"");
        EXPECT_EQ(run.status, 1) << said;
        EXPECT_EQ(handle_named("pipe err")->bytes, "quorvin: the relay could not " +
                                                       std::string(said) +
                                                       "; nothing was started\r\n");
        ASSERT_EQ(calls_of(platform_call::PASS_STATUS).size(), 1u) << said;
        EXPECT_EQ(calls_of(platform_call::PASS_STATUS).at(0)->flags, 1u) << said;
        EXPECT_EQ(handle_named("standard error")->bytes, "") << said;
    }
}

// The program's console across accounts is held for the relay by find.exe
// of the system folder, which inherits its input alone and is let go once
// the relay is on the console; the relay never starts its own file again,
// nor asks where that is: whoever may write quorvin's folder may have put
// another file there since the prompt. Closing: the relay leaves the
// console, closes the pseudo console (so that all it showed has been read),
// and only then passes the status on.
TEST(Relay, HoldsTheProgramsConsoleWithFindOfTheSystemFolderAlone)
{
    for (const bool pseudo : {true, false}) {
        stand_in_platform platform;
        platform.caller_opens = false;
        platform.caller_open_error = ERROR_ACCESS_DENIED;
        platform.go.flags = pseudo ? GO_PSEUDO_CONSOLE : 0;
        platform.go.input_code_page = platform.go.output_code_page = 437;
        platform.go.columns = 100;
        platform.go.rows = 30;
        EXPECT_EQ(run_relay(platform, PIPED_CALLER + L"console console console \"C:\\w\" "
                                                     L"\"C:\\p.exe\"")
                      .status,
                  0)
            << pseudo;
        ASSERT_EQ(calls_of(platform_call::CREATE_PROCESS).size(), 2u) << pseudo;
        const platform_call &anchor = *calls_of(platform_call::CREATE_PROCESS).at(0);
        EXPECT_EQ(anchor.wide, L"C:\\Windows\\system32\\find.exe") << pseudo;
        EXPECT_EQ(anchor.second, L"find.exe \"quorvin\"") << pseudo;
        EXPECT_EQ(anchor.third, L"C:\\Windows\\system32") << pseudo;
        EXPECT_EQ(anchor.input, "anchor input") << pseudo;
        EXPECT_EQ(anchor.listed, std::vector<std::string>{"anchor input"}) << pseudo;
        EXPECT_EQ(anchor.inherited, std::vector<std::string>{"anchor input"}) << pseudo;
        EXPECT_EQ(anchor.pseudo_console, pseudo);
        EXPECT_EQ(anchor.flags, 0x80000u | (pseudo ? 0u : 0x08000000u)) << pseudo;
        EXPECT_EQ(own_path_asked(), 0) << pseudo;
        if (pseudo) {
            ASSERT_EQ(calls_of(platform_call::CREATE_PSEUDO_CONSOLE).size(), 1u);
            EXPECT_EQ(calls_of(platform_call::CREATE_PSEUDO_CONSOLE).at(0)->text, "100x30");
            // Where the caller's cursor is, so that its screen is not
            // cleared (Windows; Wine's console host ends on the flag).
            EXPECT_EQ(calls_of(platform_call::CREATE_PSEUDO_CONSOLE).at(0)->flags, 1u);
        }
        // On the anchor's console, then the anchor let go, before the
        // program starts on it.
        std::vector<std::string> steps;
        for (const platform_call &call : recorded_platform_calls()) {
            if (call.what == platform_call::ATTACH_CONSOLE)
                steps.push_back("attach " + std::to_string(call.flags));
            else if (call.what == platform_call::CLOSE_HANDLE && call.text.rfind("anchor", 0) == 0)
                steps.push_back("close " + call.text);
            else if (call.what == platform_call::CREATE_PROCESS)
                steps.push_back("start");
            else if (call.what == platform_call::FREE_CONSOLE ||
                     call.what == platform_call::CLOSE_PSEUDO_CONSOLE ||
                     call.what == platform_call::PASS_STATUS)
                steps.push_back(std::to_string(call.what));
        }
        const std::string free = std::to_string(platform_call::FREE_CONSOLE);
        std::vector<std::string> expected = {free, // the hidden console the shell gave it
                                             "start",
                                             "close anchor input",
                                             "attach 777",
                                             "close anchor input's other end",
                                             "close anchor thread",
                                             "close anchor",
                                             "start",
                                             free};
        if (pseudo)
            expected.push_back(std::to_string(platform_call::CLOSE_PSEUDO_CONSOLE));
        expected.push_back(std::to_string(platform_call::PASS_STATUS));
        EXPECT_EQ(steps, expected) << pseudo;
    }
    // An anchor that cannot start: no console, nothing started.
    stand_in_platform platform = failing(&stand_in_platform::anchor_starts, 2);
    platform.caller_opens = false;
    platform.caller_open_error = ERROR_ACCESS_DENIED;
    platform.go.flags = GO_PSEUDO_CONSOLE;
    platform.go.output_code_page = 437;
    EXPECT_EQ(run_relay(platform, PIPED_CALLER + L"console console console \"C:\\w\" "
                                                 L"\"C:\\p.exe\"")
                  .status,
              1);
    EXPECT_EQ(handle_named("pipe err")->bytes,
              "quorvin: the relay could not make a console for the program: error 2; nothing was "
              "started\r\n");
    EXPECT_EQ(calls_of(platform_call::CREATE_PROCESS).size(), 1u);
}

// /env on the relay's side: the block is copied from the caller (by its
// mapping, taken for reading alone, or from the end pipe) and checked
// before the program gets it; one that is not whole is the relay's
// failure, and the program never starts with a part of it.
TEST(Relay, GivesTheProgramTheCallersEnvironmentOnlyWhole)
{
    const std::wstring block(L"A=1\0=C:=C:\\w\0\0", 14);
    const std::string refused =
        "quorvin: the relay could not take your environment: error 13; nothing was started\r\n";
    const struct {
        const char *what;
        bool across;
        unsigned units;           // the go-ahead's, across accounts
        std::wstring environment; // in the mapping, or through the pipe
        bool whole;
    } cases[] = {
        {"this account", false, 0, block, true},
        {"this account, a block never ended", false, 0, std::wstring(2048, L'x'), false},
        {"another account", true, 14, block, true},
        {"another account, a block that ends early", true, 14,
         std::wstring(L"A=1\0\0xxxxxxxxx", 14), false},
        {"another account, a block that does not end", true, 14, std::wstring(14, L'x'), false},
        {"another account, more than /env passes", true, ENVIRONMENT_CAPACITY + 1, block, false},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.caller_opens = !c.across;
        platform.caller_open_error = ERROR_ACCESS_DENIED;
        platform.go.environment_units = c.units;
        (c.across ? platform.piped_environment : platform.mapped_environment) = c.environment;
        const std::wstring line = (c.across ? PIPED_CALLER.substr(0, PIPED_CALLER.size() - 2)
                                            : CALLER.substr(0, CALLER.size() - 2)) +
                                  (c.across ? L"- " : L"44 ") + L"- 28 40 \"C:\\w\" \"C:\\p.exe\"";
        const run_result run = run_relay(platform, line);
        EXPECT_EQ(anything_started(), c.whole) << c.what;
        EXPECT_EQ(run.status, c.whole ? 0 : 1) << c.what;
        EXPECT_EQ(handle_named(c.across ? "pipe err" : "caller handle 40")->bytes,
                  c.whole ? "" : refused)
            << c.what;
        if (!c.across) {
            const platform_call &taken = *calls_of(platform_call::DUPLICATE_HANDLE).back();
            EXPECT_EQ(taken.flags, 44u) << c.what;
            EXPECT_EQ(taken.access, 4u) << c.what; // FILE_MAP_READ, no more
            EXPECT_FALSE(taken.inherit) << c.what;
            EXPECT_EQ(calls_of(platform_call::MAP_VIEW).at(0)->flags, 4u) << c.what;
        }
        if (c.whole) {
            const platform_call &created = *calls_of(platform_call::CREATE_PROCESS).back();
            EXPECT_EQ(created.flags & 0x400u, 0x400u) << c.what; // Unicode
            EXPECT_EQ(created.environment, block) << c.what;
        }
    }
    // No /env in the line or the go-ahead: the relay's own environment.
    for (const bool across : {false, true}) {
        stand_in_platform platform;
        platform.caller_opens = !across;
        platform.caller_open_error = ERROR_ACCESS_DENIED;
        EXPECT_EQ(run_relay(platform,
                            (across ? PIPED_CALLER : CALLER) + L"- 28 40 \"C:\\w\" \"C:\\p.exe\"")
                      .status,
                  0);
        const platform_call &created = *calls_of(platform_call::CREATE_PROCESS).back();
        EXPECT_TRUE(created.environment_is_null) << across;
        EXPECT_EQ(created.flags & 0x400u, 0u) << across;
        EXPECT_TRUE(calls_of(platform_call::MAP_VIEW).empty()) << across;
    }
}

// Once the program has ended, what it started goes on; should the job
// refuse to let it, the run did not do what it was asked, and says so.
TEST(Relay, SaysSoWhenWhatTheProgramStartedCannotGoOn)
{
    stand_in_platform platform;
    platform.limits_cleared = false;
    platform.failure_error = 5;
    platform.exit_status = 0;
    const run_result run = run_relay(platform, CALLER + L"- - 40 \"C:\\w\" \"C:\\p.exe\"");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(handle_named("caller handle 40")->bytes,
              "quorvin: the relay could not free what the program started: error 5\r\n");
    EXPECT_EQ(calls_of(platform_call::SET_EVENT).size(), 1u);
}

TEST(Relay, RefusesACommandLineThatIsNotItsOwnAndDoesNothing)
{
    const wchar_t *const lines[] = {
        L"<relay>",
        L"<relay> 4321 1 2 console console console \"C:\\w\"",
        L"<relay> 4321 1 2 console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 1 console console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay>  4321 1 2 console console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 1 2 consoles console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 1 2 Console console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 04321 1 2 console console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 01 2 console console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 1 02 console console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 1 2 028 console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> -1 1 2 console console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4294967296 1 2 console console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 18446744073709551616 2 console console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 1 2 4294967300 console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 1 2 0x1c console console \"C:\\w\" \"C:\\p.exe\"",
        L"<relay> 4321 1 2 console console console \"\" \"C:\\p.exe\"",
        L"<relay> 4321 1 2 console console console \"C:\\w\" \"\"",
        L"<relay> 4321 1 2 console console console C:\\w \"C:\\p.exe\"",
        L"<relay> 4321 1 2 console console console \"C:\\w\" \"C:\\p.exe",
        L"<relay> 4321 1 2 console console console \"C:\\w\" \"C:\\p.exe\"x",
        L"<relay> 4321 1 2 console console console \"C:\\w\"\t\"C:\\p.exe\"",
        L"<RELAY> 4321 1 2 console console console \"C:\\w\" \"C:\\p.exe\"",
        // Paths that are not full would be the relay's own folder's.
        L"<relay> 4321 1 2 console console console \"C:\\w\" \"tools\\p.exe\"",
        L"<relay> 4321 1 2 console console console \"w\" \"C:\\p.exe\"",
        L"<relay> 4321 1 2 console console console \"C:\\w\" \"C:p.exe\"",
    };
    for (const wchar_t *line : lines) {
        const run_result run = run_relay(stand_in_platform(), line);
        EXPECT_EQ(run.status, 2) << std::string(line, line + wcslen(line));
        EXPECT_EQ(run.err, "quorvin: <relay> is /inline's own; nothing was started\r\n");
        EXPECT_TRUE(calls_of(platform_call::FREE_CONSOLE).empty());
        EXPECT_TRUE(calls_of(platform_call::OPEN_PROCESS).empty());
        EXPECT_FALSE(anything_started());
    }
    // The same fields in the form the caller writes start the program, with
    // a parameter line that begins with a tab too.
    for (const wchar_t *tail : {L"", L" /c x", L"\t/c  x "}) {
        EXPECT_EQ(run_relay(stand_in_platform(),
                            CALLER + L"console console console \"C:\\w\" \"C:\\p.exe\"" + tail)
                      .status,
                  0);
        EXPECT_EQ(calls_of(platform_call::CREATE_PROCESS).at(0)->second,
                  std::wstring(L"\"C:\\p.exe\"") + tail);
    }
}

} // namespace
