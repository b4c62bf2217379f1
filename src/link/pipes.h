// Both sides of /inline across accounts. Where the relay runs as another
// account than its caller (a standard user who gave an administrator's name
// at the prompt, or Windows' Administrator protection), Windows refuses it
// the caller's process, and with it the caller's console and handles. Then
// the caller's quorvin serves six named pipes that it made before it asked
// the shell (caller/pipes.h), and the relay joins them (relay/pipes.h):
//   in      quorvin's standard input to the program
//   out     the program's standard output (and error, where quorvin's two
//           are one place) to quorvin's
//   err     the program's standard error, and the relay's own lines, to
//           quorvin's
//   conin   quorvin's console's keys to the program's pseudo console
//   conout  what the pseudo console shows, to quorvin's console
//   end     quorvin's go-ahead, then its console's words; the relay's
//           status, then how much input the program left; broken, the end
//           of either
// Here: their names, the rights of the relay's ends, and how a message
// passes whole on the end pipe. Nothing here trusts the other side: each
// side makes sure of the other itself before anything passes.
#ifndef QUORVIN_LINK_PIPES_H
#define QUORVIN_LINK_PIPES_H

#include "link/relay_line.h" // PIPE_ID_CAPACITY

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

// Bytes that each pipe holds on its way, and that one read takes.
enum { PIPE_BUFFER = 65536 };

// "\\.\pipe\quorvin." and the id and a suffix.
enum { PIPE_NAME_CAPACITY = 64 };

// The rights of the relay's ends: those of an anonymous pipe's read end, and
// of its write end but for FILE_APPEND_DATA, which on a pipe is the right to
// make another instance of it, and which no one is granted.
static const DWORD READ_END = FILE_GENERIC_READ | FILE_WRITE_ATTRIBUTES;
static const DWORD WRITE_END = (FILE_GENERIC_WRITE & ~FILE_APPEND_DATA) | FILE_READ_ATTRIBUTES;
static const DWORD RELAY_ACCESS[PIPES] = {READ_END, WRITE_END, WRITE_END,
                                          READ_END, WRITE_END, READ_END | WRITE_END};

// The name of pipe `which` of those with `id`; false when it does not fit.
bool name_pipe(const wchar_t *id, int which, wchar_t name[PIPE_NAME_CAPACITY]);

// Closes every pipe that is open, and leaves none.
void close_pipes(HANDLE pipes[PIPES]);

// One message on the end pipe, which is opened for overlapped use on both
// sides: each side both reads it and writes it, and a synchronous read
// would hold up a write on the same handle. True when all `count` bytes
// went, or came.
bool send_message(HANDLE end, const void *bytes, DWORD count);
bool receive_message(HANDLE end, void *bytes, DWORD count);

#endif
