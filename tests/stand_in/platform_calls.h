// What the stand-in platform calls recorded, for the entry point's tests.
#ifndef QUORVIN_STAND_IN_PLATFORM_CALLS_H
#define QUORVIN_STAND_IN_PLATFORM_CALLS_H

#include <windows.h>

#include <string>
#include <vector>

struct platform_call {
    enum kind { GET_VERSION, SHELL_EXECUTE } what;
    // Shell calls only. Null pointers are kept apart from empty strings.
    bool owner_is_null, verb_is_null, file_is_null, parameters_is_null, directory_is_null;
    std::string verb, file, parameters, directory;
    int show;
};

// Forgets earlier calls; GetVersion will return `version` from now on.
void reset_platform_calls(DWORD version);
const std::vector<platform_call> &recorded_platform_calls();

#endif
