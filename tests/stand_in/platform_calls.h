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
    // 1252 stands for a Western code page (see narrow_as_windows_does) or
    // 65001 for UTF-8.
    UINT code_page = 1252;
    // The Unicode command line, in UTF-16 code units (the tests make it from
    // the argument vector when it is left empty). The narrow one is made from
    // it as Windows makes it, unless `narrow_command_line` is given.
    std::wstring command_line;
    std::string narrow_command_line;
    // What ShellExecuteA returns (above 32 when the file was started), and
    // the last error it leaves behind; for ShellExecuteExA, the value it
    // leaves in hInstApp when it fails.
    INT_PTR shell_result = 42;
    DWORD shell_last_error = 0;
    // ShellExecuteExA: whether it succeeds and hands back a process.
    bool shell_ex_succeeds = true;
    bool gives_process = true;
    // The started process: what waiting for it returns, whether its exit
    // status can be read, that status, and the last error of a failure.
    DWORD wait_result = 0;
    bool exit_status_readable = true;
    DWORD exit_status = 0;
    DWORD process_last_error = 0;
};

struct platform_call {
    enum kind {
        SET_DEFAULT_DLL_DIRECTORIES,
        SET_DLL_DIRECTORY,
        GET_VERSION,
        CONVERT_TO_CODE_PAGE,
        INITIALIZE_COM,
        SHELL_EXECUTE,
        SHELL_EXECUTE_EX,
        WAIT_FOR_PROCESS,
        GET_EXIT_STATUS,
        CLOSE_HANDLE
    } what;
    // The flags of SET_DEFAULT_DLL_DIRECTORIES, CONVERT_TO_CODE_PAGE and
    // INITIALIZE_COM; the mask of SHELL_EXECUTE_EX; the time-out of
    // WAIT_FOR_PROCESS.
    unsigned long flags;
    // SET_DLL_DIRECTORY's path; CONVERT_TO_CODE_PAGE's text, narrowed.
    std::string text;
    // Shell calls only. Null pointers are kept apart from empty strings.
    bool owner_is_null, verb_is_null, file_is_null, parameters_is_null, directory_is_null;
    std::string verb, file, parameters, directory;
    int show;
    // SHELL_EXECUTE_EX: whether the size and the fields that quorvin does
    // not set were as a zeroed request has them. The process calls: whether
    // they were given the process that the shell handed back.
    bool as_expected;
};

// Forgets earlier calls and sets up the platform for the next run.
void reset_platform_calls(const stand_in_platform &platform);
const std::vector<platform_call> &recorded_platform_calls();

// The narrow text that Windows makes of UTF-16 text in the stand-in code
// page: 1252 keeps U+0000 to U+00FF, puts a look-alike where one is known
// (a full-width quote becomes '"', an ideographic or en blank ' ', a division
// slash '/', a full-width backslash '\') and '?' elsewhere; 65001 is UTF-8,
// with U+FFFD for a lone surrogate.
std::string narrow_as_windows_does(UINT code_page, const std::wstring &text);

#endif
