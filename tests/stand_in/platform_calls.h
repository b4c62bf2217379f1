// What the stand-in platform calls recorded, for the entry point's tests.
#ifndef QUORVIN_STAND_IN_PLATFORM_CALLS_H
#define QUORVIN_STAND_IN_PLATFORM_CALLS_H

#include <windows.h>

#include "link/relay_line.h" // go_ahead

#include <string>
#include <vector>

// A handle that the stand-ins hand out: what it stands for, and what was
// written to it, as bytes (WriteFile) or as Unicode text (WriteConsoleW).
struct stand_in_handle {
    std::string name;
    bool console = false;
    bool inheritable = false;
    std::string bytes;
    std::wstring text;
};

// The platform that the next run of the entry point meets.
struct stand_in_platform {
    DWORD version = 0x4A61000A; // Windows 10
    bool under_wine = false;    // ntdll has wine_get_version
    // Which of KERNEL32's later functions exist, and whether the first works.
    // The shell's and COM's functions are always there.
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
    // quorvin's standard handles: on a console each, or else files; standard
    // input may be missing.
    bool input_on_console = false, output_on_console = false, error_on_console = false;
    bool no_input = false;

    // ShellExecuteExW: whether it succeeds; if not, the value it leaves in
    // hInstApp and the last error; if so, whether it hands back a process.
    // The relay that it starts under /inline: whether it set quorvin's
    // event before it ended (a relay ended from outside has not).
    bool shell_succeeds = true;
    INT_PTR shell_result = 42;
    DWORD shell_last_error = 0;
    bool gives_process = true;
    bool relay_sets_event = true;
    // A started process (the shell's or the relay's): what waiting for it
    // returns, whether its exit status can be read, that status, and the
    // last error of a failure.
    DWORD wait_result = 0;
    bool exit_status_readable = true;
    DWORD exit_status = 0;
    DWORD process_last_error = 0;

    // Finding a program: where quorvin runs and who it is, PATH and
    // PATHEXT (empty: unset), whether Windows has the current folder
    // searched for a bare name (null: it cannot say, as XP cannot), and the
    // files and folders there are, by full path.
    std::wstring current_folder = L"C:\\work";
    std::wstring module_path = L"C:\\Tools\\quorvin.exe";
    std::wstring path_variable = L"C:\\Windows\\System32;C:\\Tools";
    std::wstring pathext_variable;
    bool has_need_current_folder = true;
    bool current_folder_needed = true;
    std::vector<std::wstring> files = {L"C:\\Windows\\System32\\cmd.exe", L"C:\\Tools\\quorvin.exe",
                                       L"C:\\work\\notes.txt"};
    std::vector<std::wstring> folders = {L"C:\\work", L"C:\\Windows\\System32"};
    DWORD process_id = 4321;
    // When the caller's process was created, as quorvin reads it of itself
    // and as the relay reads it of the process that its id names.
    unsigned long long created = 134097000001234567;
    unsigned long long caller_created = 134097000001234567;

    // The relay's side: which of its steps succeed, and the last error of
    // the one that fails.
    bool attach_succeeds = true;
    bool console_opens = true;
    bool caller_opens = true;
    DWORD caller_open_error = 0; // OpenProcess's error when not 0, else failure_error
    bool duplicate_succeeds = true;
    bool job_made = true, limits_set = true, limits_cleared = true;
    bool create_process_succeeds = true;
    bool anchor_starts = true; // find.exe, which holds a new console for the relay
    bool resumes = true;
    DWORD failure_error = 5;
    // Whether Windows has the list of handles to inherit (Vista on; the
    // relay uses it from major version 6 on), and the inheritable handles
    // that the relay was started with, by value. Before Windows 8 (version
    // 6.2) console handles are no kernel objects, their low bits set, and
    // CreateProcessW refuses a list that names one. Whether the program can
    // join the relay's job, and whether the caller ends before the program
    // does.
    bool has_handle_list = true;
    std::vector<UINT_PTR> started_with = {12, 16, 20};
    bool joins_the_job = true;
    bool caller_ends_first = false;
    // Whether the caller has ended by the time the relay would resume the
    // program, or while others are still on the program's pseudo console
    // once it has ended.
    bool caller_ends_before_resuming = false;
    bool caller_ends_while_others_stay = false;

    // /inline across accounts (link/pipes.h): the error that kept the
    // caller from making its pipes (0: made), whether the relay it started
    // joins them (else it reached the caller's process), and the status that
    // serving them ends with. Whether quorvin's standard output and error
    // are one object (CompareObjectHandles, where there is one), and
    // whether its standard input is a file on a disk. On the relay's side,
    // the error that keeps it from joining them (0: none), the go-ahead that
    // quorvin sends (the secret aside), the words of quorvin's console that
    // it hears before quorvin ends (when it is said to end first), the
    // error of making the program's pseudo console (relay/console.h), and
    // how many looks find other processes on it once the program has ended.
    DWORD pipes_error = 0;
    bool relay_joins_pipes = false;
    int piped_status = 0;
    // Serving them: whether every client is the relay, the console takes
    // the modes a pseudo console needs, the go-ahead goes through, the
    // streams are carried, and a status comes back.
    bool served_to_the_relay = true, console_shared = true, go_ahead_sent = true,
         streams_carried = true, status_passed = true;
    bool has_compare_object_handles = true;
    bool output_is_error = false;
    bool input_is_a_disk_file = false;
    DWORD pipes_join_error = 0;
    go_ahead go = {};
    std::vector<unsigned> caller_words;
    DWORD console_error = 0;
    int others_on_console = 0;
    // How many looks find the job still holding a process (the program's
    // child, not yet on its console) once the program has ended.
    int job_holds = 0;
    // /env: quorvin's environment block (empty: Windows gives none);
    // whether a file mapping can be made
    // for it; what the caller's mapping holds, as the relay finds it (the
    // rest of its page is zeros); and the block that comes through the end
    // pipe after the go-ahead.
    std::wstring environment = std::wstring(L"A=1\0=C:=C:\\w\0\0", 14);
    bool mapping_made = true;
    std::wstring mapped_environment;
    std::wstring piped_environment;
    // quorvin's console, as caller/console.h
    // finds it: its code pages, and whether Windows has pseudo consoles.
    unsigned console_input_code_page = 0, console_output_code_page = 0;
    bool has_pseudo_console = false;
};

struct platform_call {
    enum kind {
        LOAD_LIBRARY,
        SET_DEFAULT_DLL_DIRECTORIES,
        SET_DLL_DIRECTORY,
        GET_VERSION,
        CONVERT_TO_CODE_PAGE,
        INITIALIZE_COM,
        SHELL_EXECUTE_EX,
        UNINITIALIZE_COM,
        WAIT_FOR_PROCESS,
        GET_EXIT_STATUS,
        CLOSE_HANDLE,
        SET_CONTROL_HANDLER,
        FREE_CONSOLE,
        ATTACH_CONSOLE,
        OPEN_CONSOLE,
        OPEN_PROCESS,
        DUPLICATE_HANDLE,
        CREATE_PROCESS,
        PROCESS_TIMES,
        UNINHERIT,
        CREATE_JOB,
        SET_JOB_LIMITS,
        JOIN_JOB,
        RESUME,
        WAIT_FOR_EITHER,
        END_PROCESS,
        CREATE_EVENT,
        SET_EVENT,
        WAIT_FOR_EVENT,
        LOOK_AT_CALLER,
        MAKE_PIPES,
        RELAY_JOINS,
        SERVED_TO,
        SHARE_CONSOLE,
        SEND_MESSAGE,
        START_TYPING,
        CARRY_STREAMS,
        RECEIVE_MESSAGE,
        STOP_TYPING,
        STOP_INPUT,
        GIVE_BACK_INPUT,
        WAIT_FOR_OUTPUT,
        WAIT_FOR_SCREEN,
        RESTORE_CONSOLE,
        JOIN_PIPES,
        WATCH_CALLER,
        HEAR_CALLER,
        PASS_STATUS,
        DESCRIBE_CONSOLE,
        CREATE_PIPE,
        CREATE_PSEUDO_CONSOLE,
        RESIZE_PSEUDO_CONSOLE,
        CLOSE_PSEUDO_CONSOLE,
        SET_CONSOLE_CP,
        GENERATE_CTRL_EVENT,
        LOOK_FOR_OTHERS,
        LOOK_AT_JOB,
        MAKE_MAPPING,
        MAP_VIEW,
        UNMAP_VIEW
    } what;
    // The flags of SET_DEFAULT_DLL_DIRECTORIES, CONVERT_TO_CODE_PAGE and
    // INITIALIZE_COM; the mask of SHELL_EXECUTE_EX; the time-out of
    // WAIT_FOR_PROCESS and WAIT_FOR_EVENT; the process id of ATTACH_CONSOLE
    // and OPEN_PROCESS, and the caller's id of JOIN_PIPES; the handle value
    // of DUPLICATE_HANDLE and UNINHERIT; PASS_STATUS's status;
    // CREATE_PROCESS's flags; SET_JOB_LIMITS's limit flags; the go-ahead's
    // flags of SEND_MESSAGE (a go-ahead; else its size); CARRY_STREAMS'
    // on_console, RECEIVE_MESSAGE's size; CREATE_PSEUDO_CONSOLE's flags,
    // RESIZE_PSEUDO_CONSOLE's size (columns | rows << 16), SET_CONSOLE_CP's
    // code page and GENERATE_CTRL_EVENT's event.
    unsigned long flags = 0;
    // OPEN_PROCESS's and DUPLICATE_HANDLE's access rights; the go-ahead's
    // console code pages, input << 16 | output, of SEND_MESSAGE; MAP_VIEW's.
    unsigned long access = 0;
    // JOIN_PIPES's id and secret, a blank between; SEND_MESSAGE's secret
    // of a go-ahead; CARRY_STREAMS' kinds of standard handle ("c", "f", "-");
    // PASS_STATUS's pipe and the input pipe it counts, "-" for none;
    // SET_DLL_DIRECTORY's path; CONVERT_TO_CODE_PAGE's text, narrowed;
    // LOAD_LIBRARY's name; the handle's name for CLOSE_HANDLE, SET_EVENT
    // and WAIT_FOR_EVENT; CREATE_PSEUDO_CONSOLE's size, "COLUMNSxROWS";
    // SET_CONSOLE_CP's "input" or "output".
    std::string text;
    // Shell calls only, their strings in UTF-8. Null pointers are kept apart
    // from empty strings.
    bool owner_is_null = false, verb_is_null = false, file_is_null = false,
         parameters_is_null = false, directory_is_null = false;
    std::string verb, file, parameters, directory;
    int show = 0;
    // SHELL_EXECUTE_EX: whether the size and the fields that quorvin does
    // not set were as a zeroed request has them. The process calls: whether
    // they were given the process that was handed back. OPEN_CONSOLE and
    // DUPLICATE_HANDLE: whether the handle was made inheritable.
    // SET_CONTROL_HANDLER: whether a handler was given (not a null one); its
    // `flags` say whether it was added (1) or removed (0).
    bool as_expected = true;
    // OPEN_CONSOLE's name; CREATE_PROCESS's application, command line and
    // folder.
    std::wstring wide, second, third;
    // CREATE_PROCESS: handles inherited, no environment of the relay's own,
    // standard handles given, and which ones; the handles in the list of
    // those to inherit, if one was given; and, by what Windows does with
    // all of it, the handles that the program gets, by name, in the order
    // they were made ("relay's own N" for one it was started with).
    // DUPLICATE_HANDLE: whether the copy is inheritable.
    bool inherit = false, environment_is_null = false, uses_standard_handles = false;
    std::string input, output, error;
    std::vector<std::string> listed, inherited;
    bool has_list = false;
    // CREATE_PROCESS: whether a pseudo console was named to start on, and
    // the environment block it was given, to its end. MAKE_MAPPING: what
    // was written into the mapping, once its view is let go.
    bool pseudo_console = false;
    std::wstring environment;
    // SEND_MESSAGE of a go-ahead: the environment's units it names.
    unsigned long units = 0;
};

// Forgets earlier calls and handles and sets up the platform for the next run.
void reset_platform_calls(const stand_in_platform &platform);
const std::vector<platform_call> &recorded_platform_calls();

// The handles of the last run: quorvin's own three, and those the relay
// took of the caller's (named "caller console" for the console, "caller
// handle N" for a duplicated one).
const stand_in_handle *handle_named(const std::string &name);
// The paths whose attributes were asked for, and the patterns looked for
// (FindFirstFileW), in order; and how many of the searches that found
// something were not closed again.
const std::vector<std::wstring> &looked_at();
int searches_left_open();
// How often quorvin asked for its own path (GetModuleFileNameW).
int own_path_asked();
// The control handler quorvin installed last, or null.
PHANDLER_ROUTINE installed_control_handler();

// The narrow text that Windows makes of UTF-16 text in the stand-in code
// page: 1252 keeps U+0000 to U+00FF, puts a look-alike where one is known
// (a full-width quote becomes '"', an ideographic or en blank ' ', a division
// slash '/', a full-width backslash '\') and '?' elsewhere; 65001 is UTF-8,
// with U+FFFD for a lone surrogate.
std::string narrow_as_windows_does(UINT code_page, const std::wstring &text);
// And the way back, as MultiByteToWideChar makes it.
std::wstring widen_as_windows_does(UINT code_page, const std::string &text);

#endif
