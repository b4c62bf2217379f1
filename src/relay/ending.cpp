#include "relay/ending.h"
#include "platform.h"
#include "relay/console.h"
#include "relay/pipes.h"

// How the relay tells the caller that the status it ends with is its own:
// the caller's event, or its end pipe; neither until the caller's standard
// error is taken. Through the pipes, the program's input pipe too, where
// the caller is to hear how much of its file input the program left.
static HANDLE status_event, status_pipe, counted_input;

void end_through_event(HANDLE event)
{
    status_event = event;
}

void end_through_pipe(HANDLE end, HANDLE input)
{
    status_pipe = end;
    counted_input = input;
}

int relay_ends(int status)
{
    if (status_event != nullptr)
        SetEvent(status_event);
    if (status_pipe != nullptr) {
        close_console();
        pass_status(status_pipe, static_cast<DWORD>(status), counted_input);
    }
    return status;
}

// "You" in its lines is the caller.
int relay_failed(const char *what, DWORD error)
{
    return relay_ends(report(EXIT_NOT_STARTED,
                             "the relay could not %s: error %lu; nothing was started", what,
                             static_cast<unsigned long>(error)));
}
