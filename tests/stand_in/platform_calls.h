// What the stand-in platform calls recorded, for the entry point's tests.
#ifndef QUORVIN_STAND_IN_PLATFORM_CALLS_H
#define QUORVIN_STAND_IN_PLATFORM_CALLS_H

#include <windows.h>

#include <string>
#include <vector>

// The platform that the next run of the entry point meets.
struct stand_in_platform {
    DWORD version = 0x4A61000A; // Windows 10
    // Which of KERNEL32's later functions exist, and whether the first works.
    bool has_set_default_dll_directories = true;
    bool set_default_dll_directories_succeeds = true;
    bool has_set_dll_directory = true;
    UINT code_page = 1252;
    // The Unicode command line; in the stand-in code page every character
    // up to U+00FF has an exact counterpart and none above it does.
    std::wstring command_line = L"quorvin.exe";
    // What ShellExecuteA returns (above 32 when the file was started), and
    // the last error it leaves behind.
    INT_PTR shell_result = 42;
    DWORD shell_last_error = 0;
};

struct platform_call {
    enum kind {
        SET_DEFAULT_DLL_DIRECTORIES,
        SET_DLL_DIRECTORY,
        GET_VERSION,
        CONVERT_TO_CODE_PAGE,
        INITIALIZE_COM,
        SHELL_EXECUTE
    } what;
    // The flags of SET_DEFAULT_DLL_DIRECTORIES, CONVERT_TO_CODE_PAGE and
    // INITIALIZE_COM.
    unsigned long flags;
    // SET_DLL_DIRECTORY's path; CONVERT_TO_CODE_PAGE's text, narrowed.
    std::string text;
    // Shell calls only. Null pointers are kept apart from empty strings.
    bool owner_is_null, verb_is_null, file_is_null, parameters_is_null, directory_is_null;
    std::string verb, file, parameters, directory;
    int show;
};

// Forgets earlier calls and sets up the platform for the next run.
void reset_platform_calls(const stand_in_platform &platform);
const std::vector<platform_call> &recorded_platform_calls();

#endif
