#include "relay/program.h"
#include "platform.h"
#include "relay/console.h"
#include "relay/ending.h"
#include "relay/pipes.h"

// Names the handles in `taken` in `startup` as the only ones the program
// inherits, where Windows has such a list (Vista on). A console handle
// before Windows 8 is no kernel object (its low bits are set): the list
// refuses it, and the console hands it on itself. A handle named twice (one
// pipe for output and error) would be refused too.
static bool list_inherited(const HANDLE taken[STANDARD_HANDLES], STARTUPINFOEXW &startup)
{
    HANDLE listed[STANDARD_HANDLES];
    size_t count = 0;
    for (int which = 0; which < STANDARD_HANDLES; ++which) {
        const UINT_PTR value = reinterpret_cast<UINT_PTR>(taken[which]);
        if (value != 0 && (value & 3) != 3 &&
            (which != STANDARD_ERROR || taken[which] != taken[STANDARD_OUTPUT]))
            listed[count++] = taken[which];
    }
    startup.lpAttributeList = count > 0 ? attribute_list(listed, count, nullptr) : nullptr;
    startup.StartupInfo.cb = sizeof startup;
    return startup.lpAttributeList != nullptr;
}

// Where there is no list, no handle of the relay's but those in `taken`
// stays inheritable: those it was started with, in its starter's values (a
// caller's quorvin, or the service of Windows that raises programs, which
// hands on none), and those it opened since. The first 16,384 values hold
// them all.
static void uninherit_all_but(const HANDLE taken[STANDARD_HANDLES])
{
    for (UINT_PTR value = 4; value < 0x10000; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (handle != taken[0] && handle != taken[1] && handle != taken[2])
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
}

// Whether the caller has ended, now that link.gone is set: a caller of
// another account may have sent a word of its console instead.
static bool caller_has_ended(const caller_link &link)
{
    unsigned word = 0;
    if (link.end == nullptr || !hear_caller(link.end, word))
        return true;
    hear_console(word);
    return false;
}

// Waits up to `milliseconds` for the caller's end, or for `process` to end
// first (none: 0). True when the caller has ended.
static bool waits_for_the_caller(const caller_link &link, HANDLE process, DWORD milliseconds)
{
    const HANDLE ends[] = {link.gone, process};
    while (WaitForMultipleObjects(process != nullptr ? 2 : 1, ends, FALSE, milliseconds) ==
           WAIT_OBJECT_0)
        if (caller_has_ended(link))
            return true;
    return false;
}

// The caller ended before the program: the program, and all it started,
// are ended too.
static int end_with_the_caller(HANDLE job, bool in_job, HANDLE program)
{
    // Closing the job's one handle ends all it holds.
    if (!in_job || !CloseHandle(job))
        TerminateProcess(program, EXIT_NOT_STARTED);
    return report(EXIT_NOT_STARTED, "the caller ended; the relay ended the program");
}

// Whether the job still holds a process: what the program left running.
static bool job_holds_any(HANDLE job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    return QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) &&
           accounting.ActiveProcesses > 0;
}

// How long a process that the program started as it ended is given to
// reach its console, and how often the console is looked at.
enum { SETTLING_MS = 2000, LOOK_MS = 50 };

// Closing a pseudo console ends what is on it: what the program left
// running there has it until it ends, and its output is shown until then,
// unless the caller ends first (true). A process is on its console only
// once its start-up has run, so one that the program started just before
// it ended may not be there yet: while the job holds any, the relay looks
// again for a while.
static bool waits_for_what_it_left(const caller_link &link, HANDLE job)
{
    bool said = false;
    for (DWORD waited = 0; has_pseudo_console(); waited += LOOK_MS) {
        const bool others = others_on_console();
        if (!others && (waited >= SETTLING_MS || !job_holds_any(job)))
            return false;
        if (others && !said)
            said = report(0, "the program has ended; waiting for the programs it left here "
                             "(Ctrl+C reaches them)") == 0;
        if (waits_for_the_caller(link, nullptr, LOOK_MS))
            return true;
    }
    return false;
}

int run_program(relay_reading &relay, const caller_link &link, bool vista)
{
    // A job, so that the relay can end the program and all it started should
    // the caller end first (killed by a time-out, say): the system started
    // the relay outside the caller's tree, where nothing else reaches it.
    // Should the relay itself be ended, closing the job ends them too. A
    // child that asks to leave the job (CREATE_BREAKAWAY_FROM_JOB, as
    // installers and build tools do) may, and is then the caller's no more.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (job == nullptr ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return relay_failed("make a job for the program", GetLastError());

    // The program's command line is the rest of the relay's own, from the
    // program's opening quote: the caller's text, with no conversion between.
    // CreateProcessW may write into the line it is given, and nothing reads
    // the relay's own any more.
    wchar_t *const command = const_cast<wchar_t *>(relay.command);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = link.taken[STANDARD_INPUT];
    startup.StartupInfo.hStdOutput = link.taken[STANDARD_OUTPUT];
    startup.StartupInfo.hStdError = link.taken[STANDARD_ERROR];
    // Without a console of the caller's the program gets one that nobody
    // sees, which the console programs it starts share, and so the handles
    // it hands them: detached, each of them would get a console of its own
    // and write there. Suspended until it is in the job.
    DWORD flags = CREATE_SUSPENDED | (link.attached ? 0 : CREATE_NO_WINDOW) |
                  (link.environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
    const bool inherit =
        link.taken[0] != nullptr || link.taken[1] != nullptr || link.taken[2] != nullptr;
    if (vista && list_inherited(link.taken, startup))
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    else
        uninherit_all_but(link.taken);

    // Named as well as quoted, so that CreateProcessW searches nowhere. The
    // environment is the relay's (see the README on what that holds), or
    // with /env the caller's.
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(relay.program, command, nullptr, nullptr, inherit, flags,
                        const_cast<wchar_t *>(link.environment), relay.folder, &startup.StartupInfo,
                        &process)) {
        const DWORD error = GetLastError();
        // CreateProcessW's answer for a folder that is not there, as a drive
        // letter mapped to a network share is not for a raised program.
        return relay_failed(error == ERROR_DIRECTORY
                                ? "use this folder (no mapped drives here: use \\\\server\\share)"
                                : "start the program",
                            error);
    }
    // Before Windows 8 a process already in a job (the relay's, where the
    // relay is in one) cannot join another: then the program alone is ended.
    const bool in_job = AssignProcessToJobObject(job, process.hProcess) != FALSE;
    // A caller that has ended since the relay reached it gets no program.
    if (waits_for_the_caller(link, nullptr, 0))
        return end_with_the_caller(job, in_job, process.hProcess);
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.hProcess, EXIT_NOT_STARTED);
        return relay_failed("start the program", error);
    }
    CloseHandle(process.hThread);

    if (waits_for_the_caller(link, process.hProcess, INFINITE))
        return end_with_the_caller(job, in_job, process.hProcess);
    if (waits_for_what_it_left(link, job))
        return end_with_the_caller(job, in_job, process.hProcess);
    // What the program leaves running when it ends goes on, as it would
    // have without the relay; should that be refused, closing the job ends
    // it, and the run has not done what it was asked to.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return relay_ends(report(EXIT_NOT_STARTED,
                                 "the relay could not free what the program started: "
                                 "error %lu",
                                 GetLastError()));
    return relay_ends(wait_for_end(process.hProcess, "the program"));
}
