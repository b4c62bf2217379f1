// /inline across accounts. Where the relay runs as another account than its
// caller (a standard user who gave an administrator's name at the prompt,
// or Windows' Administrator protection), Windows refuses it the caller's
// process, and with it the caller's console and handles. Then the caller's
// quorvin serves four named pipes that it made before it asked the shell,
// and the relay hands three of them to the program as its standard handles:
//   in   quorvin's standard input to the program
//   out  the program's standard output to quorvin's
//   err  the program's standard error, and the relay's own lines, to quorvin's
//   end  the relay's status, 4 bytes, once it has one; and, broken, quorvin's end
// Their names hold 128 bits from the system's random source; each has one
// instance, made first by quorvin, open to the Administrators group alone.
// Each end makes sure of the other by its process id before anything passes.
#ifndef QUORVIN_PIPES_H
#define QUORVIN_PIPES_H

#include "relay/relay_line.h" // PIPE_ID_CAPACITY

#include <windows.h>

enum { PIPE_INPUT, PIPE_OUTPUT, PIPE_ERROR, PIPE_END, PIPES };

// ---- The caller's side

// Makes the four pipes, their id in `id`; false when they cannot be made
// (then `id` is empty and no pipe is left): the relay can reach its caller
// only through its process then, as on Windows before Vista.
bool make_pipes(wchar_t id[PIPE_ID_CAPACITY], HANDLE pipes[PIPES]);

// Waits until `relay` has joined the pipes, or has ended without them (it
// reached the caller's process instead, or could reach nothing). True when
// it joined them, and they are served by pipe_through.
bool relay_joins(HANDLE pipes[PIPES], HANDLE relay);

// Serves the pipes that the relay joined: every client must be `relay`.
// Carries quorvin's standard handles to and from them until the relay has
// passed on a status and the program's output has ended, and returns that
// status; a failure is said, as ever, with status 1.
int pipe_through(HANDLE pipes[PIPES], HANDLE relay);

// ---- The relay's side

// Opens the caller's pipes, the three standard ones inheritable: each must
// be served by the process `caller`. False when any cannot be; then none
// is left open, and nothing can reach the caller.
bool join_pipes(const wchar_t *id, DWORD caller, HANDLE pipes[PIPES]);

// An event that is set once the caller's end of `end` has closed: quorvin
// ended. Null when it cannot be watched (the last error says why).
HANDLE watch_caller(HANDLE end);

// Passes `status` on through `end`, and closes it.
void pass_status(HANDLE end, DWORD status);

#endif
