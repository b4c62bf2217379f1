// The caller's side of /inline: what quorvin reads of the pseudo console's
// output comes in pieces that may end inside a character; the rest of such
// a character comes with the next piece. Nothing here calls the operating
// system.
#ifndef QUORVIN_CALLER_UTF8_H
#define QUORVIN_CALLER_UTF8_H

#include <stddef.h>

// How many of the `count` bytes of UTF-8 at `bytes` are whole characters:
// all of them, but for a last character that needs more bytes than are
// there (at most three). Bytes that are not UTF-8 count as whole, for the
// conversion to show as it does any other.
size_t whole_utf8_length(const char *bytes, size_t count);

#endif
