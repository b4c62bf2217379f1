#include "platform.h"

#include "launch_request.h"

#include <objbase.h>
#include <shellapi.h>
#include <stdio.h>

const char TOO_LONG[] = "a path is too long; nothing was started";
const char RELAY_GONE[] = "the relay ended without passing on a status";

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
    // Every line says whose it is.
    static const char PREFIX[] = "quorvin: ";
    char line[TEXT_CAPACITY];
    int length = 0;
    for (; PREFIX[length] != '\0'; ++length)
        line[length] = PREFIX[length];
    // The one bound of a message: what does not fit before the line's end is
    // left out. The C runtime's formatting writes no NUL when it cuts, and
    // says so with -1.
    va_list arguments;
    va_start(arguments, format);
    const int room = TEXT_CAPACITY - 2 - length;
    const int formatted = _vsnprintf(line + length, static_cast<size_t>(room), format, arguments);
    va_end(arguments);
    length += formatted < 0 || formatted > room ? room : formatted;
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

bool to_unicode(const char *text, wchar_t *out, int capacity)
{
    return MultiByteToWideChar(CP_ACP, 0, text, -1, out, capacity) > 0;
}

// Why the shell did not start the file, by the value that it leaves in
// hInstApp (32 or less): each reason follows its value, given as one byte.
// The rarer values (no memory, a sharing violation, an association or DLL
// that is not there, and DDE's, which no shell of today gives) are said as
// numbers.
static const char REASONS[] = "\x02"
                              "the file was not found\0"
                              "\x03"
                              "the path was not found\0"
                              "\x05"
                              "access was denied\0"
                              "\x0b"
                              "the file is not a valid program\0"
                              "\x1f"
                              "no program is associated with the file for this verb";

static const char *shell_failure_reason(INT_PTR result, DWORD last_error, const wchar_t *verb)
{
    // The shell reports a declined consent prompt as access denied and
    // leaves the real cause in the last error; "open" asks for no rights,
    // and what it cancels is whatever the shell or a handler asked.
    if (last_error == ERROR_CANCELLED)
        return verb == choose_verb(RUNAS_MIN_MAJOR_VERSION)
                   ? "the request for administrator rights was declined"
                   : "the request was cancelled";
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

bool runs_under_wine()
{
    return find_system_function("ntdll.dll", "wine_get_version") != nullptr;
}

typedef HRESULT(WINAPI *initialize_function)(void *reserved, DWORD flags);
typedef void(WINAPI *uninitialize_function)();
typedef BOOL(WINAPI *shell_execute_function)(SHELLEXECUTEINFOW *request);

int start_through_the_shell(const wchar_t *verb, const wchar_t *file, const wchar_t *parameters,
                            int show, const char *named, HANDLE *process)
{
    // Unicode all the way: a path that quorvin found, or the caller's
    // folder, may hold what quorvin's code page cannot spell.
    SHELLEXECUTEINFOW execute = {};
    execute.cbSize = sizeof execute;
    // quorvin may end right after the call, so the shell must have finished
    // the request before it returns; a failure is reported here, not in a
    // message box that would hold up a script.
    execute.fMask =
        SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (process != nullptr ? SEE_MASK_NOCLOSEPROCESS : 0);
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
        system_function<shell_execute_function>("shell32.dll", "ShellExecuteExW");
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
        // A value without a reason is said as "error N"; with a precision
        // of 0, "%.*lu" writes nothing for the 0 passed with a reason.
        const INT_PTR result = reinterpret_cast<INT_PTR>(execute.hInstApp);
        const char *reason = shell_failure_reason(result, last_error, verb);
        return report(last_error == ERROR_CANCELLED ? EXIT_DECLINED : EXIT_NOT_STARTED,
                      "the shell did not start \"%s\" with the verb \"%ls\": %s%.*lu", named, verb,
                      reason != nullptr ? reason : "error ", reason != nullptr ? 0 : 1,
                      reason != nullptr ? 0UL : static_cast<unsigned long>(result));
    }
    if (process != nullptr)
        *process = execute.hProcess;
    return EXIT_OK;
}

BOOL WINAPI keep_waiting(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

FILETIME creation_time(HANDLE process)
{
    FILETIME created = {}, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    return created;
}

HANDLE open_console(const wchar_t *name, bool inheritable)
{
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, inheritable};
    const HANDLE opened =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &security, OPEN_EXISTING, 0, nullptr);
    return opened != INVALID_HANDLE_VALUE ? opened : nullptr;
}

bool wait_for_status(HANDLE process, const char *named, DWORD &status)
{
    status = 0;
    const bool ended = WaitForMultipleObjects(1, &process, FALSE, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process, &status);
    const DWORD error = GetLastError();
    CloseHandle(process);
    // A failed wait is as unknown an end as an unreadable status, which
    // would otherwise read as STILL_ACTIVE (259).
    if (!ended)
        report(EXIT_NOT_STARTED, "could not learn how \"%s\" ended: error %lu", named, error);
    return ended;
}

int wait_for_end(HANDLE process, const char *named)
{
    DWORD status = 0;
    // Every 32-bit value, 0xC0000005 for a crash included, goes on as it is.
    return wait_for_status(process, named, status) ? static_cast<int>(status) : EXIT_NOT_STARTED;
}

typedef BOOL(WINAPI *initialize_list_function)(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                               DWORD flags, SIZE_T *size);
typedef BOOL(WINAPI *update_list_function)(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                           DWORD_PTR attribute, void *value, SIZE_T size,
                                           void *previous, SIZE_T *returned);

// PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, which the headers name only for
// programs that need Windows 10 version 1809.
static const DWORD_PTR PSEUDO_CONSOLE_ATTRIBUTE = 0x20016;

LPPROC_THREAD_ATTRIBUTE_LIST attribute_list(const HANDLE *handles, size_t count,
                                            void *pseudo_console)
{
    const initialize_list_function initialize = system_function<initialize_list_function>(
        "kernel32.dll", "InitializeProcThreadAttributeList");
    const update_list_function update =
        system_function<update_list_function>("kernel32.dll", "UpdateProcThreadAttribute");
    // Room for a list of two attributes, of which Windows needs less.
    static __attribute__((aligned(16))) char list[256];
    static HANDLE listed[3];
    SIZE_T size = sizeof list;
    const LPPROC_THREAD_ATTRIBUTE_LIST attributes =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list);
    for (size_t i = 0; i < count; ++i)
        listed[i] = handles[i];
    if (initialize == nullptr || update == nullptr ||
        !initialize(attributes, pseudo_console != nullptr ? 2 : 1, 0, &size) ||
        (count > 0 && !update(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed,
                              count * sizeof(HANDLE), nullptr, nullptr)) ||
        (pseudo_console != nullptr &&
         !update(attributes, 0, PSEUDO_CONSOLE_ATTRIBUTE, pseudo_console, sizeof pseudo_console,
                 nullptr, nullptr)))
        return nullptr;
    return attributes;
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

// Moves `list` past its next item that fits after `length` units of `out`,
// and appends it there; false at the list's end.
static bool append_next_fitting(const wchar_t *&list, wchar_t *out, size_t &length)
{
    while (*list != L'\0')
        if (append_next_item(list, out, length, PATH_CAPACITY))
            return true;
    return false;
}

// The attributes of what `candidate` names, whose full path goes to
// `found`: what is looked at is what is handed on, wherever the relay or
// the shell later stands. INVALID_FILE_ATTRIBUTES when nothing is there.
static DWORD look_at(const wchar_t *candidate, wchar_t found[PATH_CAPACITY])
{
    const DWORD length = GetFullPathNameW(candidate, PATH_CAPACITY, found, nullptr);
    return length > 0 && length < PATH_CAPACITY ? GetFileAttributesW(found)
                                                : INVALID_FILE_ATTRIBUTES;
}

static bool is_file(const wchar_t *candidate, wchar_t found[PATH_CAPACITY])
{
    const DWORD attributes = look_at(candidate, found);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

static bool is_folder(const wchar_t *candidate, wchar_t found[PATH_CAPACITY])
{
    const DWORD attributes = look_at(candidate, found);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Looks for `name` in `folder` (empty: `name` has a folder part of its
// own): as given when `as_given`, then with each of `extensions`; the first
// file found goes to `found`. Folders of the name are passed over, as
// cmd.exe does.
static bool look_in(const wchar_t *folder, const wchar_t *name, bool as_given,
                    const wchar_t *extensions, wchar_t found[PATH_CAPACITY])
{
    static wchar_t candidate[PATH_CAPACITY];
    size_t stem = 0;
    if (!append(candidate, stem, PATH_CAPACITY, folder) ||
        (stem > 0 && candidate[stem - 1] != L'\\' &&
         !append(candidate, stem, PATH_CAPACITY, L"\\")) ||
        !append(candidate, stem, PATH_CAPACITY, name))
        return false;
    if (as_given && is_file(candidate, found))
        return true;
    for (const wchar_t *next = extensions;;) {
        size_t length = stem;
        if (!append_next_fitting(next, candidate, length))
            return false;
        if (is_file(candidate, found))
            return true;
    }
}

// True when anything named `name` or `name.*` lies in the folder that
// `pattern` holds in its first `length` units (with its final backslash;
// none: the current folder), whatever PATHEXT says: the shell tries
// extensions of its own (.pif, .lnk), and starts a file that has none.
static bool lies_in(wchar_t pattern[PATH_CAPACITY], size_t length, const wchar_t *name)
{
    WIN32_FIND_DATAW data;
    if (!append(pattern, length, PATH_CAPACITY, name) ||
        !append(pattern, length, PATH_CAPACITY, L".*"))
        return false;
    // "name.*" matches "name" itself too.
    const HANDLE found = FindFirstFileW(pattern, &data);
    if (found == INVALID_HANDLE_VALUE)
        return false;
    FindClose(found);
    return true;
}

// quorvin's own folder, with its final backslash, where the shell looks
// first for a bare name; its length, or 0 when it is not known.
static size_t own_folder(wchar_t folder[PATH_CAPACITY])
{
    const DWORD length = GetModuleFileNameW(nullptr, folder, PATH_CAPACITY);
    DWORD end = length < PATH_CAPACITY ? length : 0;
    while (end > 0 && folder[end - 1] != L'\\')
        --end;
    return end;
}

typedef BOOL(WINAPI *need_current_folder_function)(const wchar_t *name);

static found_kind search(const wchar_t *name, const wchar_t *extensions,
                         wchar_t found[PATH_CAPACITY])
{
    static wchar_t current[PATH_CAPACITY], folder[PATH_CAPACITY], path[VARIABLE_CAPACITY];
    // Left to the shell, which answers for it.
    if (names_no_file(name))
        return has_folder_part(name) ? NOT_THERE : FOUND_NOTHING;
    // A name with a folder part names one file; only when that is not there
    // may it be one with an extension of PATHEXT's.
    if (has_folder_part(name)) {
        if (look_in(L"", name, true, extensions, found))
            return FOUND_FILE;
        return is_folder(name, found) ? FOUND_FOLDER : NOT_THERE;
    }

    // The current folder, unless NoDefaultCurrentDirectoryInExePath takes it
    // out (Vista on); then each folder on PATH.
    const bool as_given = has_extension(name);
    const need_current_folder_function need_current_folder =
        system_function<need_current_folder_function>("kernel32.dll",
                                                      "NeedCurrentDirectoryForExePathW");
    const bool searched = need_current_folder == nullptr || need_current_folder(name);
    const DWORD current_length = GetCurrentDirectoryW(PATH_CAPACITY, current);
    const bool has_current = current_length > 0 && current_length < PATH_CAPACITY;
    if (searched && has_current && look_in(current, name, as_given, extensions, found))
        return FOUND_FILE;
    read_variable(L"PATH", path, L"");
    for (const wchar_t *next = path;;) {
        size_t used = 0;
        if (!append_next_fitting(next, folder, used))
            break;
        // An empty item ("") names no folder.
        if (used > 0 && look_in(folder, name, as_given, extensions, found))
            return FOUND_FILE;
    }
    if (is_folder(name, found))
        return FOUND_FOLDER;

    // Found nowhere there, it goes to the shell, whose own search looks
    // where the caller's shell would not.
    const size_t own = own_folder(folder);
    if (own > 0 && lies_in(folder, own, name))
        return ONLY_BESIDE_QUORVIN;
    if (!searched && lies_in(folder, 0, name))
        return ONLY_IN_CURRENT_FOLDER;
    return FOUND_NOTHING;
}

static size_t length_of(const wchar_t *text)
{
    size_t length = 0;
    while (text[length] != L'\0')
        ++length;
    return length;
}

found_kind find_program(const wchar_t *name, wchar_t found[PATH_CAPACITY])
{
    static wchar_t extensions[VARIABLE_CAPACITY];
    read_variable(L"PATHEXT", extensions, DEFAULT_PATHEXT);
    const found_kind kind = search(name, extensions, found);
    return (kind == FOUND_FILE || kind == FOUND_FOLDER) && length_of(found) > LONGEST_PATH
               ? PATH_TOO_LONG
               : kind;
}
