// The relay's side of /inline across accounts; all of it runs raised. A
// relay that Windows refuses its caller's process joins the pipes that the
// caller made (link/pipes.h) instead. It trusts them only once each is
// served by the caller that its line names and the caller has sent the
// secret of that line; what then comes is the caller's input for the
// program, which it hands on as it is, and the caller's words, which
// relay/console.h acts on.
#ifndef QUORVIN_RELAY_PIPES_H
#define QUORVIN_RELAY_PIPES_H

#include "link/pipes.h"

// Opens the caller's pipes, in, out and err inheritable: each must be
// served by the process `request` names, and what quorvin sends first must
// be the go-ahead with `request`'s secret, into `go`. 0, or the error that
// kept it from them (ERROR_ACCESS_DENIED for a server or a secret not the
// caller's); then none is left open, and nothing can reach the caller.
DWORD join_pipes(const relay_request &request, HANDLE pipes[PIPES], go_ahead &go);

// An event that is set once quorvin has sent a word of its console through
// `end`, or its end has closed: see hear_caller.
HANDLE watch_caller(HANDLE end);

// Once watch_caller's event is set: true with the word in `word` (and the
// watch set again), false when quorvin has ended.
bool hear_caller(HANDLE end, unsigned &word);

// Passes `status` on through `end`; with `input`, the program's input pipe,
// then reads what quorvin still sent there until quorvin closes it, and
// passes on how much that was, with what the program left unread. Closes
// `end`.
void pass_status(HANDLE end, DWORD status, HANDLE input);

#endif
