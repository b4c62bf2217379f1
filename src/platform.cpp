#include "platform.h"

#include <objbase.h>
#include <shellapi.h>
#include <stdio.h>

const char UNSPELLABLE[] =
    "quorvin: %s characters that code page %u cannot represent exactly; nothing was started";

// Long enough for the help text and for any message with a file name that
// a person would type.
enum { TEXT_CAPACITY = 1024 };

void write_text(HANDLE target, const char *text, size_t length)
{
    // Text longer than the buffer, which no line of quorvin's is, would go
    // out as bytes.
    DWORD written = 0, mode = 0;
    if (GetConsoleMode(target, &mode)) {
        wchar_t wide[TEXT_CAPACITY];
        const int count =
            MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide, TEXT_CAPACITY);
        if (count > 0 && WriteConsoleW(target, wide, static_cast<DWORD>(count), &written, nullptr))
            return;
    }
    WriteFile(target, text, static_cast<DWORD>(length), &written, nullptr);
}

int report(int status, const char *format, ...)
{
    // The one bound of a message: what does not fit before the line's end is
    // left out. The C runtime's formatting writes no NUL when it cuts, and
    // says so with -1.
    char line[TEXT_CAPACITY];
    va_list arguments;
    va_start(arguments, format);
    int length = _vsnprintf(line, TEXT_CAPACITY - 2, format, arguments);
    va_end(arguments);
    if (length < 0 || length > TEXT_CAPACITY - 2)
        length = TEXT_CAPACITY - 2;
    line[length++] = '\r';
    line[length++] = '\n';
    write_text(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<size_t>(length));
    return status;
}

int narrow_exactly(unsigned code_page, const wchar_t *text, int count, char *out, int capacity)
{
    // UTF-8 spells every character but a lone surrogate, which this flag
    // makes fail; elsewhere a character without an exact counterpart would
    // get a look-alike, or the default character that the flag asks for.
    const bool utf8 = code_page == CP_UTF8;
    BOOL used_default = FALSE;
    const int length =
        WideCharToMultiByte(code_page, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, text,
                            count, out, capacity, nullptr, utf8 ? nullptr : &used_default);
    return length > 0 && !used_default ? length : -1;
}

// Why the shell did not start the file, by the value that it leaves in
// hInstApp (32 or less): each reason follows its value, given as one byte.
// The values of DDE's failures, which no shell of today gives, are said as
// numbers.
static const char REASONS[] = "\x00"
                              "out of memory or resources\0"
                              "\x02"
                              "the file was not found\0"
                              "\x03"
                              "the path was not found\0"
                              "\x05"
                              "access was denied\0"
                              "\x08"
                              "not enough memory\0"
                              "\x0b"
                              "the file is not a valid program\0"
                              "\x1a"
                              "a sharing violation\0"
                              "\x1b"
                              "its program is not fully set up\0"
                              "\x1f"
                              "no program is associated with the file for this verb\0"
                              "\x20"
                              "a DLL it needs is missing";

static const char *shell_failure_reason(INT_PTR result, DWORD last_error)
{
    // The shell reports a declined consent prompt as access denied and
    // leaves the real cause in the last error.
    if (last_error == ERROR_CANCELLED)
        return "the request for administrator rights was declined";
    for (const char *at = REASONS; at < REASONS + sizeof REASONS;) {
        const char *reason = at + 1;
        if (*at == result)
            return reason;
        for (at = reason; *at++ != '\0';) {
        }
    }
    return nullptr;
}

FARPROC find_system_function(const char *dll, const char *name)
{
    const HMODULE module = LoadLibraryA(dll);
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

typedef HRESULT(WINAPI *initialize_function)(void *reserved, DWORD flags);
typedef void(WINAPI *uninitialize_function)();
typedef BOOL(WINAPI *shell_execute_function)(SHELLEXECUTEINFOA *request);

int start_through_the_shell(const char *verb, const char *file, const char *parameters, int show,
                            bool wait, const char *named)
{
    SHELLEXECUTEINFOA execute = {};
    execute.cbSize = sizeof execute;
    // quorvin may end right after the call, so the shell must have finished
    // the request before it returns; a failure is reported here, not in a
    // message box that would hold up a script.
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (wait ? SEE_MASK_NOCLOSEPROCESS : 0);
    execute.lpVerb = verb;
    execute.lpFile = file;
    execute.lpParameters = parameters;
    execute.nShow = show;
    // Verbs that shell extensions carry out need COM on the calling thread.
    // Should it fail, the request is still worth making: most files need no
    // extension. Nothing needs COM once the shell has answered, and a thread
    // of a single-threaded apartment must not block in a wait for minutes.
    const initialize_function initialize =
        system_function<initialize_function>("ole32.dll", "CoInitializeEx");
    const uninitialize_function uninitialize =
        system_function<uninitialize_function>("ole32.dll", "CoUninitialize");
    const shell_execute_function shell_execute =
        system_function<shell_execute_function>("shell32.dll", "ShellExecuteExA");
    const HRESULT com = initialize != nullptr && uninitialize != nullptr
                            ? initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)
                            : -1;
    // Every Windows has the shell's function; should it be missing, the
    // request fails as one that the system had no resources for.
    const BOOL started = shell_execute != nullptr && shell_execute(&execute);
    const DWORD last_error = GetLastError();
    if (SUCCEEDED(com))
        uninitialize();

    if (!started) {
        // A value without a reason is said as "error N"; "%.0lu" writes
        // nothing for the 0 passed with a reason.
        const INT_PTR result = reinterpret_cast<INT_PTR>(execute.hInstApp);
        const char *reason = shell_failure_reason(result, last_error);
        return report(EXIT_NOT_STARTED,
                      "quorvin: the shell did not start \"%s\" with the verb \"%s\": %s%.0lu",
                      named, verb, reason != nullptr ? reason : "error ",
                      reason != nullptr ? 0UL : static_cast<unsigned long>(result));
    }
    if (!wait)
        return EXIT_OK;
    // The shell may hand a file to a program that is already running (by
    // DDE, say), and then there is no process of its own to wait for.
    if (execute.hProcess == nullptr)
        return report(EXIT_OK, "quorvin: the shell started \"%s\" but gave no process to wait for",
                      named);
    return wait_for_end(execute.hProcess, named);
}

int wait_for_end(HANDLE process, const char *named)
{
    DWORD status = 0;
    const bool ended = WaitForMultipleObjects(1, &process, FALSE, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process, &status);
    const DWORD error = GetLastError();
    CloseHandle(process);
    // A failed wait is as unknown an end as an unreadable status, which
    // would otherwise read as STILL_ACTIVE (259).
    if (!ended)
        return report(EXIT_NOT_STARTED, "quorvin: could not learn how \"%s\" ended: error %lu",
                      named, error);
    // Every 32-bit value, 0xC0000005 for a crash included, goes on as it is.
    return static_cast<int>(status);
}

// The longest value of an environment variable, PATH's, the NUL included.
enum { VARIABLE_CAPACITY = 32768 };

// `name`'s value in `value`; `otherwise` when it is unset, empty, or longer
// than a variable can be.
static void read_variable(const wchar_t *name, wchar_t value[VARIABLE_CAPACITY],
                          const wchar_t *otherwise)
{
    const DWORD length = GetEnvironmentVariableW(name, value, VARIABLE_CAPACITY);
    if (length == 0 || length >= VARIABLE_CAPACITY) {
        size_t none = 0;
        append(value, none, VARIABLE_CAPACITY, otherwise);
    }
}

// Appends the next item of `list` that fits to `out`; false at the end.
static bool append_next_fitting(const wchar_t *&list, wchar_t *out, size_t &length)
{
    while (*list != L'\0')
        if (append_next_item(list, out, length, PATH_CAPACITY))
            return true;
    return false;
}

static bool is_folder(const wchar_t *path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Looks for `name` in `folder` (none: `name` is a full path), as given when
// it has an extension, then with each of `extensions`; the first file found
// goes to `found`. Folders of the name are passed over, as cmd.exe does.
static bool look_in(const wchar_t *folder, const wchar_t *name, const wchar_t *extensions,
                    wchar_t found[PATH_CAPACITY])
{
    size_t length = 0;
    if (!append(found, length, PATH_CAPACITY, folder) ||
        (length > 0 && found[length - 1] != L'\\' &&
         !append(found, length, PATH_CAPACITY, L"\\")) ||
        !append(found, length, PATH_CAPACITY, name))
        return false;
    const size_t stem = length;
    bool as_given = has_extension(name);
    for (const wchar_t *next = extensions;; as_given = true) {
        const DWORD attributes = GetFileAttributesW(found);
        if (as_given && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return true;
        length = stem;
        found[stem] = L'\0';
        if (!append_next_fitting(next, found, length))
            return false;
    }
}

typedef BOOL(WINAPI *need_current_folder_function)(const wchar_t *name);

found_kind find_program(const char *file, wchar_t found[PATH_CAPACITY])
{
    static wchar_t name[PATH_CAPACITY], full[PATH_CAPACITY], folder[PATH_CAPACITY],
        path[VARIABLE_CAPACITY], extensions[VARIABLE_CAPACITY];
    // The file came through the command line guard, so this gives exactly
    // what the caller typed; only its length can fail it. `full` is the name
    // in the current folder.
    DWORD full_length = 0;
    if (MultiByteToWideChar(CP_ACP, 0, file, -1, name, PATH_CAPACITY) <= 0 ||
        (full_length = GetFullPathNameW(name, PATH_CAPACITY, full, nullptr)) == 0 ||
        full_length >= PATH_CAPACITY)
        return NAME_TOO_LONG;
    read_variable(L"PATHEXT", extensions, DEFAULT_PATHEXT);
    const bool bare = !has_folder_part(name);
    if (!bare && look_in(L"", full, extensions, found))
        return FOUND_FILE;

    // The current folder, unless NoDefaultCurrentDirectoryInExePath takes it
    // out (Vista on); then each folder on PATH.
    const need_current_folder_function need_current_folder =
        system_function<need_current_folder_function>("kernel32.dll",
                                                      "NeedCurrentDirectoryForExePathW");
    const DWORD current = GetCurrentDirectoryW(PATH_CAPACITY, folder);
    if (bare && (need_current_folder == nullptr || need_current_folder(name)) && current > 0 &&
        current < PATH_CAPACITY && look_in(folder, name, extensions, found))
        return FOUND_FILE;
    read_variable(L"PATH", path, L"");
    for (const wchar_t *next = path; bare;) {
        size_t used = 0;
        if (!append_next_fitting(next, folder, used))
            break;
        // An empty item ("") names no folder.
        if (used > 0 && look_in(folder, name, extensions, found))
            return FOUND_FILE;
    }
    if (is_folder(full)) {
        size_t copied = 0;
        append(found, copied, PATH_CAPACITY, full);
        return FOUND_FOLDER;
    }
    if (!bare)
        return NOT_THERE;

    // Where the shell would have looked first.
    const DWORD self = GetModuleFileNameW(nullptr, folder, PATH_CAPACITY);
    DWORD end = self < PATH_CAPACITY ? self : 0;
    while (end > 0 && folder[end - 1] != L'\\')
        --end;
    folder[end] = L'\0';
    return end > 0 && look_in(folder, name, extensions, found) ? FOUND_BESIDE_QUORVIN
                                                               : FOUND_NOTHING;
}
