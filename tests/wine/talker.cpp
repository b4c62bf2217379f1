// Test program for quorvin's /inline: it does what its arguments say, in
// order, with its standard handles and its folder.
//
// usage: talker [out TEXT | err TEXT | copy | folder | self | handles | flood | sleep MS |
//                spawn ARGUMENTS | leave ARGUMENTS | end-parent STATUS | exit STATUS] ...
// - out, err: TEXT and a line feed to standard output or error, in UTF-8, or
//   as Unicode where the handle is a console;
// - copy: standard input to standard output, byte for byte, to its end, 4 KB
//   at a time; copy64 the same, 64 KB at a time;
// - folder, self: the current folder, or talker's own path, as a line on
//   standard output;
// - handles: each inheritable handle that is not one of its standard three,
//   as "inherited VALUE" lines on standard output, then "handles checked";
// - flood: writes lines to standard output without end, until it is ended
//   or the writing fails;
// - sleep: waits MS milliseconds;
// - spawn: starts another talker with ARGUMENTS (one argument, split again
//   by that talker) and its own standard handles, and goes on without
//   waiting; leave does the same with CREATE_BREAKAWAY_FROM_JOB, and says
//   "left the job" or "could not leave the job: error N" on standard output;
// - end-parent: ends the process that started it with STATUS, as a task
//   manager would;
// - key: on a console, empties its input, sets it to give keys one at a
//   time, says "press a key", reads one, sets the mode back, and says
//   "key K", or "key refused: STEP error N";
// - keys N: reads N keys from CONIN$ with the console's processing off, as
//   a raw reader does, and says "key VK CHAR MODIFIERS" (hex) for each key
//   down but Shift, Ctrl and Alt alone;
// - line: reads a line from CONIN$ as the console edits it, and says "line
//   TEXT";
// - hidden: says "password: " on CONOUT$, reads a line from CONIN$ with the
//   console's echo off, sets the mode back, and says "secret TEXT";
// - colour: "red" in bright red on standard output (a console) by
//   SetConsoleTextAttribute, the colour set back, and a line feed;
// - width: "width N", the columns of CONOUT$'s window;
// - bytes: "caf\xc3\xa9 \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac" and a line feed as bytes
//   (UTF-8) to standard output, which a console shows in its code page;
// - ctrl-c MS: waits MS milliseconds for a Ctrl+C, and says "ctrl-c handled"
//   or "no ctrl-c"; once its handler is set, it sets the event named
//   "talker.ctrl-c";
// - type-ctrl-c: waits (up to 30 s) for the event "talker.ctrl-c", then puts
//   Ctrl+C into its console's input as a typed key, which a console that
//   does not process Ctrl+C gives to its reader as one;
// - title TEXT: sets the console's title; show-title: "title TEXT", the
//   console's title;
// - environment: its environment block, its variables each ended by a NUL
//   and one more NUL, as UTF-16 to standard output;
// - terminal-modes: turns on, as bytes to standard output, the alternate
//   screen, mouse reporting (SGR), cursor keys and keypad in their
//   application modes, and bracketed paste, and says "alternate screen";
// - modes, code-pages: "modes IN OUT", "code pages IN OUT" of its console;
// - alternate N: "out I" and a line feed to standard output, then "err I"
//   and a line feed to standard error, for I from 0 to N - 1, as bytes;
// - take N: reads N bytes of standard input (fewer where it ends first)
//   and says "took N"; count: reads it to its end and says "count N";
// - pipe-state: sets its standard input, a pipe, to byte reading and
//   waiting, and says "pipe state set" or "pipe state refused: error N";
// - types: the file types of its standard input, output and error, as
//   "types IN OUT ERR" (1 a file, 2 a console, 3 a pipe, 0 none);
// - pipe-security: the DACL of the pipe that is its standard output, in
//   the security descriptor language, as "dacl SDDL";
// - intrude: opens the pipe beside its standard output whose name ends in
//   ".in" instead, as a process that is not the relay would, and says
//   "intruder refused: error N" or "intruder got in";
// - exit: ends with STATUS, any 32-bit value (3221225477 stands for a crash).
// Without exit it ends with 0.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <initializer_list>

// msvcrt.dll's splitting of the Unicode command line, which mingw-w64's
// headers do not declare; the last argument carries the new-mode setting.
struct msvcrt_startup_info {
    int new_mode;
};
extern "C" int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment,
                                      int expand_wildcards, msvcrt_startup_info *info);

static void write_line(DWORD which, const wchar_t *text)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD written = 0, mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text, static_cast<DWORD>(wcslen(text)), &written, nullptr);
        WriteConsoleW(handle, L"\n", 1, &written, nullptr);
        return;
    }
    static char bytes[65536];
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes - 1, nullptr, nullptr);
    if (length <= 0)
        return;
    bytes[length - 1] = '\n';
    WriteFile(handle, bytes, static_cast<DWORD>(length), &written, nullptr);
}

// Starts talker.exe again with `arguments`, handing on the standard handles.
static bool spawn(const wchar_t *arguments, DWORD flags)
{
    static wchar_t self[MAX_PATH], command[32768];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    swprintf(command, 32768, L"talker.exe %ls", arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(self, command, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The id of the process that started this one.
static DWORD parent_id()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId())
            parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

static volatile LONG ctrl_c_seen;

static BOOL WINAPI note_ctrl_c(DWORD event)
{
    if (event != CTRL_C_EVENT)
        return FALSE;
    ctrl_c_seen = 1;
    return TRUE;
}

static HANDLE open_console(const wchar_t *name)
{
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Ctrl+C pressed and let go, as the console records a typed key.
static void type_ctrl_c(HANDLE input)
{
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = 'C';
        keys[i].Event.KeyEvent.wVirtualScanCode = 0x2e;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = 3;
        keys[i].Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    }
    DWORD written = 0;
    WriteConsoleInputW(input, keys, 2, &written);
}

// A line read from CONIN$, as the console edits it, without its line end.
static const wchar_t *read_console_line(HANDLE input)
{
    static wchar_t line[1024];
    DWORD read = 0;
    if (!ReadConsoleW(input, line, 1023, &read, nullptr))
        read = 0;
    while (read > 0 && (line[read - 1] == L'\n' || line[read - 1] == L'\r'))
        --read;
    line[read] = L'\0';
    return line;
}

int main()
{
    int argc = 0;
    wchar_t **argv = nullptr, **environment = nullptr;
    msvcrt_startup_info info = {0};
    if (__wgetmainargs(&argc, &argv, &environment, 0, &info) < 0)
        return 2;
    for (int i = 1; i < argc; ++i) {
        const wchar_t *what = argv[i];
        const wchar_t *value = i + 1 < argc ? argv[i + 1] : L"";
        static wchar_t text[32768];
        if (wcscmp(what, L"out") == 0 || wcscmp(what, L"err") == 0) {
            write_line(what[0] == L'o' ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, value);
            ++i;
        } else if (wcscmp(what, L"copy") == 0 || wcscmp(what, L"copy64") == 0) {
            static char bytes[65536];
            const DWORD size = what[4] == L'6' ? sizeof bytes : 4096;
            DWORD read = 0, written = 0;
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes, size, &read, nullptr) &&
                   read > 0)
                WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, read, &written, nullptr);
        } else if (wcscmp(what, L"folder") == 0) {
            GetCurrentDirectoryW(32768, text);
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"self") == 0) {
            GetModuleFileNameW(nullptr, text, 32768);
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"handles") == 0) {
            // Handle values are multiples of four; a process that inherited
            // nothing else has few, so the first 64K values cover them.
            for (UINT_PTR at = 4; at < 0x10000; at += 4) {
                const HANDLE handle = reinterpret_cast<HANDLE>(at);
                DWORD flags = 0;
                if (!GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0 ||
                    handle == GetStdHandle(STD_INPUT_HANDLE) ||
                    handle == GetStdHandle(STD_OUTPUT_HANDLE) ||
                    handle == GetStdHandle(STD_ERROR_HANDLE))
                    continue;
                swprintf(text, 32768, L"inherited %lu %lu", static_cast<unsigned long>(at),
                         GetFileType(handle));
                write_line(STD_OUTPUT_HANDLE, text);
            }
            write_line(STD_OUTPUT_HANDLE, L"handles checked");
        } else if (wcscmp(what, L"flood") == 0) {
            static char line[4096];
            memset(line, 'x', sizeof line - 1);
            line[sizeof line - 1] = '\n';
            DWORD written = 0;
            while (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line, &written, nullptr))
                Sleep(1);
        } else if (wcscmp(what, L"spawn") == 0) {
            if (!spawn(value, 0))
                return 2;
            ++i;
        } else if (wcscmp(what, L"leave") == 0) {
            if (spawn(value, CREATE_BREAKAWAY_FROM_JOB)) {
                write_line(STD_OUTPUT_HANDLE, L"left the job");
            } else {
                swprintf(text, 32768, L"could not leave the job: error %lu", GetLastError());
                write_line(STD_OUTPUT_HANDLE, text);
            }
            ++i;
        } else if (wcscmp(what, L"end-parent") == 0) {
            const HANDLE parent = OpenProcess(PROCESS_TERMINATE, FALSE, parent_id());
            if (parent == nullptr ||
                !TerminateProcess(parent, static_cast<UINT>(wcstoul(value, nullptr, 10))))
                return 2;
            ++i;
        } else if (wcscmp(what, L"key") == 0) {
            // What a program that asks for one key does, as choice and pause
            // do: each step needs the input handle for writing as well.
            const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
            DWORD mode = 0, read = 0;
            wchar_t key[2] = {};
            const wchar_t *step = L"mode";
            if (GetConsoleMode(input, &mode) && (step = L"flush", FlushConsoleInputBuffer(input)) &&
                (step = L"set", SetConsoleMode(input, ENABLE_PROCESSED_INPUT)) &&
                (write_line(STD_OUTPUT_HANDLE, L"press a key"), step = L"read",
                 ReadConsoleW(input, key, 1, &read, nullptr)) &&
                (step = L"restore", SetConsoleMode(input, mode)))
                swprintf(text, 32768, L"key %ls", key);
            else
                swprintf(text, 32768, L"key refused: %ls error %lu", step, GetLastError());
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"keys") == 0 && i + 1 < argc) {
            // Key records as a program that reads its console raw gets them
            // (an editor, a REPL): each key pressed, but Shift, Ctrl and Alt
            // alone, as its virtual key, its character and which of Shift,
            // Ctrl and Alt were held, all in hex.
            const HANDLE input = open_console(L"CONIN$");
            DWORD mode = 0, read = 0;
            GetConsoleMode(input, &mode);
            FlushConsoleInputBuffer(input);
            SetConsoleMode(input, 0);
            write_line(STD_OUTPUT_HANDLE, L"press keys");
            for (long wanted = wcstol(argv[++i], nullptr, 10); wanted > 0;) {
                INPUT_RECORD record;
                if (!ReadConsoleInputW(input, &record, 1, &read))
                    break;
                const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
                if (record.EventType != KEY_EVENT || !key.bKeyDown ||
                    (key.wVirtualKeyCode >= VK_SHIFT && key.wVirtualKeyCode <= VK_MENU))
                    continue;
                swprintf(text, 32768, L"key %x %x %x", key.wVirtualKeyCode, key.uChar.UnicodeChar,
                         key.dwControlKeyState & 0x1F);
                write_line(STD_OUTPUT_HANDLE, text);
                --wanted;
            }
            SetConsoleMode(input, mode);
        } else if (wcscmp(what, L"line") == 0) {
            swprintf(text, 32768, L"line %ls", read_console_line(open_console(L"CONIN$")));
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"hidden") == 0) {
            const HANDLE input = open_console(L"CONIN$"), output = open_console(L"CONOUT$");
            DWORD mode = 0, written = 0;
            WriteConsoleW(output, L"password: ", 10, &written, nullptr);
            GetConsoleMode(input, &mode);
            SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
            swprintf(text, 32768, L"secret %ls", read_console_line(input));
            SetConsoleMode(input, mode);
            WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"colour") == 0) {
            const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
            CONSOLE_SCREEN_BUFFER_INFO screen = {};
            DWORD written = 0;
            GetConsoleScreenBufferInfo(output, &screen);
            SetConsoleTextAttribute(output, FOREGROUND_RED | FOREGROUND_INTENSITY);
            WriteConsoleW(output, L"red", 3, &written, nullptr);
            SetConsoleTextAttribute(output, screen.wAttributes);
            WriteConsoleW(output, L"\n", 1, &written, nullptr);
        } else if (wcscmp(what, L"width") == 0) {
            CONSOLE_SCREEN_BUFFER_INFO screen = {};
            GetConsoleScreenBufferInfo(open_console(L"CONOUT$"), &screen);
            swprintf(text, 32768, L"width %d", screen.srWindow.Right - screen.srWindow.Left + 1);
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"bytes") == 0) {
            static const char BYTES[] = "caf\xc3\xa9 \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), BYTES, sizeof BYTES - 1, &written, nullptr);
        } else if (wcscmp(what, L"ctrl-c") == 0) {
            SetConsoleCtrlHandler(note_ctrl_c, TRUE);
            SetEvent(CreateEventW(nullptr, TRUE, FALSE, L"talker.ctrl-c"));
            const DWORD until = GetTickCount() + static_cast<DWORD>(wcstoul(value, nullptr, 10));
            while (!ctrl_c_seen && static_cast<LONG>(until - GetTickCount()) > 0)
                Sleep(10);
            write_line(STD_OUTPUT_HANDLE, ctrl_c_seen ? L"ctrl-c handled" : L"no ctrl-c");
            ++i;
        } else if (wcscmp(what, L"type-ctrl-c") == 0) {
            WaitForSingleObject(CreateEventW(nullptr, TRUE, FALSE, L"talker.ctrl-c"), 30000);
            type_ctrl_c(open_console(L"CONIN$"));
        } else if (wcscmp(what, L"title") == 0) {
            SetConsoleTitleW(value);
            ++i;
        } else if (wcscmp(what, L"osc-title") == 0) {
            char sequence[1100];
            DWORD written = 0;
            const int length = snprintf(sequence, sizeof sequence, "\x1b]0;%ls\x07", value);
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), sequence, static_cast<DWORD>(length),
                      &written, nullptr);
            ++i;
        } else if (wcscmp(what, L"environment") == 0) {
            const wchar_t *const block = GetEnvironmentStringsW();
            size_t length = 0;
            while (block[length] != L'\0' || (length > 0 && block[length - 1] != L'\0'))
                ++length;
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), block,
                      static_cast<DWORD>((length + 1) * sizeof *block), &written, nullptr);
        } else if (wcscmp(what, L"terminal-modes") == 0) {
            static const char MODES[] =
                "\x1b[?1049h\x1b[?1000h\x1b[?1006h\x1b[?1h\x1b=\x1b[?2004halternate screen\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), MODES, sizeof MODES - 1, &written, nullptr);
        } else if (wcscmp(what, L"show-title") == 0) {
            wchar_t title[1024] = L"";
            GetConsoleTitleW(title, 1024);
            swprintf(text, 32768, L"title %ls", title);
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"modes") == 0) {
            DWORD input = 0, output = 0;
            GetConsoleMode(open_console(L"CONIN$"), &input);
            GetConsoleMode(open_console(L"CONOUT$"), &output);
            swprintf(text, 32768, L"modes %lx %lx", input, output);
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"code-pages") == 0) {
            swprintf(text, 32768, L"code pages %u %u", GetConsoleCP(), GetConsoleOutputCP());
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"alternate") == 0) {
            const unsigned long rounds = wcstoul(value, nullptr, 10);
            for (unsigned long round = 0; round < rounds; ++round) {
                char line[32];
                DWORD written = 0;
                for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
                    const int length = snprintf(line, sizeof line, "%s %lu\n",
                                                which == STD_OUTPUT_HANDLE ? "out" : "err", round);
                    WriteFile(GetStdHandle(which), line, static_cast<DWORD>(length), &written,
                              nullptr);
                }
            }
            ++i;
        } else if (wcscmp(what, L"take") == 0 || wcscmp(what, L"count") == 0) {
            static char bytes[65536];
            const bool all = what[0] == L'c';
            unsigned long wanted = all ? 0xFFFFFFFF : wcstoul(value, nullptr, 10), taken = 0;
            DWORD read = 0;
            while (taken < wanted &&
                   ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes,
                            static_cast<DWORD>(wanted - taken < sizeof bytes ? wanted - taken
                                                                             : sizeof bytes),
                            &read, nullptr) &&
                   read > 0)
                taken += read;
            swprintf(text, 32768, L"%ls %lu", all ? L"count" : L"took", taken);
            write_line(STD_OUTPUT_HANDLE, text);
            i += all ? 0 : 1;
        } else if (wcscmp(what, L"pipe-state") == 0) {
            DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
            if (SetNamedPipeHandleState(GetStdHandle(STD_INPUT_HANDLE), &mode, nullptr, nullptr))
                swprintf(text, 32768, L"pipe state set");
            else
                swprintf(text, 32768, L"pipe state refused: error %lu", GetLastError());
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"types") == 0) {
            swprintf(text, 32768, L"types %lu %lu %lu", GetFileType(GetStdHandle(STD_INPUT_HANDLE)),
                     GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)),
                     GetFileType(GetStdHandle(STD_ERROR_HANDLE)));
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"pipe-security") == 0) {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            wchar_t *sddl = nullptr;
            const DWORD error = GetSecurityInfo(GetStdHandle(STD_OUTPUT_HANDLE), SE_KERNEL_OBJECT,
                                                DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                                nullptr, nullptr, &descriptor);
            if (error != ERROR_SUCCESS ||
                !ConvertSecurityDescriptorToStringSecurityDescriptorW(
                    descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr))
                swprintf(text, 32768, L"dacl unreadable: error %lu",
                         error != ERROR_SUCCESS ? error : GetLastError());
            else
                swprintf(text, 32768, L"dacl %ls", sddl);
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"intrude") == 0) {
            static char information[4096];
            FILE_NAME_INFO *const named = reinterpret_cast<FILE_NAME_INFO *>(information);
            wchar_t *suffix = nullptr;
            if (GetFileInformationByHandleEx(GetStdHandle(STD_OUTPUT_HANDLE), FileNameInfo, named,
                                             sizeof information - sizeof(wchar_t))) {
                named->FileName[named->FileNameLength / sizeof(wchar_t)] = L'\0';
                suffix = wcsrchr(named->FileName, L'.');
            }
            if (suffix == nullptr || wcscmp(suffix, L".out") != 0) {
                swprintf(text, 32768, L"intruder found no pipe: error %lu", GetLastError());
            } else {
                wcscpy(suffix, L".in");
                static wchar_t name[MAX_PATH];
                swprintf(name, MAX_PATH, L"\\\\.\\pipe%ls", named->FileName);
                const HANDLE pipe =
                    CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                if (pipe == INVALID_HANDLE_VALUE)
                    swprintf(text, 32768, L"intruder refused: error %lu", GetLastError());
                else
                    swprintf(text, 32768, L"intruder got in");
            }
            write_line(STD_OUTPUT_HANDLE, text);
        } else if (wcscmp(what, L"sleep") == 0) {
            Sleep(static_cast<DWORD>(wcstoul(value, nullptr, 10)));
            ++i;
        } else if (wcscmp(what, L"exit") == 0) {
            // ExitProcess rather than a return, which the runtime could change
            // on the way.
            ExitProcess(static_cast<UINT>(wcstoul(value, nullptr, 10)));
        } else {
            return 2;
        }
    }
    return 0;
}
