// The relay, raised: with /env, the caller's environment block for the
// program. It comes from the unraised caller, so the relay copies it into
// its own buffer first and checks the copy (its size bounded, every
// variable ended, the block ended) before it hands it on; a block that
// fails is the relay's failure, never a partial environment.
#ifndef QUORVIN_RELAY_ENVIRONMENT_H
#define QUORVIN_RELAY_ENVIRONMENT_H

#include <windows.h>

// From the file mapping `mapping` of the caller's process `caller`, on the
// same account. Null where it cannot be taken or fails the check; the last
// error says why.
const wchar_t *take_environment(HANDLE caller, unsigned mapping);

// From the end pipe, `units` of it, across accounts; null likewise.
const wchar_t *receive_environment(HANDLE end, unsigned units);

#endif
