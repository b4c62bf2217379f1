// Stand-in for the platform header on the host, declaring only what the
// entry point and the relay use. The definitions in platform_calls.cpp
// record each call.
#ifndef QUORVIN_STAND_IN_WINDOWS_H
#define QUORVIN_STAND_IN_WINDOWS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define WINAPI

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef unsigned long ULONG;
typedef void *HANDLE;
typedef struct stand_in_window *HWND;
typedef struct stand_in_instance *HINSTANCE;
typedef struct stand_in_module *HMODULE;
typedef struct stand_in_key *HKEY;
typedef long long INT_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef struct stand_in_attribute_list *LPPROC_THREAD_ATTRIBUTE_LIST;
// A generic function pointer, as GetProcAddress hands back; the caller casts it to the function's
// real signature before calling it.
typedef long long(WINAPI *FARPROC)();
typedef BOOL(WINAPI *PHANDLER_ROUTINE)(DWORD event);
// SUCCEEDED and FAILED test only the sign, so a value with its top bit set, such as 0x80004005,
// counts as a failure.
typedef int32_t HRESULT; // LONG, 32 bits on Windows
typedef short SHORT;
#define SUCCEEDED(result) ((result) >= 0)
#define FAILED(result) ((result) < 0)
// Puts a Win32 error under the Win32 facility with the failure bit set: ERROR_ACCESS_DENIED (5)
// becomes 0x80070005, which is negative as an int32_t, so FAILED holds.
#define HRESULT_FROM_WIN32(error) (static_cast<HRESULT>(static_cast<uint32_t>(error) | 0x80070000u))

enum { FALSE = 0, TRUE = 1 };
enum { SW_HIDE = 0, SW_SHOWNORMAL = 1 };
// Code page 0 has the conversion calls use the process's ANSI code page, the one GetACP names;
// WC_NO_BEST_FIT_CHARS keeps them from putting look-alikes in place of characters the page lacks.
enum { CP_ACP = 0, CP_UTF8 = 65001, WC_ERR_INVALID_CHARS = 0x80, WC_NO_BEST_FIT_CHARS = 0x400 };
enum { LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800 };
enum {
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_BAD_FORMAT = 11,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_DIRECTORY = 267,
    ERROR_PROC_NOT_FOUND = 127,
    ERROR_INVALID_DATA = 13,
    ERROR_GEN_FAILURE = 31,
    ERROR_CANCELLED = 1223
};
enum { MAX_PATH = 260 };
// All bits set: a wait with this time-out ends only when an object is signalled.
const DWORD INFINITE = 0xFFFFFFFF;
const DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
enum { FILE_ATTRIBUTE_DIRECTORY = 0x10, FILE_ATTRIBUTE_NORMAL = 0x80 };
// WaitForMultipleObjects returns WAIT_OBJECT_0 plus the index of the signalled handle, so the
// second of two gives 1; WAIT_TIMEOUT means none was signalled in time.
const DWORD WAIT_OBJECT_0 = 0, WAIT_TIMEOUT = 258;
// -10, -11 and -12 wrap to 0xFFFFFFF6, 0xFFFFFFF5 and 0xFFFFFFF4 as a DWORD, the values
// GetStdHandle and SetStdHandle take.
const DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
const DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
const DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
// All bits set, unlike null: CreateFileW and FindFirstFileW fail with this value, while
// OpenProcess and CreateEventW fail with null.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
enum { CTRL_C_EVENT = 0, CTRL_BREAK_EVENT = 1, CTRL_CLOSE_EVENT = 2 };
const DWORD GENERIC_READ = 0x80000000, GENERIC_WRITE = 0x40000000;
const DWORD FILE_GENERIC_READ = 0x120089, FILE_GENERIC_WRITE = 0x120116, FILE_APPEND_DATA = 4,
            FILE_READ_ATTRIBUTES = 0x80, FILE_WRITE_ATTRIBUTES = 0x100;
enum { FILE_SHARE_READ = 1, FILE_SHARE_WRITE = 2, OPEN_EXISTING = 3 };
enum {
    PROCESS_DUP_HANDLE = 0x40,
    PROCESS_QUERY_INFORMATION = 0x400,
    PROCESS_QUERY_LIMITED_INFORMATION = 0x1000,
    SYNCHRONIZE = 0x100000
};
// With DUPLICATE_SAME_ACCESS, DuplicateHandle ignores its access argument and gives the copy the
// source's rights.
enum { DUPLICATE_SAME_ACCESS = 2, HANDLE_FLAG_INHERIT = 1 };
enum { EVENT_MODIFY_STATE = 2 };
enum {
    STARTF_USESTDHANDLES = 0x100,
    DETACHED_PROCESS = 0x8,
    CREATE_SUSPENDED = 0x4,
    CREATE_NO_WINDOW = 0x08000000
};
// This flag has CreateProcessW read the STARTUPINFOEXW around the STARTUPINFOW it is given, and so
// its attribute list, such as the list of handles to inherit.
enum { EXTENDED_STARTUPINFO_PRESENT = 0x80000, PROC_THREAD_ATTRIBUTE_HANDLE_LIST = 0x20002 };
enum { CREATE_UNICODE_ENVIRONMENT = 0x400 };
enum { PAGE_READWRITE = 4, FILE_MAP_WRITE = 2, FILE_MAP_READ = 4 };
// KILL_ON_JOB_CLOSE ends every process in the job once its last handle is closed; BREAKAWAY_OK
// lets a child be created outside the job.
enum { JOB_OBJECT_LIMIT_BREAKAWAY_OK = 0x800, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x2000 };
enum JOBOBJECTINFOCLASS {
    JobObjectBasicAccountingInformation = 1,
    JobObjectExtendedLimitInformation = 9
};

// bInheritHandle decides whether the handle made with these attributes passes to a child created
// with inherit_handles set.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void *lpSecurityDescriptor;
    BOOL bInheritHandle;
};
// hStdInput, hStdOutput and hStdError are used only when dwFlags holds STARTF_USESTDHANDLES; cb
// gives the size of the structure passed.
struct STARTUPINFOW {
    DWORD cb;
    wchar_t *lpReserved, *lpDesktop, *lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    unsigned short wShowWindow, cbReserved2;
    unsigned char *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
// StartupInfo comes first, so the address of the whole can be passed where a STARTUPINFOW pointer
// is asked for.
struct STARTUPINFOEXW {
    STARTUPINFOW StartupInfo;
    LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList;
};
// A count of 100-nanosecond intervals since 1601, split in halves: the full value is
// dwHighDateTime << 32 | dwLowDateTime.
struct FILETIME {
    DWORD dwLowDateTime, dwHighDateTime;
};
struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
    long long PerProcessUserTimeLimit, PerJobUserTimeLimit;
    DWORD LimitFlags;
    SIZE_T MinimumWorkingSetSize, MaximumWorkingSetSize;
    DWORD ActiveProcessLimit;
    UINT_PTR Affinity;
    DWORD PriorityClass, SchedulingClass;
};
// ActiveProcesses counts the processes in the job that have not yet ended.
struct JOBOBJECT_BASIC_ACCOUNTING_INFORMATION {
    long long TotalUserTime, TotalKernelTime, ThisPeriodTotalUserTime, ThisPeriodTotalKernelTime;
    DWORD TotalPageFaultCount, TotalProcesses, ActiveProcesses, TotalTerminatedProcesses;
};
// Read and written with JobObjectExtendedLimitInformation (9); its limit flags sit in
// BasicLimitInformation.
struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
    JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
    unsigned long long IoInfo[6];
    SIZE_T ProcessMemoryLimit, JobMemoryLimit, PeakProcessMemoryUsed, PeakJobMemoryUsed;
};
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
    wchar_t cFileName[260];
    wchar_t cAlternateFileName[14];
};
struct MEMORY_BASIC_INFORMATION {
    void *BaseAddress, *AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State, Protect, Type;
};
// X counts columns and Y rows, as a console's size is given.
struct COORD {
    SHORT X, Y;
};
// Both handles belong to the caller, who closes them when done; with CREATE_SUSPENDED, hThread is
// the one ResumeThread starts.
struct PROCESS_INFORMATION {
    HANDLE hProcess, hThread;
    DWORD dwProcessId, dwThreadId;
};

HMODULE LoadLibraryA(const char *name);
FARPROC GetProcAddress(HMODULE module, const char *name);
DWORD GetVersion();
DWORD GetLastError();
UINT GetACP();
char *GetCommandLineA();
wchar_t *GetCommandLineW();
// A length of -1 converts up to and including the terminating NUL; an out_size of 0 writes nothing
// and returns the size needed.
int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t *text, int length, char *out,
                        int out_size, const char *default_char, BOOL *used_default);
int MultiByteToWideChar(UINT code_page, DWORD flags, const char *text, int length, wchar_t *out,
                        int out_size);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, DWORD *status);
BOOL CloseHandle(HANDLE handle);

HANDLE GetStdHandle(DWORD which);
BOOL SetStdHandle(DWORD which, HANDLE handle);
BOOL GetConsoleMode(HANDLE handle, DWORD *mode);
// count is in UTF-16 code units here, while WriteFile counts bytes.
BOOL WriteConsoleW(HANDLE handle, const void *text, DWORD count, DWORD *written, void *reserved);
BOOL WriteFile(HANDLE handle, const void *bytes, DWORD count, DWORD *written, void *overlapped);
// add TRUE installs the handler and FALSE removes it; a null handler with TRUE has the process
// ignore Ctrl+C instead.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

DWORD GetCurrentDirectoryW(DWORD capacity, wchar_t *folder);
DWORD GetModuleFileNameW(HMODULE module, wchar_t *path, DWORD capacity);
// Returns 0 for a variable that is not set, and the size needed, NUL included, when capacity is
// too small.
DWORD GetEnvironmentVariableW(const wchar_t *name, wchar_t *value, DWORD capacity);
DWORD GetCurrentProcessId();
void ExitProcess(UINT status);
HANDLE GetCurrentProcess();

DWORD GetFileAttributesW(const wchar_t *path);
HANDLE FindFirstFileW(const wchar_t *pattern, WIN32_FIND_DATAW *found);
BOOL FindClose(HANDLE search);
HANDLE CreateEventW(SECURITY_ATTRIBUTES *security, BOOL manual_reset, BOOL initially_set,
                    const wchar_t *name);
BOOL SetEvent(HANDLE event);
DWORD GetFullPathNameW(const wchar_t *name, DWORD capacity, wchar_t *full, wchar_t **file_part);
BOOL GetProcessTimes(HANDLE process, FILETIME *created, FILETIME *exited, FILETIME *kernel,
                     FILETIME *user);
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);
HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES *security, const wchar_t *name);
BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS what, void *information, DWORD size);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS what, void *information, DWORD size,
                               DWORD *returned);
BOOL TerminateProcess(HANDLE process, UINT status);
DWORD ResumeThread(HANDLE thread);

enum { FILE_TYPE_DISK = 1, FILE_TYPE_CHAR = 2, FILE_TYPE_PIPE = 3 };
DWORD GetFileType(HANDLE handle);

BOOL FreeConsole();
void SetLastError(DWORD error);
// A block of NUL-ended "name=value" strings closed by one more NUL, so an empty block is a lone
// NUL.
wchar_t *GetEnvironmentStringsW();
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES *security, DWORD protection,
                          DWORD size_high, DWORD size_low, const wchar_t *name);
void *MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T size);
BOOL UnmapViewOfFile(const void *view);
SIZE_T VirtualQuery(const void *address, MEMORY_BASIC_INFORMATION *region, SIZE_T size);
BOOL CreatePipe(HANDLE *read, HANDLE *write, SECURITY_ATTRIBUTES *security, DWORD size);
UINT GetSystemDirectoryW(wchar_t *folder, UINT capacity);
BOOL SetConsoleCP(UINT code_page);
BOOL SetConsoleOutputCP(UINT code_page);
BOOL GenerateConsoleCtrlEvent(DWORD event, DWORD group);
// Returns how many processes are attached to the console, even when that exceeds count and not all
// ids fit.
DWORD GetConsoleProcessList(DWORD *ids, DWORD count);
BOOL AttachConsole(DWORD process_id);
HANDLE CreateFileW(const wchar_t *name, DWORD access, DWORD share, SECURITY_ATTRIBUTES *security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE *target,
                     DWORD access, BOOL inherit, DWORD options);
// command_line is not const, as Windows may write into the buffer while parsing it.
BOOL CreateProcessW(const wchar_t *application, wchar_t *command_line, SECURITY_ATTRIBUTES *process,
                    SECURITY_ATTRIBUTES *thread, BOOL inherit_handles, DWORD flags,
                    void *environment, const wchar_t *folder, STARTUPINFOW *startup,
                    PROCESS_INFORMATION *information);

// The C runtime's formatting as msvcrt.dll does it: at most `count` bytes,
// no NUL and -1 when the text does not fit.
int _vsnprintf(char *out, size_t count, const char *format, va_list arguments);

#endif
