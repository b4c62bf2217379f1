#include "platform_calls.h"

#include <objbase.h>
#include <shellapi.h>

namespace
{
stand_in_platform platform;
std::vector<platform_call> calls;
DWORD last_error;
wchar_t command_line[40000];

std::string text_or_empty(const char *text)
{
    return text ? text : "";
}

void record(platform_call::kind what, unsigned long flags = 0, std::string text = "")
{
    calls.push_back({what, flags, text, false, false, false, false, false, "", "", "", "", 0});
}

BOOL WINAPI set_default_dll_directories(DWORD flags)
{
    record(platform_call::SET_DEFAULT_DLL_DIRECTORIES, flags);
    return platform.set_default_dll_directories_succeeds;
}

BOOL WINAPI set_dll_directory(const char *path)
{
    record(platform_call::SET_DLL_DIRECTORY, 0, path ? path : "(null)");
    return TRUE;
}

FARPROC as_farproc(void (*function)())
{
    return reinterpret_cast<FARPROC>(function);
}
} // namespace

void reset_platform_calls(const stand_in_platform &setup)
{
    platform = setup;
    calls.clear();
    last_error = 0;
    command_line[platform.command_line.copy(
        command_line, sizeof command_line / sizeof *command_line - 1)] = L'\0';
}

const std::vector<platform_call> &recorded_platform_calls()
{
    return calls;
}

HMODULE GetModuleHandleA(const char *name)
{
    static char kernel32;
    return text_or_empty(name) == "kernel32.dll" ? reinterpret_cast<HMODULE>(&kernel32) : nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char *name)
{
    if (module == nullptr)
        return nullptr;
    const std::string wanted = name;
    if (wanted == "SetDefaultDllDirectories" && platform.has_set_default_dll_directories)
        return as_farproc(reinterpret_cast<void (*)()>(set_default_dll_directories));
    if (wanted == "SetDllDirectoryA" && platform.has_set_dll_directory)
        return as_farproc(reinterpret_cast<void (*)()>(set_dll_directory));
    return nullptr;
}

DWORD GetVersion()
{
    record(platform_call::GET_VERSION);
    return platform.version;
}

UINT GetACP()
{
    return platform.code_page;
}

wchar_t *GetCommandLineW()
{
    return command_line;
}

// Counts the bytes the text needs, as the platform does when given no output
// buffer, and behaves like the platform on a UTF-8 code page, which takes no
// used-default flag.
int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t *text, int length, char *out,
                        int out_size, const char *default_char, BOOL *used_default)
{
    std::string narrowed;
    bool defaulted = false;
    for (int i = 0; length < 0 ? text[i] != L'\0' : i < length; ++i) {
        defaulted = defaulted || text[i] > 0xFF;
        narrowed += text[i] > 0xFF ? '?' : static_cast<char>(text[i]);
    }
    record(platform_call::CONVERT_TO_CODE_PAGE, flags, narrowed);
    if (code_page != platform.code_page || out != nullptr || out_size != 0 ||
        default_char != nullptr || (code_page == CP_UTF8 && (used_default || flags)))
        return 0;
    if (used_default != nullptr)
        *used_default = defaulted;
    return static_cast<int>(narrowed.size()) + (length < 0 ? 1 : 0);
}

DWORD GetLastError()
{
    return last_error;
}

HRESULT CoInitializeEx(void *, DWORD flags)
{
    record(platform_call::INITIALIZE_COM, flags);
    return 0;
}

HINSTANCE ShellExecuteA(HWND owner, const char *verb, const char *file, const char *parameters,
                        const char *directory, int show)
{
    calls.push_back({platform_call::SHELL_EXECUTE, 0, "", owner == nullptr, verb == nullptr,
                     file == nullptr, parameters == nullptr, directory == nullptr,
                     text_or_empty(verb), text_or_empty(file), text_or_empty(parameters),
                     text_or_empty(directory), show});
    last_error = platform.shell_last_error;
    return reinterpret_cast<HINSTANCE>(platform.shell_result);
}
