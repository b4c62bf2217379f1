/*
 * Provides the Windows calls that quorvin makes, and quorvin's own pipe and console interfaces, as
 * plain functions over shared state in an unnamed namespace, each answering as the test's
 * stand_in_platform setup says. reset_platform_calls must run before anything else: it copies the
 * setup, clears what earlier runs left, and fills the command lines and standard handles. Almost
 * every call appends a platform_call to `calls`, with `as_expected` saying whether its arguments
 * were the ones quorvin should pass. A HANDLE is the address of a stand_in_handle in a deque,
 * looked up again by name through handle() or by address through known(). Functions that quorvin
 * looks up at run time are reachable only through GetProcAddress, some of them only when the setup
 * has them.
 */
#include "platform_calls.h"

#include "caller/console.h"
#include "caller/pipes.h"
#include "relay/console.h"
#include "relay/pipes.h"

#include <objbase.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <wctype.h>

namespace
{
// The setup copied in by reset_platform_calls; job_holds, others_on_console and caller_words are
// used up as calls go, so each run works on its own copy.
stand_in_platform platform;
// Every recorded call in order; a caller of record() fills in the entry it gets back before
// recording again, since a later push_back may move the elements.
std::vector<platform_call> calls;
// What GetLastError returns: set by fail_with and SetLastError, and on purpose by some calls that
// succeed (CloseHandle, uninitialize_com).
DWORD last_error;
// Fixed buffers, so GetCommandLineW and GetCommandLineA can hand back pointers that stay valid;
// longer text is cut at capacity minus one by reset_platform_calls.
wchar_t command_line[40000];
char narrow_command_line[120000];
// The handler last passed to SetConsoleCtrlHandler, whether it was being added or removed.
PHANDLER_ROUTINE control_handler;
// Every path probed by GetFileAttributesW and FindFirstFileW, in order, as looked_at gives them to
// a test.
std::vector<std::wstring> looked;
// What the relay put in its list of handles to inherit, by value, and which
// of the handles it started with are still inheritable.
std::vector<HANDLE> listed_handles;
// The pseudo console named in the list of attributes, if one is.
void *listed_console;
// PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE.
const DWORD_PTR PSEUDO_CONSOLE_ATTRIBUTE = 0x20016;
// The anchor's process id, by which the relay attaches to its console.
const DWORD ANCHOR_ID = 777;
// Raw values of the handles the relay started with that are inheritable; SetHandleInformation
// zeroes an entry it clears, and inherited_by_the_program names the nonzero ones "relay's own N".
std::vector<UINT_PTR> inheritable_at_start;
// Counts SetInformationJobObject calls: the first takes limits_set, every later one
// limits_cleared.
int job_limits_set;
// Successful FindFirstFileW calls less FindClose calls, so a test sees a search left open.
int open_searches;
// How many times GetModuleFileNameW was called.
int own_paths_asked;
// Whether the relay is on the program's pseudo console, whose CONIN$ and
// CONOUT$ it then opens.
bool program_console;

// Every handle handed out in this run, by name; the deque keeps addresses.
std::deque<stand_in_handle> handles;
// What GetStdHandle returns, indexed by standard_index; SetStdHandle replaces an entry, and input
// is null when the setup says no_input.
HANDLE standard[3];

// Finds an entry by name before making one, so asking twice for "job" gives the same HANDLE and
// the same state; `console` only counts when the entry is new.
HANDLE handle(const std::string &name, bool console = false)
{
    for (stand_in_handle &known : handles)
        if (known.name == name)
            return &known;
    // A deque's push_back leaves earlier elements where they are, so HANDLE values already handed
    // out stay valid until reset_platform_calls clears it.
    handles.push_back(stand_in_handle());
    handles.back().name = name;
    handles.back().console = console;
    return &handles.back();
}

// A console handle before Windows 8 (6.2) is no kernel object: the console
// hands out values with the low two bits set.
bool console_handles_are_pseudo()
{
    // Reads the version as GetVersion packs it, major in the low byte and minor in the next:
    // 0x0106 gives 6.1 and pseudo handles, 0x0206 gives 6.2 and none.
    const unsigned major = platform.version & 0xFF, minor = (platform.version >> 8) & 0xFF;
    return major < 6 || (major == 6 && minor < 2);
}

bool is_pseudo(HANDLE value)
{
    // Both low bits set, as CreateFileW marks a console handle when console_handles_are_pseudo
    // holds.
    return (reinterpret_cast<uintptr_t>(value) & 3) == 3;
}

// The handle behind `value`, if it is one that was handed out (a console
// handle's low bits aside).
stand_in_handle *known(HANDLE value)
{
    // Masking off the low two bits maps a marked console handle back to its entry; a value never
    // handed out, such as INVALID_HANDLE_VALUE or one of the relay's start handles, gives nullptr.
    const uintptr_t raw = reinterpret_cast<uintptr_t>(value) & ~static_cast<uintptr_t>(3);
    for (stand_in_handle &found : handles)
        if (reinterpret_cast<uintptr_t>(&found) == raw)
            return &found;
    return nullptr;
}

// False for null and for any value not handed out, which makes `as_expected` false wherever it is
// used in a check.
bool is(HANDLE value, const char *name)
{
    const stand_in_handle *found = known(value);
    return found != nullptr && found->name == name;
}

int standard_index(DWORD which)
{
    // Any value but the input and output constants, an unknown one included, picks index 2,
    // standard error.
    return which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : 2;
}

std::string text_or_empty(const char *text)
{
    return text ? text : "";
}

std::wstring wide_or_empty(const wchar_t *text)
{
    return text ? text : L"";
}

// Appends the call and returns the entry for extra fields; `as_expected` stays true for calls
// whose arguments are not checked.
platform_call &record(platform_call::kind what, unsigned long flags = 0, std::string text = "",
                      bool as_expected = true)
{
    platform_call call;
    call.what = what;
    call.flags = flags;
    call.text = text;
    call.as_expected = as_expected;
    calls.push_back(call);
    return calls.back();
}

// Only sets the last error; each caller returns its own failure value.
void fail_with(DWORD error)
{
    last_error = error;
}

// Reached only through GetProcAddress, and only when the setup has_set_default_dll_directories.
BOOL WINAPI set_default_dll_directories(DWORD flags)
{
    record(platform_call::SET_DEFAULT_DLL_DIRECTORIES, flags);
    return platform.set_default_dll_directories_succeeds;
}

BOOL WINAPI set_dll_directory(const char *path)
{
    // A null path is recorded as "(null)", so a test can tell it from an empty one.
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

// UTF-8 encoding by range: one byte below 0x80, two below 0x800, three below 0x10000, four above;
// U+00E9 gives 0xC0|3 and 0x80|0x29, the bytes C3 A9.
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

// The conversion in the stand-in code pages. `best_fit`: put a look-alike
// where one is known, as Windows does unless told not to. Says whether a
// character had no exact counterpart (`inexact`), and whether the default
// character '?' stands for one (`defaulted`): a look-alike is not the
// default character, and Windows does not count it as one.
void convert(UINT code_page, const wchar_t *text, size_t length, bool best_fit, std::string &out,
             bool &inexact, bool &defaulted)
{
    // Both flags start false on each call; `out` is appended to, not cleared.
    inexact = defaulted = false;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t unit = text[i];
        if (code_page == CP_UTF8) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // written as four bytes.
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
        // Any code page but UTF-8 is one byte per unit here: units up to 0xFF pass through with
        // their value, so only CP_UTF8 changes the result.
        if (unit <= 0xFF) {
            out += static_cast<char>(unit);
            continue;
        }
        // Above 0xFF the text is inexact; a few units have look-alikes, e.g. U+FF02 gives '"' with
        // best fit and '?' with `defaulted` set without.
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
        // '?' when best fit is off or no look-alike is known; only this case counts as the default
        // character.
        if (!best_fit || look_alike == '?') {
            out += '?';
            defaulted = true;
        } else {
            out += look_alike;
        }
    }
}

// CP_ACP stands for the setup's code page; any other value is taken as given.
UINT actual(UINT code_page)
{
    return code_page == CP_ACP ? platform.code_page : code_page;
}

// The Windows buffer rule: with no room for text and terminator it returns the size needed with
// the terminator and writes nothing, else the length without it; four characters with capacity 4
// give 5, with capacity 5 give 4.
DWORD copy_out(const std::wstring &text, wchar_t *out, DWORD capacity)
{
    if (text.size() >= capacity)
        return static_cast<DWORD>(text.size() + 1);
    text.copy(out, text.size());
    out[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

// A process handed back by the shell ("process") or started by the relay
// ("program").
bool is_process(HANDLE value)
{
    return is(value, "process") || is(value, "program");
}
// Null gives an empty string; shell_execute records null-ness in separate fields.
std::string utf8(const wchar_t *text)
{
    return text ? narrow_as_windows_does(CP_UTF8, text) : "";
}

// Always succeeds; only the flags are recorded.
HRESULT WINAPI initialize_com(void *, DWORD flags)
{
    record(platform_call::INITIALIZE_COM, flags);
    return 0;
}

// COM's calls may change the last error, as any successful call may: the
// shell's must be read before them.
void WINAPI uninitialize_com()
{
    record(platform_call::UNINITIALIZE_COM);
    last_error = 0;
}

BOOL WINAPI shell_execute(SHELLEXECUTEINFOW *request)
{
    // Expected only when cbSize fits and every field the caller should leave zero is zero.
    const bool zeroed = request->cbSize == sizeof *request && request->hInstApp == nullptr &&
                        request->lpIDList == nullptr && request->lpClass == nullptr &&
                        request->hkeyClass == nullptr && request->dwHotKey == 0 &&
                        request->hIcon == nullptr && request->hProcess == nullptr;
    platform_call &call = record(platform_call::SHELL_EXECUTE_EX, request->fMask, "", zeroed);
    call.owner_is_null = request->hwnd == nullptr;
    call.verb_is_null = request->lpVerb == nullptr;
    call.file_is_null = request->lpFile == nullptr;
    call.parameters_is_null = request->lpParameters == nullptr;
    call.directory_is_null = request->lpDirectory == nullptr;
    call.verb = utf8(request->lpVerb);
    call.file = utf8(request->lpFile);
    call.parameters = utf8(request->lpParameters);
    call.directory = utf8(request->lpDirectory);
    call.show = request->nShow;
    // The last error is set before the result is chosen, so it holds shell_last_error on success
    // as on failure.
    last_error = platform.shell_last_error;
    if (!platform.shell_succeeds) {
        // On failure hInstApp carries the setup's shell_result.
        request->hInstApp = reinterpret_cast<HINSTANCE>(platform.shell_result);
        return FALSE;
    }
    // A process handle is handed back only when the setup gives one and the mask asks to keep it;
    // otherwise hProcess stays as the caller left it.
    request->hInstApp = reinterpret_cast<HINSTANCE>(42);
    if (platform.gives_process && (request->fMask & SEE_MASK_NOCLOSEPROCESS) != 0)
        request->hProcess = handle("process");
    return TRUE;
}

BOOL WINAPI need_current_folder(const wchar_t *)
{
    return platform.current_folder_needed;
}

BOOL WINAPI compare_object_handles(HANDLE first, HANDLE second)
{
    // True only for output then error, in that order, and only when output_is_error.
    return is(first, "standard output") && is(second, "standard error") && platform.output_is_error;
}

BOOL WINAPI initialize_list(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count, DWORD flags,
                            SIZE_T *size)
{
    // Each initialize forgets the last list, so the recorded handles and console describe only the
    // latest one.
    listed_handles.clear();
    listed_console = nullptr;
    // Takes one or two attributes and wants at least 48 bytes each in *size, e.g. 96 for two;
    // *size is never written back.
    return list != nullptr && (count == 1 || count == 2) && flags == 0 && size != nullptr &&
           *size >= 48 * count;
}

BOOL WINAPI update_list(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                        void *value, SIZE_T size, void *previous, SIZE_T *returned)
{
    // The pseudo console attribute keeps the pointer value itself in listed_console.
    if (list != nullptr && flags == 0 && attribute == PSEUDO_CONSOLE_ATTRIBUTE &&
        size == sizeof(void *) && previous == nullptr && returned == nullptr) {
        listed_console = value;
        return TRUE;
    }
    // Anything but a handle list with a size that is a whole number of handles fails.
    if (list == nullptr || flags != 0 || attribute != PROC_THREAD_ATTRIBUTE_HANDLE_LIST ||
        previous != nullptr || returned != nullptr || size % sizeof(HANDLE) != 0)
        return FALSE;
    // Handles are appended by value, so two updates before the next initialize add up.
    for (size_t i = 0; i < size / sizeof(HANDLE); ++i)
        listed_handles.push_back(static_cast<HANDLE *>(value)[i]);
    return TRUE;
}

const char *wine_version()
{
    return "8.0";
}

// The pseudo console's functions (Windows 10 version 1809 on), which the
// relay looks up by name: the one it makes is on the program's pipes.
HRESULT WINAPI create_pseudo_console(COORD size, HANDLE input, HANDLE output, DWORD flags,
                                     void **console)
{
    // The size is recorded as text, e.g. "120x30"; expected only on the relay's "pipe conin" and
    // "pipe conout".
    record(platform_call::CREATE_PSEUDO_CONSOLE, flags,
           std::to_string(size.X) + "x" + std::to_string(size.Y),
           is(input, "pipe conin") && is(output, "pipe conout"));
    // A nonzero console_error fails as its HRESULT and leaves *console untouched.
    if (platform.console_error != 0)
        return HRESULT_FROM_WIN32(platform.console_error);
    *console = handle("pseudo console");
    return 0;
}

HRESULT WINAPI resize_pseudo_console(void *console, COORD size)
{
    // Packs X low and Y high: 120 by 30 records 120 | 30 << 16 = 0x1E0078.
    record(platform_call::RESIZE_PSEUDO_CONSOLE,
           static_cast<unsigned long>(size.X) | static_cast<unsigned long>(size.Y) << 16, "",
           is(console, "pseudo console"));
    return 0;
}

void WINAPI close_pseudo_console(void *console)
{
    record(platform_call::CLOSE_PSEUDO_CONSOLE, 0, "", is(console, "pseudo console"));
}

// Paths as Windows compares them: ASCII letters in any case.
bool same_path(const std::wstring &a, const std::wstring &b)
{
    // Lengths must match before any character is compared.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (towlower(a[i]) != towlower(b[i]))
            return false;
    return true;
}

} // namespace

const std::vector<std::wstring> &looked_at()
{
    return looked;
}

// Always with best fit and with both flags dropped; the narrow command line, recorded texts and
// pipe ids use it.
std::string narrow_as_windows_does(UINT code_page, const std::wstring &text)
{
    std::string narrowed;
    bool inexact, defaulted;
    convert(code_page, text.data(), text.size(), true, narrowed, inexact, defaulted);
    return narrowed;
}

// Outside UTF-8 each byte becomes the unit of the same value, the inverse of convert for units up
// to 0xFF.
std::wstring widen_as_windows_does(UINT code_page, const std::string &text)
{
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (code_page != CP_UTF8 || lead < 0x80) {
            wide += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // The lead byte sets how many bytes follow: C3 A9 gives more 1, lead & 0x1F = 3, then (3
        // << 6) | 0x29 = 0xE9.
        const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        unsigned long code_point = lead & (0x3F >> more);
        // A sequence cut off by the end of the text takes what bytes there are; `i` still moves
        // past the whole length, which ends the loop.
        for (int k = 1; k <= more && i + k < text.size(); ++k)
            code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<size_t>(more) + 1;
        // Above U+FFFF a surrogate pair is written, the inverse of convert's join.
        if (code_point >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(code_point);
        }
    }
    return wide;
}

// Every test calls this first: earlier HANDLE values die with the cleared deque, and the standard
// handles become the first entries of the new one.
void reset_platform_calls(const stand_in_platform &setup)
{
    platform = setup;
    calls.clear();
    handles.clear();
    looked.clear();
    listed_handles.clear();
    inheritable_at_start = platform.started_with;
    job_limits_set = 0;
    open_searches = 0;
    own_paths_asked = 0;
    program_console = false;
    listed_console = nullptr;
    control_handler = nullptr;
    last_error = 0;
    // copy() returns how many units it copied, capped at capacity minus one, which is where the
    // terminator goes.
    command_line[platform.command_line.copy(
        command_line, sizeof command_line / sizeof *command_line - 1)] = L'\0';
    // A narrow command line given in the setup is used as it stands, so a test can make
    // GetCommandLineA differ from the wide line; otherwise it is the wide one narrowed in the
    // setup's code page.
    const std::string narrow =
        platform.narrow_command_line.empty()
            ? narrow_as_windows_does(platform.code_page, platform.command_line)
            : platform.narrow_command_line;
    narrow_command_line[narrow.copy(narrow_command_line, sizeof narrow_command_line - 1)] = '\0';
    // The standard handles are made after the clear, with their console flags from the setup.
    standard[0] = platform.no_input ? nullptr : handle("standard input", platform.input_on_console);
    standard[1] = handle("standard output", platform.output_on_console);
    standard[2] = handle("standard error", platform.error_on_console);
}

const std::vector<platform_call> &recorded_platform_calls()
{
    return calls;
}

// Finds by name without making an entry, so a test can see whether a handle was ever handed out.
const stand_in_handle *handle_named(const std::string &name)
{
    for (const stand_in_handle &found : handles)
        if (found.name == name)
            return &found;
    return nullptr;
}

int searches_left_open()
{
    return open_searches;
}

int own_path_asked()
{
    return own_paths_asked;
}

PHANDLER_ROUTINE installed_control_handler()
{
    return control_handler;
}

// The DLLs that quorvin loads by name; KERNEL32 is loaded already.
HMODULE LoadLibraryA(const char *name)
{
    // Only the addresses matter: each DLL gets a distinct non-null module value, and
    // GetProcAddress does not ask which one it got.
    static char kernel32, kernelbase, ole32, shell32, ntdll;
    const std::string wanted = text_or_empty(name);
    // kernel32 is not recorded, being loaded already; an unknown name is recorded and then gets
    // null.
    if (wanted != "kernel32.dll")
        record(platform_call::LOAD_LIBRARY, 0, wanted);
    return reinterpret_cast<HMODULE>(wanted == "kernel32.dll"     ? &kernel32
                                     : wanted == "kernelbase.dll" ? &kernelbase
                                     : wanted == "ole32.dll"      ? &ole32
                                     : wanted == "shell32.dll"    ? &shell32
                                     : wanted == "ntdll.dll"      ? &ntdll
                                                                  : nullptr);
}

// Any non-null module finds any of these names; those gated by a setup flag model systems that
// lack the function, and the rest are always found.
FARPROC GetProcAddress(HMODULE module, const char *name)
{
    if (module == nullptr)
        return nullptr;
    const std::string wanted = name;
    if (wanted == "SetDefaultDllDirectories" && platform.has_set_default_dll_directories)
        return as_farproc(reinterpret_cast<void (*)()>(set_default_dll_directories));
    if (wanted == "SetDllDirectoryA" && platform.has_set_dll_directory)
        return as_farproc(reinterpret_cast<void (*)()>(set_dll_directory));
    if (wanted == "CoInitializeEx")
        return as_farproc(reinterpret_cast<void (*)()>(initialize_com));
    if (wanted == "CoUninitialize")
        return as_farproc(reinterpret_cast<void (*)()>(uninitialize_com));
    if (wanted == "ShellExecuteExW")
        return as_farproc(reinterpret_cast<void (*)()>(shell_execute));
    if (wanted == "NeedCurrentDirectoryForExePathW" && platform.has_need_current_folder)
        return as_farproc(reinterpret_cast<void (*)()>(need_current_folder));
    if (wanted == "InitializeProcThreadAttributeList" && platform.has_handle_list)
        return as_farproc(reinterpret_cast<void (*)()>(initialize_list));
    if (wanted == "UpdateProcThreadAttribute" && platform.has_handle_list)
        return as_farproc(reinterpret_cast<void (*)()>(update_list));
    if (wanted == "CompareObjectHandles" && platform.has_compare_object_handles)
        return as_farproc(reinterpret_cast<void (*)()>(compare_object_handles));
    if (wanted == "wine_get_version" && platform.under_wine)
        return as_farproc(reinterpret_cast<void (*)()>(wine_version));
    if (wanted == "CreatePseudoConsole")
        return as_farproc(reinterpret_cast<void (*)()>(create_pseudo_console));
    if (wanted == "ResizePseudoConsole")
        return as_farproc(reinterpret_cast<void (*)()>(resize_pseudo_console));
    if (wanted == "ClosePseudoConsole")
        return as_farproc(reinterpret_cast<void (*)()>(close_pseudo_console));
    return nullptr;
}

DWORD GetVersion()
{
    // Recorded, so a test can see whether quorvin asked for the version.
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
// lone surrogate; elsewhere a look-alike stands in for a character unless
// WC_NO_BEST_FIT_CHARS is given, and only the default character counts as
// used; a buffer too small for the text fails the call.
int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t *text, int length, char *out,
                        int out_size, const char *default_char, BOOL *used_default)
{
    // CP_ACP is resolved first, so it passes the code page check below.
    code_page = actual(code_page);
    size_t count = 0;
    // A negative length counts the terminator, as Windows does: L"ab" with -1 converts three units
    // and returns 3.
    if (length < 0) {
        while (text[count] != L'\0')
            ++count;
        ++count;
    } else {
        count = static_cast<size_t>(length);
    }
    std::string narrowed;
    const bool utf8 = code_page == CP_UTF8;
    bool inexact, defaulted;
    // The conversion runs before any check, so even a failing call records the text it would have
    // given.
    convert(code_page, text, count, (flags & WC_NO_BEST_FIT_CHARS) == 0, narrowed, inexact,
            defaulted);
    record(platform_call::CONVERT_TO_CODE_PAGE, flags, narrowed);
    const DWORD allowed = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    // Fails for any code page but the one quorvin runs in, any flag outside the one allowed, a
    // default character, a used-default pointer with UTF-8, or a lone surrogate in UTF-8 with
    // WC_ERR_INVALID_CHARS.
    if (code_page != platform.code_page || (flags & ~allowed) != 0 || default_char != nullptr ||
        (utf8 && used_default != nullptr) || (utf8 && inexact && flags != 0))
        return 0;
    // Null `out` with zero `out_size` is a size query; any other buffer too small fails with
    // nothing copied.
    if (out != nullptr || out_size != 0) {
        if (narrowed.size() > static_cast<size_t>(out_size))
            return 0;
        narrowed.copy(out, narrowed.size());
    }
    if (used_default != nullptr)
        *used_default = defaulted;
    return static_cast<int>(narrowed.size());
}

// Flags are ignored and nothing is recorded; a negative length takes the terminator too.
int MultiByteToWideChar(UINT code_page, DWORD, const char *text, int length, wchar_t *out,
                        int out_size)
{
    const std::string narrow = length < 0 ? std::string(text, strlen(text) + 1)
                                          : std::string(text, static_cast<size_t>(length));
    const std::wstring wide = widen_as_windows_does(actual(code_page), narrow);
    // There is no size-query form here: a zero `out_size` returns 0 for any non-empty text.
    if (wide.size() > static_cast<size_t>(out_size))
        return 0;
    wide.copy(out, wide.size());
    return static_cast<int>(wide.size());
}

DWORD GetLastError()
{
    return last_error;
}

BOOL GetExitCodeProcess(HANDLE value, DWORD *status)
{
    // Expected only for a "process" or "program" handle; the last error is set whether the status
    // is readable or not.
    record(platform_call::GET_EXIT_STATUS, 0, "", is_process(value));
    last_error = platform.process_last_error;
    if (!platform.exit_status_readable)
        return FALSE;
    *status = platform.exit_status;
    return TRUE;
}

BOOL CloseHandle(HANDLE value)
{
    // Windows leaves the last error alone when a call succeeds; this value
    // stands out in a message that took the last error too late.
    const stand_in_handle *found = known(value);
    record(platform_call::CLOSE_HANDLE, 0, found ? found->name : "(unknown)", found != nullptr);
    last_error = 987654;
    return found != nullptr;
}

HANDLE GetStdHandle(DWORD which)
{
    return standard[standard_index(which)];
}

// Replaces the entry, so later GetStdHandle calls see the new value.
BOOL SetStdHandle(DWORD which, HANDLE value)
{
    standard[standard_index(which)] = value;
    return TRUE;
}

BOOL GetConsoleMode(HANDLE value, DWORD *mode)
{
    // Writes a fixed mode even when failing; succeeds only for a handed-out console handle, marked
    // or not.
    const stand_in_handle *found = known(value);
    *mode = 3;
    return found != nullptr && found->console;
}

BOOL WriteConsoleW(HANDLE value, const void *text, DWORD count, DWORD *written, void *)
{
    stand_in_handle *found = known(value);
    if (found == nullptr || !found->console)
        return FALSE;
    // `count` is in wide units, appended to the handle's text.
    found->text.append(static_cast<const wchar_t *>(text), count);
    *written = count;
    return TRUE;
}

BOOL WriteFile(HANDLE value, const void *bytes, DWORD count, DWORD *written, void *)
{
    stand_in_handle *found = known(value);
    if (found == nullptr)
        return FALSE;
    // Any handed-out handle takes bytes, console or not, appended to its bytes.
    found->bytes.append(static_cast<const char *>(bytes), count);
    *written = count;
    return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    // Records whether adding and whether a handler was given; control_handler is overwritten even
    // on removal.
    record(platform_call::SET_CONTROL_HANDLER, add != FALSE, "", handler != nullptr);
    control_handler = handler;
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD capacity, wchar_t *folder)
{
    // Follows copy_out: too small a buffer gets the size needed with the terminator.
    return copy_out(platform.current_folder, folder, capacity);
}

DWORD GetModuleFileNameW(HMODULE, wchar_t *path, DWORD capacity)
{
    ++own_paths_asked;
    // Unlike copy_out, too small a buffer gets `capacity` back, and the buffer is left unwritten.
    const DWORD length = copy_out(platform.module_path, path, capacity);
    return length < capacity ? length : capacity;
}

DWORD GetEnvironmentVariableW(const wchar_t *name, wchar_t *value, DWORD capacity)
{
    const std::wstring wanted = wide_or_empty(name);
    // Only PATH and PATHEXT are known; an empty setup value reads as unset and returns 0 without
    // touching the last error.
    const std::wstring &found = wanted == L"PATH"      ? platform.path_variable
                                : wanted == L"PATHEXT" ? platform.pathext_variable
                                                       : std::wstring();
    return found.empty() ? 0 : copy_out(found, value, capacity);
}

DWORD GetFileAttributesW(const wchar_t *path)
{
    const std::wstring wanted = path;
    looked.push_back(wanted);
    // Folders are tried before files, so a path in both lists reads as a folder.
    for (const std::wstring &folder : platform.folders)
        if (same_path(folder, wanted))
            return FILE_ATTRIBUTE_DIRECTORY;
    for (const std::wstring &file : platform.files)
        if (same_path(file, wanted))
            return FILE_ATTRIBUTE_NORMAL;
    last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
}

// A full path as it stands, anything else after the current folder, with
// "." and ".." taken out.
DWORD GetFullPathNameW(const wchar_t *name, DWORD capacity, wchar_t *full, wchar_t **)
{
    const std::wstring wanted = name;
    // A path starting with two backslashes is returned unchanged, dots and all.
    if (wanted.rfind(L"\\\\", 0) == 0)
        return copy_out(wanted, full, capacity);
    // A full path is a letter, a colon and a backslash; anything else goes after the current
    // folder: with C:\work, "..\a\.\b" gives C:, work, .., a, ., b and then "C:\a\b".
    const bool is_full = wanted.size() > 2 && wanted[1] == L':' && wanted[2] == L'\\';
    const std::wstring joined = is_full ? wanted : platform.current_folder + L"\\" + wanted;
    std::vector<std::wstring> parts;
    // `start <= size` keeps a trailing empty part, so "C:\x\" stays "C:\x\".
    for (size_t start = 0; start <= joined.size();) {
        const size_t end = std::min(joined.find(L'\\', start), joined.size());
        const std::wstring part = joined.substr(start, end - start);
        // Keeping at least one part means ".." never removes the drive; a ".." at the root is
        // dropped.
        if (part == L".." && parts.size() > 1)
            parts.pop_back();
        else if (part != L"." && part != L"..")
            parts.push_back(part);
        start = end + 1;
    }
    std::wstring normal;
    for (const std::wstring &part : parts)
        normal += (normal.empty() ? L"" : L"\\") + part;
    return copy_out(normal, full, capacity);
}

DWORD GetCurrentProcessId()
{
    return platform.process_id;
}

HANDLE GetCurrentProcess()
{
    // The same "this process" entry each time within a run, which DuplicateHandle and
    // GetProcessTimes check for.
    return handle("this process");
}

BOOL FreeConsole()
{
    record(platform_call::FREE_CONSOLE);
    return TRUE;
}

// To the caller's console, or to the anchor's: the program's console from
// then on, whose CONIN$ and CONOUT$ the relay opens where it is a pseudo
// console.
BOOL AttachConsole(DWORD process_id)
{
    // On success, attaching to ANCHOR_ID makes later CONIN$ and CONOUT$ opens the program
    // console's, but only if the console in the attribute list was one handed out here; other ids
    // leave that unchanged.
    record(platform_call::ATTACH_CONSOLE, process_id);
    if (!platform.attach_succeeds)
        fail_with(platform.failure_error);
    else if (process_id == ANCHOR_ID)
        program_console = known(listed_console) != nullptr;
    return platform.attach_succeeds;
}

HANDLE CreateFileW(const wchar_t *name, DWORD access, DWORD share, SECURITY_ATTRIBUTES *security,
                   DWORD disposition, DWORD, HANDLE)
{
    // Inheritable only with a correct nLength and bInheritHandle set.
    const bool inheritable =
        security != nullptr && security->nLength == sizeof *security && security->bInheritHandle;
    platform_call &call = record(platform_call::OPEN_CONSOLE, access, "",
                                 inheritable && share == (FILE_SHARE_READ | FILE_SHARE_WRITE) &&
                                     disposition == OPEN_EXISTING);
    call.wide = wide_or_empty(name);
    // Any other name, or a setup where consoles do not open, fails with failure_error.
    if (!platform.console_opens || (call.wide != L"CONIN$" && call.wide != L"CONOUT$")) {
        fail_with(platform.failure_error);
        return INVALID_HANDLE_VALUE;
    }
    const std::string owner = program_console ? "program console" : "caller console";
    // Names such as "caller console input" or "program console"; opening the same one again reuses
    // its entry and resets its inheritability.
    HANDLE opened = handle(call.wide == L"CONIN$" ? owner + " input" : owner, true);
    known(opened)->inheritable = inheritable;
    // Before 6.2 the value handed back has its low bits set; known() still finds it and is_pseudo
    // treats it as a console handle.
    return console_handles_are_pseudo()
               ? reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(opened) | 3)
               : opened;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id)
{
    // The process id goes in `flags` and the access beside it; expected only without inheritance.
    record(platform_call::OPEN_PROCESS, process_id, "", !inherit).access = access;
    if (!platform.caller_opens) {
        // caller_open_error when the setup gives one, else failure_error.
        fail_with(platform.caller_open_error != 0 ? platform.caller_open_error
                                                  : platform.failure_error);
        return nullptr;
    }
    return handle("caller process");
}

// Either the same access, or the access asked for.
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE *target,
                     DWORD access, BOOL inherit, DWORD options)
{
    // The source value goes in `flags`; expected only from the caller's process into this one,
    // with the same access or an explicit nonzero one.
    platform_call &call =
        record(platform_call::DUPLICATE_HANDLE,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(source)), "",
               is(source_process, "caller process") && is(target_process, "this process") &&
                   (options == DUPLICATE_SAME_ACCESS || (options == 0 && access != 0)));
    call.inherit = inherit != FALSE;
    // Recorded access is 0 for DUPLICATE_SAME_ACCESS.
    call.access = options == DUPLICATE_SAME_ACCESS ? 0 : access;
    if (!platform.duplicate_succeeds) {
        fail_with(platform.failure_error);
        return FALSE;
    }
    *target =
        handle("caller handle " +
               std::to_string(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(source))));
    known(*target)->inheritable = inherit != FALSE;
    return TRUE;
}

// What a started program gets of the relay's handles: those named in a
// list, or else every inheritable one, where handles are inherited at all;
// and a console handle before Windows 8, which the console hands on itself.
std::vector<std::string> inherited_by_the_program(bool inherit_handles, bool listed,
                                                  const STARTUPINFOW &startup)
{
    std::vector<std::string> names;
    // Adds a name once, and only for an inheritable or console-marked handle.
    const auto take = [&names](HANDLE value) {
        const stand_in_handle *found = known(value);
        if (found != nullptr && std::find(names.begin(), names.end(), found->name) == names.end() &&
            (found->inheritable || is_pseudo(value)))
            names.push_back(found->name);
    };
    // With a list, only listed handles pass; other inheritable handles stay behind.
    if (inherit_handles && listed) {
        for (HANDLE value : listed_handles)
            take(value);
    } else if (inherit_handles) {
        // Without a list, every start handle not yet cleared, then every inheritable entry handed
        // out, with no check for repeats.
        for (UINT_PTR value : inheritable_at_start)
            if (value != 0)
                names.push_back("relay's own " + std::to_string(value));
        for (stand_in_handle &found : handles)
            if (found.inheritable)
                names.push_back(found.name);
    }
    // Console-marked standard handles are added even when handles are not inherited at all.
    for (HANDLE value : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (is_pseudo(value))
            take(value);
    return names;
}

BOOL CreateProcessW(const wchar_t *application, wchar_t *command, SECURITY_ATTRIBUTES *,
                    SECURITY_ATTRIBUTES *, BOOL inherit_handles, DWORD flags, void *environment,
                    const wchar_t *folder, STARTUPINFOW *startup, PROCESS_INFORMATION *information)
{
    const bool extended = (flags & EXTENDED_STARTUPINFO_PRESENT) != 0;
    // Expected only when cb matches STARTUPINFOEXW with the extended flag and STARTUPINFOW without
    // it.
    platform_call &call = record(
        platform_call::CREATE_PROCESS, flags, "",
        startup != nullptr && startup->cb == (extended ? sizeof(STARTUPINFOEXW) : sizeof *startup));
    call.wide = wide_or_empty(application);
    call.second = wide_or_empty(command);
    call.third = wide_or_empty(folder);
    call.inherit = inherit_handles != FALSE;
    call.environment_is_null = environment == nullptr;
    if (environment != nullptr) {
        const wchar_t *block = static_cast<const wchar_t *>(environment);
        size_t length = 0;
        // Scans to the double terminator and keeps both: L"A=1\0\0" stops at 3 and copies 5 units;
        // an empty block copies 2.
        while (block[length] != L'\0' || block[length + 1] != L'\0')
            ++length;
        call.environment.assign(block, length + 2);
    }
    call.uses_standard_handles = (startup->dwFlags & STARTF_USESTDHANDLES) != 0;
    call.has_list =
        extended && reinterpret_cast<STARTUPINFOEXW *>(startup)->lpAttributeList != nullptr;
    bool lists_a_console_handle = false;
    // Any console-marked value in the list sets lists_a_console_handle, checked before anything
    // can succeed.
    if (call.has_list) {
        for (HANDLE value : listed_handles) {
            const stand_in_handle *found = known(value);
            call.listed.push_back(found ? found->name : "(unknown)");
            lists_a_console_handle = lists_a_console_handle || is_pseudo(value);
        }
    }
    // Each standard handle is described as "(none)", "(unknown)", its name, or its name with "
    // (not inheritable)" when neither inheritable nor console-marked.
    for (auto [value, name] : {std::pair<HANDLE, std::string *>{startup->hStdInput, &call.input},
                               {startup->hStdOutput, &call.output},
                               {startup->hStdError, &call.error}}) {
        const stand_in_handle *found = known(value);
        *name = value == nullptr ? "(none)"
                : found == nullptr
                    ? "(unknown)"
                    : found->name +
                          (found->inheritable || is_pseudo(value) ? "" : " (not inheritable)");
    }
    call.inherited = inherited_by_the_program(call.inherit, call.has_list, *startup);
    // Only with extended startup information and a console value that was handed out here.
    call.pseudo_console = extended && known(listed_console) != nullptr;
    // The anchor is any application path ending in "\find.exe", compared with case.
    const bool anchor =
        call.wide.size() >= 9 && call.wide.substr(call.wide.size() - 9) == L"\\find.exe";
    // Windows 7 refuses a list that names a console handle.
    if (lists_a_console_handle) {
        fail_with(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Checked after the list rule, so a listed console handle fails with ERROR_INVALID_PARAMETER
    // whatever the setup says.
    if (anchor ? !platform.anchor_starts : !platform.create_process_succeeds) {
        fail_with(platform.failure_error);
        return FALSE;
    }
    information->hProcess = handle(anchor ? "anchor" : "program");
    information->hThread = handle(anchor ? "anchor thread" : "program thread");
    // The anchor gets ANCHOR_ID, the id AttachConsole looks for.
    information->dwProcessId = anchor ? ANCHOR_ID : 5555;
    return TRUE;
}

BOOL GetProcessTimes(HANDLE process, FILETIME *created, FILETIME *, FILETIME *, FILETIME *)
{
    // The caller's process gets caller_created, any other handle `created`, expected only for the
    // two known ones.
    const bool caller = is(process, "caller process");
    record(platform_call::PROCESS_TIMES, 0, caller ? "caller" : "this process",
           caller || is(process, "this process"));
    const unsigned long long time = caller ? platform.caller_created : platform.created;
    // The 64-bit time is split in halves: 0x0000000100000002 gives low 2 and high 1.
    created->dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFF);
    created->dwHighDateTime = static_cast<DWORD>(time >> 32);
    return TRUE;
}

// Values that are no handle of the relay's fail, unrecorded, as they do
// on Windows.
BOOL SetHandleInformation(HANDLE value, DWORD mask, DWORD flags)
{
    const UINT_PTR raw = reinterpret_cast<UINT_PTR>(value);
    stand_in_handle *found = known(value);
    bool started = false;
    // Every start handle with this raw value is cleared, so inherited_by_the_program no longer
    // names it.
    for (UINT_PTR &still : inheritable_at_start) {
        if (still == raw) {
            still = 0;
            started = true;
        }
    }
    // Returns FALSE without touching the last error.
    if (found == nullptr && !started)
        return FALSE;
    // Expected only when clearing the inherit flag and nothing else.
    record(platform_call::UNINHERIT, static_cast<unsigned long>(raw), "",
           mask == HANDLE_FLAG_INHERIT && flags == 0);
    if (found != nullptr)
        found->inheritable = false;
    return TRUE;
}

HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES *security, const wchar_t *name)
{
    // Expected only for an unnamed job with default security.
    record(platform_call::CREATE_JOB, 0, "", security == nullptr && name == nullptr);
    if (!platform.job_made) {
        fail_with(platform.failure_error);
        return nullptr;
    }
    return handle("job");
}

// The first call sets the limits, the second clears them again.
BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS what, void *information, DWORD size)
{
    const JOBOBJECT_EXTENDED_LIMIT_INFORMATION *limits =
        static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION *>(information);
    // LimitFlags go in `flags`; expected only for the job, the extended class and the exact size.
    record(platform_call::SET_JOB_LIMITS, limits->BasicLimitInformation.LimitFlags, "",
           is(job, "job") && what == JobObjectExtendedLimitInformation && size == sizeof *limits);
    // The pre-increment makes the first call 1: limits_set; calls 2 and on: limits_cleared.
    const bool succeeds = ++job_limits_set == 1 ? platform.limits_set : platform.limits_cleared;
    if (!succeeds)
        fail_with(platform.failure_error);
    return succeeds;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process)
{
    record(platform_call::JOIN_JOB, 0, "", is(job, "job") && is(process, "program"));
    // Fails with ERROR_ACCESS_DENIED, not failure_error.
    if (!platform.joins_the_job)
        fail_with(ERROR_ACCESS_DENIED);
    return platform.joins_the_job;
}

// Whether the job still holds a process: as many looks as `job_holds` says.
BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS what, void *information, DWORD size,
                               DWORD *returned)
{
    record(platform_call::LOOK_AT_JOB, 0, "",
           is(job, "job") && what == JobObjectBasicAccountingInformation &&
               size == sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION) && returned == nullptr);
    // job_holds counts down per look: 2 reports 1, 1, then 0 from then on.
    static_cast<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION *>(information)->ActiveProcesses =
        platform.job_holds-- > 0 ? 1 : 0;
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT status)
{
    // Always succeeds; the exit status goes in `flags`.
    record(platform_call::END_PROCESS, status, "", is(process, "program"));
    return TRUE;
}

DWORD ResumeThread(HANDLE thread)
{
    record(platform_call::RESUME, 0, "", is(thread, "program thread"));
    if (!platform.resumes) {
        fail_with(platform.failure_error);
        // (DWORD)-1 on failure; otherwise 1, as the previous suspend count.
        return static_cast<DWORD>(-1);
    }
    return 1;
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES *security, BOOL manual_reset, BOOL initially_set,
                    const wchar_t *name)
{
    // Expected only for an unnamed, manual-reset event that starts unset, with default security.
    record(platform_call::CREATE_EVENT, 0, "",
           security == nullptr && manual_reset && !initially_set && name == nullptr);
    // The same "status event" entry each time, which WaitForMultipleObjects and SetEvent
    // recognise.
    return handle("status event");
}

BOOL SetEvent(HANDLE event)
{
    const stand_in_handle *found = known(event);
    record(platform_call::SET_EVENT, 0, found ? found->name : "(unknown)", found != nullptr);
    return found != nullptr;
}

// Anything in `folder` named `stem` or `stem.*`, as "stem.*" finds it.
bool has_name_or_extension_of(const std::wstring &path, const std::wstring &folder,
                              const std::wstring &stem)
{
    // The path's folder must match `folder`; with stem "tool", "C:\bin\tool.exe" matches but
    // "C:\bin\toolkit.exe" does not, its character after the stem being 'k'.
    const size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos || !same_path(path.substr(0, cut), folder))
        return false;
    const std::wstring name = path.substr(cut + 1);
    return same_path(name, stem) || (name.size() > stem.size() && name[stem.size()] == L'.' &&
                                     same_path(name.substr(0, stem.size()), stem));
}

// Patterns of the one form quorvin uses, "[FOLDER\\]NAME.*", relative to the
// current folder without one.
HANDLE FindFirstFileW(const wchar_t *pattern, WIN32_FIND_DATAW *found)
{
    const std::wstring wanted = pattern;
    looked.push_back(wanted);
    const size_t cut = wanted.rfind(L'\\');
    const std::wstring folder =
        cut == std::wstring::npos ? platform.current_folder : wanted.substr(0, cut);
    const std::wstring name = cut == std::wstring::npos ? wanted : wanted.substr(cut + 1);
    // A pattern not ending ".*" fails without setting the last error, though it is still logged in
    // `looked`.
    if (name.size() < 2 || name.substr(name.size() - 2) != L".*")
        return INVALID_HANDLE_VALUE;
    const std::wstring stem = name.substr(0, name.size() - 2);
    // Files, then folders; the first match wins, and the find data is never filled.
    for (const std::vector<std::wstring> *entries : {&platform.files, &platform.folders})
        for (const std::wstring &entry : *entries)
            if (has_name_or_extension_of(entry, folder, stem) && found != nullptr) {
                ++open_searches;
                // Every search shares the one "search" entry; open_searches tells how many are
                // open.
                return handle("search");
            }
    last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}

BOOL FindClose(HANDLE search)
{
    // Only the "search" handle closes; anything else returns FALSE and leaves the count alone.
    if (!is(search, "search"))
        return FALSE;
    --open_searches;
    return TRUE;
}

// One process waited for, as a wait for the end of one; quorvin's event,
// as a look at whether the relay set it; the caller's process or watch, as
// a look at whether it has ended (before the program is resumed, or while
// others are on the program's console); two, the relay's wait for its
// caller (which may speak first) or the program.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *waited, BOOL all, DWORD milliseconds)
{
    // Checked in this order: the status event, then a lone caller handle, then any lone handle,
    // then two handles.
    if (count == 1 && is(waited[0], "status event")) {
        record(platform_call::WAIT_FOR_EVENT, milliseconds, "status event", !all);
        return platform.relay_sets_event ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    if (count == 1 && (is(waited[0], "caller process") || is(waited[0], "caller watch"))) {
        record(platform_call::LOOK_AT_CALLER, milliseconds, known(waited[0])->name, !all);
        // A zero timeout asks caller_ends_before_resuming, any other
        // caller_ends_while_others_stay.
        return (milliseconds == 0 ? platform.caller_ends_before_resuming
                                  : platform.caller_ends_while_others_stay)
                   ? WAIT_OBJECT_0
                   : WAIT_TIMEOUT;
    }
    if (count == 1) {
        // Returns wait_result as set up, with the last error from process_last_error.
        record(platform_call::WAIT_FOR_PROCESS, milliseconds, "", is_process(waited[0]) && !all);
        last_error = platform.process_last_error;
        return platform.wait_result;
    }
    record(platform_call::WAIT_FOR_EITHER, milliseconds, "",
           count == 2 && is(waited[1], "program") &&
               (is(waited[0], "caller process") || is(waited[0], "caller watch")) && !all);
    // The caller wins when it ends first or has words queued; the words are not used up here but
    // by hear_caller.
    return platform.caller_ends_first || !platform.caller_words.empty() ? WAIT_OBJECT_0
                                                                        : WAIT_OBJECT_0 + 1;
}

int _vsnprintf(char *out, size_t count, const char *format, va_list arguments)
{
    // Formats into a static 64 KiB buffer first; output longer than `count` copies `count` bytes
    // with no terminator and returns -1.
    static char whole[1 << 16];
    const int length = vsnprintf(whole, sizeof whole, format, arguments);
    if (length < 0 || static_cast<size_t>(length) > count) {
        memcpy(out, whole, count);
        return -1;
    }
    // The terminator is copied only if it fits: "hello" with count 5 copies five bytes and returns
    // 5.
    memcpy(out, whole, static_cast<size_t>(length) + (static_cast<size_t>(length) < count));
    return length;
}

DWORD GetFileType(HANDLE value)
{
    // Only standard input can be a disk file; every other value, unknown ones included, reads as a
    // pipe.
    return is(value, "standard input") && platform.input_is_a_disk_file ? FILE_TYPE_DISK
                                                                        : FILE_TYPE_PIPE;
}

// The pipes of /inline across accounts, at the interfaces that the entry
// point and the relay use (caller/pipes.h, relay/pipes.h, link/pipes.h):
// they are tried for real under Wine.
static const char *const PIPE_NAMES[PIPES] = {"pipe in",    "pipe out",    "pipe err",
                                              "pipe conin", "pipe conout", "pipe end"};

// Joins the id and secret in UTF-8 with a space, the text join_pipes records.
std::string id_and_secret(const wchar_t *id, const wchar_t *secret)
{
    return narrow_as_windows_does(CP_UTF8, id) + " " + narrow_as_windows_does(CP_UTF8, secret);
}

DWORD make_pipes(wchar_t id[PIPE_ID_CAPACITY], wchar_t secret[PIPE_ID_CAPACITY],
                 HANDLE pipes[PIPES])
{
    record(platform_call::MAKE_PIPES);
    // What the real one leaves there when it fails, which no line may name.
    wcscpy(id, L"0000000000000000000000000000000f");
    wcscpy(secret, L"ffffffffffffffffffffffffffffff00");
    // Fails after writing the failure values, so the caller finds those in its buffers.
    if (platform.pipes_error != 0)
        return platform.pipes_error;
    // On success a fixed id and secret, and handles named "caller's " plus PIPE_NAMES, which the
    // functions below check by name.
    wcscpy(id, L"00112233445566778899aabbccddeeff");
    wcscpy(secret, L"0123456789abcdef0123456789abcdef");
    for (int which = 0; which < PIPES; ++which)
        pipes[which] = handle(std::string("caller's ") + PIPE_NAMES[which]);
    return 0;
}

bool relay_joins(HANDLE pipes[PIPES], HANDLE relay)
{
    // Expected only for the shell's "process" and the caller's pipe end.
    record(platform_call::RELAY_JOINS, 0, "",
           is(relay, "process") && is(pipes[PIPE_END], "caller's pipe end"));
    return platform.relay_joins_pipes;
}

bool served_to(HANDLE pipes[PIPES], HANDLE relay, ULONG &client)
{
    record(platform_call::SERVED_TO, 0, "",
           is(relay, "process") && is(pipes[PIPE_INPUT], "caller's pipe in"));
    // The client id is written even when the result is false.
    client = 666;
    return platform.served_to_the_relay;
}

bool carry_streams(HANDLE pipes[PIPES], const relay_request &request, bool on_console)
{
    std::string kinds;
    // One letter per standard handle: 'c' console, 'f' file, '-' other, e.g. "cf-"; on_console
    // goes in `flags`.
    for (const standard_handle &handle : request.handles)
        kinds += handle.kind == STANDARD_CONSOLE ? 'c' : handle.kind == STANDARD_FILE ? 'f' : '-';
    record(platform_call::CARRY_STREAMS, on_console, kinds,
           is(pipes[PIPE_ERROR], "caller's pipe err"));
    return platform.streams_carried;
}

void stop_input()
{
    record(platform_call::STOP_INPUT);
}

void give_back_input(HANDLE end)
{
    record(platform_call::GIVE_BACK_INPUT, 0, "", is(end, "caller's pipe end"));
}

void wait_for_output()
{
    record(platform_call::WAIT_FOR_OUTPUT);
}

// The go-ahead (its flags, its console's code pages as `access`, its
// secret), and any other message, by its size; the status that the relay
// passes on.
bool send_message(HANDLE end, const void *bytes, DWORD count)
{
    platform_call &call =
        record(platform_call::SEND_MESSAGE, count, "", is(end, "caller's pipe end"));
    // A message the size of a go_ahead is read as one; any other records its size only.
    if (count == sizeof(go_ahead)) {
        const go_ahead &go = *static_cast<const go_ahead *>(bytes);
        call.flags = go.flags;
        // Packs input above output: code pages 1 and 2 record 0x00010002.
        call.access = go.input_code_page << 16 | go.output_code_page;
        // Exactly PIPE_ID_LENGTH units, so no terminator is needed.
        call.text = narrow_as_windows_does(CP_UTF8, std::wstring(go.secret, PIPE_ID_LENGTH));
        call.units = go.environment_units;
    }
    return platform.go_ahead_sent;
}

bool receive_message(HANDLE end, void *bytes, DWORD count)
{
    // The relay's: the environment block after the go-ahead.
    if (is(end, "pipe end")) {
        // The relay's own end is named "pipe end" by join_pipes; the caller's is "caller's pipe
        // end".
        record(platform_call::RECEIVE_MESSAGE, count, "relay");
        const std::wstring &block = platform.piped_environment;
        // The count must equal the block's size in bytes exactly.
        if (count != block.size() * sizeof(wchar_t)) {
            fail_with(109); // ERROR_BROKEN_PIPE: the caller sent less
            return false;
        }
        memcpy(bytes, block.data(), count);
        return true;
    }
    record(platform_call::RECEIVE_MESSAGE, count, "", is(end, "caller's pipe end"));
    // On the caller's side the status comes back only when passed and read as one DWORD; failure
    // sets no last error.
    if (!platform.status_passed || count != sizeof(DWORD))
        return false;
    *static_cast<DWORD *>(bytes) = static_cast<DWORD>(platform.piped_status);
    return true;
}

DWORD join_pipes(const relay_request &request, HANDLE pipes[PIPES], go_ahead &go)
{
    // The caller id goes in `flags`, the id and secret as text.
    record(platform_call::JOIN_PIPES, request.caller, id_and_secret(request.pipes, request.secret));
    if (platform.pipes_join_error != 0)
        return platform.pipes_join_error;
    go = platform.go;
    for (int which = 0; which < PIPES; ++which) {
        pipes[which] = handle(PIPE_NAMES[which]);
        // Only pipes at PIPE_ERROR's index or below are inheritable, which
        // inherited_by_the_program reflects.
        known(pipes[which])->inheritable = which <= PIPE_ERROR;
    }
    return 0;
}

HANDLE watch_caller(HANDLE end)
{
    record(platform_call::WATCH_CALLER, 0, "", is(end, "pipe end"));
    // Always succeeds with "caller watch", which WaitForMultipleObjects treats as the caller.
    return handle("caller watch");
}

bool hear_caller(HANDLE end, unsigned &word)
{
    record(platform_call::HEAR_CALLER, 0, "", is(end, "pipe end"));
    // Words are taken front first; none left gives false.
    if (platform.caller_words.empty())
        return false;
    word = platform.caller_words.front();
    platform.caller_words.erase(platform.caller_words.begin());
    return true;
}

void pass_status(HANDLE end, DWORD status, HANDLE input)
{
    // DWORD is 32 bits on Windows.
    record(platform_call::PASS_STATUS, static_cast<uint32_t>(status),
           (known(end) ? known(end)->name : "") + " " +
               (input == nullptr ? "-"
                : known(input)   ? known(input)->name
                                 : "?"));
}

// quorvin's console across accounts, at its interfaces (caller/console.h,
// relay/console.h):
// tried for real under Wine, in a terminal.
void describe_console(go_ahead &go)
{
    record(platform_call::DESCRIBE_CONSOLE);
    // The code pages come from the setup; the pseudo console flag and the 120 by 30 size only with
    // a nonzero output code page and has_pseudo_console, columns and rows being left alone
    // otherwise.
    go.input_code_page = platform.console_input_code_page;
    go.output_code_page = platform.console_output_code_page;
    if (go.output_code_page != 0 && platform.has_pseudo_console) {
        go.columns = 120;
        go.rows = 30;
        go.flags |= GO_PSEUDO_CONSOLE;
    }
}

bool share_console(HANDLE keys, HANDLE screen, HANDLE end)
{
    // Expected only for the caller's conin, conout and end pipes.
    record(platform_call::SHARE_CONSOLE, 0, "",
           is(keys, "caller's pipe conin") && is(screen, "caller's pipe conout") &&
               is(end, "caller's pipe end"));
    return platform.console_shared;
}

void start_typing()
{
    record(platform_call::START_TYPING);
}

void stop_typing()
{
    record(platform_call::STOP_TYPING);
}

void wait_for_screen()
{
    record(platform_call::WAIT_FOR_SCREEN);
}

void restore_console()
{
    record(platform_call::RESTORE_CONSOLE);
}

BOOL CreatePipe(HANDLE *read, HANDLE *write, SECURITY_ATTRIBUTES *security, DWORD)
{
    record(platform_call::CREATE_PIPE);
    *read = handle("anchor input");
    *write = handle("anchor input's other end");
    // Both ends are inheritable only when the security asks, with no nLength check, unlike
    // CreateFileW.
    known(*read)->inheritable = known(*write)->inheritable =
        security != nullptr && security->bInheritHandle;
    return TRUE;
}

UINT GetSystemDirectoryW(wchar_t *folder, UINT capacity)
{
    // A fixed system folder, by copy_out's rule.
    return static_cast<UINT>(copy_out(L"C:\\Windows\\system32", folder, capacity));
}

BOOL SetConsoleCP(UINT code_page)
{
    // Both code page setters record SET_CONSOLE_CP, told apart by "input" and "output".
    record(platform_call::SET_CONSOLE_CP, code_page, "input");
    return TRUE;
}

BOOL SetConsoleOutputCP(UINT code_page)
{
    record(platform_call::SET_CONSOLE_CP, code_page, "output");
    return TRUE;
}

BOOL GenerateConsoleCtrlEvent(DWORD event, DWORD group)
{
    // The event goes in `flags`; expected only for group 0.
    record(platform_call::GENERATE_CTRL_EVENT, event, "", group == 0);
    return TRUE;
}

// The relay and, as many looks as `others_on_console` says, another.
DWORD GetConsoleProcessList(DWORD *ids, DWORD count)
{
    // `ids` must hold two; others_on_console counts down per look: 1 gives two ids once, then one
    // from then on.
    record(platform_call::LOOK_FOR_OTHERS, 0, "", count >= 2);
    ids[0] = 4444;
    if (platform.others_on_console-- <= 0)
        return 1;
    ids[1] = 5556;
    return 2;
}

void SetLastError(DWORD error)
{
    last_error = error;
}

wchar_t *GetEnvironmentStringsW()
{
    // Static, so the pointer outlives the call; each call overwrites it, and an empty setup gives
    // null with ERROR_NOT_ENOUGH_MEMORY.
    static std::wstring block;
    block = platform.environment;
    if (block.empty())
        fail_with(ERROR_NOT_ENOUGH_MEMORY);
    return block.empty() ? nullptr : &block[0];
}

// The caller's mapping, its view a page at least, as Windows rounds it.
static std::vector<wchar_t> mapped;

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protection,
                          DWORD size_high, DWORD size_low, const wchar_t *name)
{
    // The size goes in `flags`; expected only for an unnamed read-write mapping backed by the
    // paging file, under 4 GiB.
    record(platform_call::MAKE_MAPPING, size_low, "",
           file == INVALID_HANDLE_VALUE && security == nullptr && protection == PAGE_READWRITE &&
               size_high == 0 && name == nullptr);
    if (!platform.mapping_made) {
        fail_with(platform.failure_error);
        return nullptr;
    }
    // size_low bytes as wide units, all zero and at least 2048 of them: 100 bytes still give 2048.
    mapped.assign(std::max<size_t>(size_low / sizeof(wchar_t), 2048), L'\0');
    return handle("environment mapping");
}

// The caller's own mapping, or the relay's copy of the handle to it, which
// finds what `mapped_environment` says there.
void *MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T size)
{
    // The caller maps its own "environment mapping"; any other handle is read as the relay's copy
    // and refills the one shared buffer from mapped_environment.
    const bool caller = is(mapping, "environment mapping");
    record(platform_call::MAP_VIEW, access, caller ? "caller" : "relay",
           offset_high == 0 && offset_low == 0 && size == 0 &&
               (caller || (known(mapping) != nullptr &&
                           known(mapping)->name.rfind("caller handle", 0) == 0)));
    if (!caller) {
        mapped.assign(std::max<size_t>(platform.mapped_environment.size(), 2048), L'\0');
        std::copy(platform.mapped_environment.begin(), platform.mapped_environment.end(),
                  mapped.begin());
    }
    return mapped.data();
}

BOOL UnmapViewOfFile(const void *view)
{
    // Records the whole buffer at unmap, so a test sees what was written into the view.
    platform_call &call = record(platform_call::UNMAP_VIEW, 0, "", view == mapped.data());
    call.environment.assign(mapped.begin(), mapped.end());
    return TRUE;
}

SIZE_T VirtualQuery(const void *address, MEMORY_BASIC_INFORMATION *region, SIZE_T size)
{
    // Only the current view with a correctly sized structure; the region size is the buffer's
    // units times sizeof(wchar_t).
    if (address != mapped.data() || size != sizeof *region)
        return 0;
    region->RegionSize = mapped.size() * sizeof(wchar_t);
    return sizeof *region;
}
