// /inline across accounts, where the caller has a console: the program gets
// a console of its own that shows in the caller's. The relay makes a pseudo
// console (Windows 10 version 1809 on) the size of the caller's window, on
// two of quorvin's pipes (relay/pipes.h):
//   conin   the keys typed in quorvin's console, as terminal input in UTF-8
//   conout  what the pseudo console shows, as terminal output in UTF-8,
//           which quorvin writes to its console as Unicode, with the
//           console's terminal processing on
// and the program starts on it, so that what it reads and writes there, by
// its standard handles or by CONIN$ and CONOUT$, is the caller's console's:
// prompts, single keys, colours, the window's width, Ctrl+C. Where Windows
// has no pseudo console the program gets a console that nobody sees, with
// the caller's console's code pages, and pipes for all three handles.
//
// A console takes a process only once one runs on it, so the relay reaches
// the new console through a copy of quorvin made to hold it (the anchor):
// the relay attaches to the console that the anchor is on, as it attaches
// to the caller's on the same account, and the program inherits it.
#ifndef QUORVIN_PSEUDO_CONSOLE_H
#define QUORVIN_PSEUDO_CONSOLE_H

#include "relay/relay_line.h" // go_ahead

#include <windows.h>

// ---- The caller's side

// Fills in `go` what quorvin's console is: its code pages, and where the
// program can have a pseudo console, that and the window's size. Nothing
// where quorvin has no console.
void describe_console(go_ahead &go);

// Shows what `screen` brings in quorvin's console, and sends the keys typed
// there to `keys` and the window's new sizes through `end`, until
// stop_typing; from now on until restore_console the console is in the
// modes that this needs. Ctrl+C, typed or sent to quorvin as an event, goes
// through `end` as a word of its own, for the pseudo console's input would
// not carry it as such under Wine. False, with the console as it was, when
// it will not take them.
bool share_console(HANDLE keys, HANDLE screen, HANDLE end);

// Sends no more keys: what is typed from now on stays for the next reader.
void stop_typing();

// The thread that shows the pseudo console's output, which ends with it.
HANDLE showing();

// The console's modes and title as they were, and what the pseudo console
// may have turned on in it turned off. Once only; also when quorvin is
// ended by Ctrl+Break or by closing its window.
void restore_console();

// ---- The relay's side

// Puts the relay on the console that `go` asks for the program: a pseudo
// console on `keys` and `screen`, or one that nobody sees; with the
// caller's console's code pages. `on_console`: whether it now is on one
// (not where the caller has no console). 0, or the error that kept the
// console from being made.
DWORD give_console(const go_ahead &go, HANDLE keys, HANDLE screen, bool &on_console);

// Acts on a word of the caller's console (relay/relay_line.h): a new window
// size for the pseudo console, where Windows can resize one; or Ctrl+C, as
// the Ctrl+C event of every process on it.
void hear_console(unsigned word);

// Whether processes other than the relay are on the pseudo console, which
// closing it would end: what the program left running there.
bool others_on_console();

// Leaves the console the relay is on, and closes the pseudo console, once
// all it showed has been read.
void close_console();

// The anchor: holds the new console until its standard input ends.
int hold_console();

#endif
