// The relay, raised: how it ends, and how its caller hears of it. Every end
// that the caller is to hear of goes through relay_ends, the failures
// through relay_failed, the relay's one way to fail. Until the relay holds
// a way to its caller (the caller's event and standard error, or the end
// pipe), the caller hears nothing from it, and says itself why the run
// failed.
#ifndef QUORVIN_RELAY_ENDING_H
#define QUORVIN_RELAY_ENDING_H

#include <windows.h>

// From now on the caller hears of the relay's end by `event`, set once the
// status the relay ends with is its own to give (the program's, or its own
// failure, said on the caller's standard error).
void end_through_event(HANDLE event);

// From now on the caller hears of it through its end pipe: the status, and
// with `counted_input` (the program's input pipe, where the caller's input
// is a file) how much of that input the program left unread.
void end_through_pipe(HANDLE end, HANDLE counted_input);

// Passes `status` on to the caller, where a way to it is held, a pseudo
// console closed first, so that all it showed has reached the caller
// before the status does; returns `status`.
int relay_ends(int status);

// Says "the relay could not WHAT: error N; nothing was started" on the
// caller's standard error, where the relay holds it, and ends with 1.
int relay_failed(const char *what, DWORD error);

#endif
