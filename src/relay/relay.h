// /inline: the program runs in the caller's console. The caller's quorvin
// (run_inline) takes the program found and asks the shell to start a copy of
// quorvin, raised and hidden, with a relay line (relay_line.h). That copy,
// the relay (run_relay), takes the caller's console and standard handles,
// starts the program in the caller's folder, and ends with its status,
// which the caller's quorvin ends with in turn. The README's "Running in this
// console" says what a user sees, and what the relay is not.
#ifndef QUORVIN_RELAY_H
#define QUORVIN_RELAY_H

#include "launch_request.h"
#include "platform.h"

// `found` and `program`: where the program was found (find_program);
// `parameters`: the line that follows the program's quoted path.
int run_inline(const launch_request &request, found_kind found, const wchar_t *program,
               const wchar_t *parameters);
int run_relay();

#endif
