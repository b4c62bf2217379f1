#include "platform_calls.h"

#include <objbase.h>
#include <shellapi.h>

namespace
{
stand_in_platform platform;
std::vector<platform_call> calls;
DWORD last_error;
wchar_t command_line[40000];
char narrow_command_line[120000];
char process; // the started process's handle points here

std::string text_or_empty(const char *text)
{
    return text ? text : "";
}

void record(platform_call::kind what, unsigned long flags = 0, std::string text = "",
            bool as_expected = true)
{
    calls.push_back(
        {what, flags, text, false, false, false, false, false, "", "", "", "", 0, as_expected});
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

bool is_high_surrogate(wchar_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(wchar_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_utf8(std::string &out, unsigned long code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The conversion in the stand-in code pages. `exact_only`: no look-alikes,
// '?' instead. Says whether any character had no exact counterpart.
bool convert(UINT code_page, const wchar_t *text, size_t length, bool exact_only, std::string &out)
{
    bool inexact = false;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t unit = text[i];
        if (code_page == CP_UTF8) {
            if (is_high_surrogate(unit) && i + 1 < length && is_low_surrogate(text[i + 1])) {
                append_utf8(out, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                                     (static_cast<unsigned long>(text[i + 1]) - 0xDC00));
                ++i;
            } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
                append_utf8(out, 0xFFFD);
                inexact = true;
            } else {
                append_utf8(out, static_cast<unsigned long>(unit));
            }
            continue;
        }
        if (unit <= 0xFF) {
            out += static_cast<char>(unit);
            continue;
        }
        inexact = true;
        char look_alike = '?';
        if (unit == 0xFF02)
            look_alike = '"';
        else if (unit == 0x3000 || (unit >= 0x2000 && unit <= 0x2003))
            look_alike = ' ';
        else if (unit == 0x2215)
            look_alike = '/';
        else if (unit == 0xFF3C)
            look_alike = '\\';
        out += exact_only ? '?' : look_alike;
    }
    return inexact;
}
} // namespace

std::string narrow_as_windows_does(UINT code_page, const std::wstring &text)
{
    std::string narrowed;
    convert(code_page, text.data(), text.size(), false, narrowed);
    return narrowed;
}

void reset_platform_calls(const stand_in_platform &setup)
{
    platform = setup;
    calls.clear();
    last_error = 0;
    command_line[platform.command_line.copy(
        command_line, sizeof command_line / sizeof *command_line - 1)] = L'\0';
    const std::string narrow =
        platform.narrow_command_line.empty()
            ? narrow_as_windows_does(platform.code_page, platform.command_line)
            : platform.narrow_command_line;
    narrow_command_line[narrow.copy(narrow_command_line, sizeof narrow_command_line - 1)] = '\0';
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

char *GetCommandLineA()
{
    return narrow_command_line;
}

wchar_t *GetCommandLineW()
{
    return command_line;
}

// As the platform does: only the code page quorvin runs in is known here;
// UTF-8 takes no used-default flag, and with WC_ERR_INVALID_CHARS fails on a
// lone surrogate; a buffer too small for the text fails the call.
int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t *text, int length, char *out,
                        int out_size, const char *default_char, BOOL *used_default)
{
    size_t count = 0;
    if (length < 0) {
        while (text[count] != L'\0')
            ++count;
        ++count;
    } else {
        count = static_cast<size_t>(length);
    }
    std::string narrowed;
    const bool utf8 = code_page == CP_UTF8;
    const bool inexact =
        convert(code_page, text, count, !utf8 && (flags & WC_NO_BEST_FIT_CHARS) != 0, narrowed);
    record(platform_call::CONVERT_TO_CODE_PAGE, flags, narrowed);
    const DWORD allowed = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    if (code_page != platform.code_page || (flags & ~allowed) != 0 || default_char != nullptr ||
        (utf8 && used_default != nullptr) || (utf8 && inexact && flags != 0))
        return 0;
    if (out != nullptr || out_size != 0) {
        if (narrowed.size() > static_cast<size_t>(out_size))
            return 0;
        narrowed.copy(out, narrowed.size());
    }
    if (used_default != nullptr)
        *used_default = inexact;
    return static_cast<int>(narrowed.size());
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
                     text_or_empty(directory), show, true});
    last_error = platform.shell_last_error;
    return reinterpret_cast<HINSTANCE>(platform.shell_result);
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA *request)
{
    const bool zeroed = request->cbSize == sizeof *request && request->hInstApp == nullptr &&
                        request->lpIDList == nullptr && request->lpClass == nullptr &&
                        request->hkeyClass == nullptr && request->dwHotKey == 0 &&
                        request->hIcon == nullptr && request->hProcess == nullptr;
    calls.push_back({platform_call::SHELL_EXECUTE_EX, request->fMask, "", request->hwnd == nullptr,
                     request->lpVerb == nullptr, request->lpFile == nullptr,
                     request->lpParameters == nullptr, request->lpDirectory == nullptr,
                     text_or_empty(request->lpVerb), text_or_empty(request->lpFile),
                     text_or_empty(request->lpParameters), text_or_empty(request->lpDirectory),
                     request->nShow, zeroed});
    last_error = platform.shell_last_error;
    if (!platform.shell_ex_succeeds) {
        request->hInstApp = reinterpret_cast<HINSTANCE>(platform.shell_result);
        return FALSE;
    }
    request->hInstApp = reinterpret_cast<HINSTANCE>(42);
    if (platform.gives_process)
        request->hProcess = &process;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    record(platform_call::WAIT_FOR_PROCESS, milliseconds, "", handle == &process);
    last_error = platform.process_last_error;
    return platform.wait_result;
}

BOOL GetExitCodeProcess(HANDLE process_handle, DWORD *status)
{
    record(platform_call::GET_EXIT_STATUS, 0, "", process_handle == &process);
    last_error = platform.process_last_error;
    if (!platform.exit_status_readable)
        return FALSE;
    *status = platform.exit_status;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
    // Windows leaves the last error alone when a call succeeds; this value
    // stands out in a message that took the last error too late.
    record(platform_call::CLOSE_HANDLE, 0, "", handle == &process);
    last_error = 987654;
    return TRUE;
}
