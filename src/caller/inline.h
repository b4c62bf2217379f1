// /inline, the caller's side: the quorvin that the user started, unraised.
// It asks the shell to start a copy of quorvin, raised and hidden, with a
// relay line (link/relay_line.h); that copy, the relay (src/relay/), takes
// the caller's console and standard handles, or, as another account, joins
// the caller's pipes (caller/pipes.h), starts the program in the caller's
// folder, and ends with its status, which quorvin ends with in turn. It
// takes the relay's status as the program's only once the relay has said
// that it is (the event, or the end pipe of a relay it made sure of). The
// README's "Running in this console" says what a user sees.
#ifndef QUORVIN_CALLER_INLINE_H
#define QUORVIN_CALLER_INLINE_H

#include "launch_request.h"
#include "platform.h"

// `found` and `program`: where the program was found (find_program);
// `parameters`: the line that follows the program's quoted path;
// `environment`: /env, the program gets quorvin's environment block.
int run_inline(const launch_request &request, found_kind found, const wchar_t *program,
               const wchar_t *parameters, bool environment);

#endif
