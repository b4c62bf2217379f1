// The relay of /inline: quorvin's raised copy, which the shell starts, past
// the consent prompt, with a relay line (link/relay_line.h). Everything in
// src/relay/ runs raised, and nothing else does. It trusts its line only as
// read back exactly as the caller's quorvin writes it, the caller's process
// only once its creation time is the line's, and the caller's pipes only
// once each is served by that process and has sent the line's secret. It
// takes the caller's console and standard handles (or the pipes), starts
// the program in the caller's folder, and ends with its status, which the
// caller's quorvin (caller/inline.h) ends with in turn.
#ifndef QUORVIN_RELAY_RELAY_H
#define QUORVIN_RELAY_RELAY_H

int run_relay();

#endif
