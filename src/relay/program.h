// The relay, raised: the program's start and end. The program is the one
// the caller named, by the full path of the relay line, in the caller's
// folder and with the rest of the caller's command line; running that is
// the job. It gets exactly the handles the relay took for it, and runs in a
// job that ends it should the caller end first.
#ifndef QUORVIN_RELAY_PROGRAM_H
#define QUORVIN_RELAY_PROGRAM_H

#include "link/relay_line.h"

#include <windows.h>

// The caller's way in, as the relay found it.
struct caller_link {
    HANDLE taken[STANDARD_HANDLES]; // the program's standard handles
    bool attached;                  // to a console, the caller's or one for the program
    HANDLE gone;                    // set once the caller has ended (or spoken)
    HANDLE end;                     // the end pipe, where the caller speaks; or null
    const wchar_t *environment;     // with /env, the caller's, checked; or null
};

// Starts the program that `relay` names with the handles of `link`, waits
// for it or for the caller's end, whichever comes first, and ends the
// relay (relay/ending.h) with its status or the failure. `vista`: Windows
// has lists of handles to inherit.
int run_program(relay_reading &relay, const caller_link &link, bool vista);

#endif
