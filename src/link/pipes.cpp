/*
 * Builds the names of the six /inline pipes from an id and a suffix, closes a set of their
 * handles, and moves each message on the end pipe whole. Sending and receiving share one
 * overlapped transfer that waits on an event of its own, so one handle can be read and written at
 * once.
 */
#include "link/pipes.h"

// In the order of PIPE_INPUT to PIPE_END, so `which` indexes it and must be below PIPES.
static const wchar_t *const SUFFIXES[PIPES] = {L".in",    L".out",    L".err",
                                               L".conin", L".conout", L".end"};

bool name_pipe(const wchar_t *id, int which, wchar_t name[PIPE_NAME_CAPACITY])
{
    size_t length = 0;
    return append(name, length, PIPE_NAME_CAPACITY, L"\\\\.\\pipe\\quorvin.") &&
           append(name, length, PIPE_NAME_CAPACITY, id) &&
           append(name, length, PIPE_NAME_CAPACITY, SUFFIXES[which]);
}

void close_pipes(HANDLE pipes[PIPES])
{
    for (int which = 0; which < PIPES; ++which) {
        if (pipes[which] != nullptr && pipes[which] != INVALID_HANDLE_VALUE)
            CloseHandle(pipes[which]);
        // Nulled whether open or not, so a second call closes nothing.
        pipes[which] = nullptr;
    }
}

static bool transfer(HANDLE pipe, void *bytes, DWORD count, bool writing)
{
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    const BOOL now = overlapped.hEvent != nullptr &&
                     (writing ? WriteFile(pipe, bytes, count, nullptr, &overlapped)
                              : ReadFile(pipe, bytes, count, nullptr, &overlapped));
    // A pending transfer is waited for to its end; fewer bytes than `count`, say 10 of 16, count
    // as failure.
    const bool moved = (now || GetLastError() == ERROR_IO_PENDING) &&
                       GetOverlappedResult(pipe, &overlapped, &done, TRUE) && done == count;
    if (overlapped.hEvent != nullptr)
        CloseHandle(overlapped.hEvent);
    return moved;
}

bool send_message(HANDLE end, const void *bytes, DWORD count)
{
    // WriteFile takes no pointer to const; it only reads the bytes.
    return transfer(end, const_cast<void *>(bytes), count, true);
}

bool receive_message(HANDLE end, void *bytes, DWORD count)
{
    return transfer(end, bytes, count, false);
}
