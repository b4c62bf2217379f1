// The entry point, run in-process against the recording stand-ins for
// GetVersion and ShellExecuteA.
#include "platform_calls.h"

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

run_result run_quorvin(DWORD version, std::vector<std::string> arguments)
{
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    reset_platform_calls(version);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = quorvin_main(static_cast<int>(arguments.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {status, out, err};
}

// The one shell call of a launch, and nothing else but the version query
// before it.
const platform_call &single_shell_call()
{
    const std::vector<platform_call> &calls = recorded_platform_calls();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.at(0).what, platform_call::GET_VERSION);
    EXPECT_EQ(calls.at(1).what, platform_call::SHELL_EXECUTE);
    return calls.at(1);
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
        for (const platform_call &call : recorded_platform_calls())
            EXPECT_NE(call.what, platform_call::SHELL_EXECUTE) << c.what;
    }
}

} // namespace
