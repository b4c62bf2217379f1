// Stand-in for the COM header on the host; see windows.h beside it.
#ifndef QUORVIN_STAND_IN_OBJBASE_H
#define QUORVIN_STAND_IN_OBJBASE_H

#include <windows.h>

enum { COINIT_APARTMENTTHREADED = 0x2, COINIT_DISABLE_OLE1DDE = 0x4 };

// quorvin looks COM's functions up by name (see GetProcAddress).

#endif
