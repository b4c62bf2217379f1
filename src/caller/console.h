// The caller's side of /inline across accounts, unraised, where quorvin has
// a console: the relay gives the program a pseudo console (relay/console.h)
// on two of quorvin's pipes (link/pipes.h), and quorvin shows it in its own
// console and types into it:
//   conin   the keys typed in quorvin's console, as terminal input in UTF-8
//   conout  what the pseudo console shows, as terminal output in UTF-8,
//           which quorvin writes to its console as Unicode, with the
//           console's terminal processing on
// What comes through conout is the raised program's screen: quorvin shows
// it, and sets its console back afterwards whatever it held.
#ifndef QUORVIN_CALLER_CONSOLE_H
#define QUORVIN_CALLER_CONSOLE_H

#include "link/relay_line.h" // go_ahead

#include <windows.h>

// Fills in `go` what quorvin's console is: its code pages, and where the
// program can have a pseudo console, that and the window's size. Nothing
// where quorvin has no console.
void describe_console(go_ahead &go);

// Shows what `screen` brings in quorvin's console; from now on until
// restore_console the console is in the modes that this needs. False, with
// the console as it was, when it will not take them.
bool share_console(HANDLE keys, HANDLE screen, HANDLE end);

// From now on, once the relay has had its go-ahead, sends the keys typed
// in quorvin's console to `keys` and the window's new sizes through `end`,
// until stop_typing. Ctrl+C and Ctrl+Break sent to quorvin as events go
// through `end` as words of their own, and so does Ctrl+C typed under Wine,
// whose pseudo console ends at a Ctrl+C in its input; on Windows the typed
// key goes in, and the pseudo console decides what it is, as a console
// does.
void start_typing();

// Sends no more keys: what is typed from now on stays for the next reader.
void stop_typing();

// Waits until all that the pseudo console showed has been shown.
void wait_for_screen();

// The console's modes and title as they were, and what the pseudo console
// may have turned on in it turned off. Once only; also when quorvin is
// ended by Ctrl+Break or by closing its window.
void restore_console();

#endif
