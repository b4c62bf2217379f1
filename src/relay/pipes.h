// /inline across accounts. Where the relay runs as another account than its
// caller (a standard user who gave an administrator's name at the prompt,
// or Windows' Administrator protection), Windows refuses it the caller's
// process, and with it the caller's console and handles. Then the caller's
// quorvin serves six named pipes that it made before it asked the shell:
//   in      quorvin's standard input to the program
//   out     the program's standard output (and error, where quorvin's two
//           are one place) to quorvin's
//   err     the program's standard error, and the relay's own lines, to
//           quorvin's
//   conin   quorvin's console's keys to the program's pseudo console
//   conout  what the pseudo console shows, to quorvin's console
//   end     quorvin's go-ahead, then its window's new sizes and Ctrl+C; the
//           relay's status, then how much input the program left; broken, the end
//           of either
// Of in, out and err the relay hands the program those that do not stand
// for quorvin's console where the program has a pseudo console
// (relay/pseudo_console.h), all three where it has not. Their names hold 128
// bits from the system's random source; each has one instance, made first
// by quorvin, open to the Administrators group alone. Each end makes sure of
// the other by its process id, and the relay of quorvin by a second secret
// of 128 bits, before anything passes.
#ifndef QUORVIN_PIPES_H
#define QUORVIN_PIPES_H

#include "relay/relay_line.h" // PIPE_ID_CAPACITY, go_ahead

#include <windows.h>

enum {
    PIPE_INPUT,
    PIPE_OUTPUT,
    PIPE_ERROR,
    PIPE_CONSOLE_INPUT,
    PIPE_CONSOLE_OUTPUT,
    PIPE_END,
    PIPES
};

// ---- The caller's side

// Makes the pipes, their id and the secret in `id` and `secret`; 0, or the
// error that kept them from being made (then no pipe is left, and the relay
// line is to name none): the relay can reach its caller only through its
// process then, as on Windows before Vista.
DWORD make_pipes(wchar_t id[PIPE_ID_CAPACITY], wchar_t secret[PIPE_ID_CAPACITY],
                 HANDLE pipes[PIPES]);

// Waits until `relay` has joined the pipes, or has ended without them (it
// reached the caller's process instead, or could reach nothing). True when
// it joined them, and they are served by pipe_through.
bool relay_joins(HANDLE pipes[PIPES], HANDLE relay);

// Serves the pipes that the relay joined: every client must be `relay`.
// Sends `go` with the secret of `request`, carries quorvin's standard
// handles (those of `request`'s kinds that the program meets as pipes), and
// its console where `go` gives the program a pseudo console, until the
// relay has passed on a status and the program's output has ended; returns
// that status. A failure is said, as ever, with status 1.
int pipe_through(HANDLE pipes[PIPES], HANDLE relay, const relay_request &request, go_ahead &go);

// Tells the relay of the caller's console: a new window size, or
// CONSOLE_CTRL_C (relay/relay_line.h).
void tell_relay(HANDLE end, unsigned word);

// ---- The relay's side

// Opens the caller's pipes, in, out and err inheritable: each must be served by the
// process `request` names, and what quorvin sends first must be the go-ahead
// with `request`'s secret, into `go`. 0, or the error that kept it from
// them (ERROR_ACCESS_DENIED for a server or a secret not the caller's);
// then none is left open, and nothing can reach the caller.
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
