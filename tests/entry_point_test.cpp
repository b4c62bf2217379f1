// The entry point, run in-process against recording stand-ins for the
// platform calls it makes.
#include "platform_calls.h"
#include "quorvin_version.h"

#include <gtest/gtest.h>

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

run_result run_quorvin(const stand_in_platform &platform, std::vector<std::string> arguments)
{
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

std::vector<platform_call::kind> kinds_of_calls()
{
    std::vector<platform_call::kind> kinds;
    for (const platform_call &call : recorded_platform_calls())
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
        {"no file", {"quorvin"}, "usage: quorvin file [argument ...]\n"},
        {"empty vector", {}, "usage: quorvin file [argument ...]\n"},
        {"line a character too long",
         {"quorvin", "prog", std::string(1023, 'x')},
         "quorvin: the arguments need a parameter line of 1024 characters; the limit is 1023\n"},
        {"line far too long",
         {"quorvin", "prog", std::string(3000, 'x'), "y"},
         "quorvin: the arguments need a parameter line of 3003 characters; the limit is 1023\n"},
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
        EXPECT_EQ(run.out.rfind("usage: quorvin file [argument ...]\n", 0), 0u) << question;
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

TEST(EntryPoint, RefusesCharactersThatTheCodePageWouldChange)
{
    const std::string refusal_1252 = "quorvin: the command line holds characters that code page "
                                     "1252 cannot represent exactly; nothing was started\n";
    const struct {
        const char *what;
        UINT code_page;
        std::wstring command_line;
        std::vector<std::string> arguments; // as the runtime split the narrowed line
        bool refused;
        const char *checked; // the text handed to the conversion; null for none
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
        {"UTF-8 represents everything",
         65001,
         L"quorvin.exe prog \u4e00",
         {"quorvin.exe", "prog", "\xe4\xb8\x80"},
         false,
         nullptr},
    };
    for (const auto &c : cases) {
        stand_in_platform platform;
        platform.code_page = c.code_page;
        platform.command_line = c.command_line;
        const run_result run = run_quorvin(platform, c.arguments);
        EXPECT_EQ(run.status, c.refused ? 2 : 0) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, c.refused ? refusal_1252 : "") << c.what;
        EXPECT_EQ(shell_was_called(), !c.refused) << c.what;
        std::vector<const platform_call *> conversions;
        for (const platform_call &call : recorded_platform_calls())
            if (call.what == platform_call::CONVERT_TO_CODE_PAGE)
                conversions.push_back(&call);
        if (c.checked == nullptr) {
            EXPECT_TRUE(conversions.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(conversions.size(), 1u) << c.what;
        EXPECT_EQ(conversions[0]->text, c.checked) << c.what;
        EXPECT_EQ(conversions[0]->flags, static_cast<unsigned long>(WC_NO_BEST_FIT_CHARS))
            << c.what;
    }
}

} // namespace
