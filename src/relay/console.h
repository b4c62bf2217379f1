// The relay's side of /inline across accounts; all of it runs raised. Where
// the caller has a console, the program gets a console of its own that the
// caller shows in its own (caller/console.h): a pseudo console (Windows 10
// version 1809 on) the size of the caller's window, on two of the caller's
// pipes (link/pipes.h), so that what the program reads and writes there, by
// its standard handles or by CONIN$ and CONOUT$, is the caller's console's:
// prompts, single keys, colours, the window's width, Ctrl+C. Where Windows
// has no pseudo console the program gets a console that nobody sees, with
// the caller's console's code pages, and pipes for all three handles.
//
// A console takes a process only once one runs on it, so the relay reaches
// the new console through a program of the system folder that holds it
// for a moment (the anchor): the relay attaches to the console that the
// anchor is on, as it attaches to the caller's on the same account, and the
// program inherits it. The relay starts nothing else but the program.
//
// What it takes of the caller: the go-ahead's console (its size and code
// pages, which only shape the console) and the caller's words, a size,
// Ctrl+C or Ctrl+Break, each acted on as such and nothing else.
#ifndef QUORVIN_RELAY_CONSOLE_H
#define QUORVIN_RELAY_CONSOLE_H

#include "link/relay_line.h" // go_ahead

#include <windows.h>

// Puts the relay on the console that `go` asks for the program: a pseudo
// console on `keys` and `screen`, or one that nobody sees; with the
// caller's console's code pages. `on_console`: whether it now is on one
// (not where the caller has no console). 0, or the error that kept the
// console from being made.
DWORD give_console(const go_ahead &go, HANDLE keys, HANDLE screen, bool &on_console);

// Acts on a word of the caller's console (link/relay_line.h): a new window
// size for the pseudo console, where Windows can resize one; or Ctrl+C or
// Ctrl+Break, as that event for every process on it.
void hear_console(unsigned word);

// Whether the program has a pseudo console, which closing ends, with all
// that is on it.
bool has_pseudo_console();

// Whether processes other than the relay are on the pseudo console: what
// the program left running there.
bool others_on_console();

// Leaves the console the relay is on, and closes the pseudo console, once
// all it showed has been read.
void close_console();

#endif
