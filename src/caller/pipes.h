// The caller's side of /inline across accounts, unraised: the pipes
// (link/pipes.h) that quorvin makes before it asks the shell for the relay,
// and the threads that carry its standard handles through them. It trusts
// nothing that comes through them before it has made sure that each pipe's
// client is the process the shell started (served_to); what then comes is
// the raised program's output, which it passes on as bytes.
#ifndef QUORVIN_CALLER_PIPES_H
#define QUORVIN_CALLER_PIPES_H

#include "link/pipes.h"

// Makes the pipes, their id and the secret in `id` and `secret`; 0, or the
// error that kept them from being made (then no pipe is left, and the relay
// line is to name none): the relay can reach its caller only through its
// process then, as on Windows before Vista.
DWORD make_pipes(wchar_t id[PIPE_ID_CAPACITY], wchar_t secret[PIPE_ID_CAPACITY],
                 HANDLE pipes[PIPES]);

// Waits until `relay` has joined the pipes, or has ended without them (it
// reached the caller's process instead, or could reach nothing). True when
// it joined them; else they are closed.
bool relay_joins(HANDLE pipes[PIPES], HANDLE relay);

// Whether each pipe's client is `relay`; the first that is not, by its
// process id (0 where that cannot be read), in `client`.
bool served_to(HANDLE pipes[PIPES], HANDLE relay, ULONG &client);

// Starts carrying quorvin's standard handles through the pipes, a thread
// each: input to `in`, `out` and `err` to output and error. With
// `on_console`, a handle of quorvin's that is its console is left to the
// pseudo console (`err` always: the relay's own lines come that way).
// False, said, when a thread cannot be made.
bool carry_streams(HANDLE pipes[PIPES], const relay_request &request, bool on_console);

// The program has ended: standard input is carried no further.
void stop_input();

// Moves quorvin's standard input, a file, back to where the program stopped
// reading, once the relay has said through `end` how much it left.
void give_back_input(HANDLE end);

// Waits until the program's output and error have all been passed on.
void wait_for_output();

#endif
