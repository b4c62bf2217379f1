#include "platform_calls.h"

#include <shellapi.h>

namespace
{
DWORD reported_version;
std::vector<platform_call> calls;

std::string text_or_empty(const char *text)
{
    return text ? text : "";
}
} // namespace

void reset_platform_calls(DWORD version)
{
    reported_version = version;
    calls.clear();
}

const std::vector<platform_call> &recorded_platform_calls()
{
    return calls;
}

DWORD GetVersion()
{
    calls.push_back(
        {platform_call::GET_VERSION, false, false, false, false, false, "", "", "", "", 0});
    return reported_version;
}

HINSTANCE ShellExecuteA(HWND owner, const char *verb, const char *file, const char *parameters,
                        const char *directory, int show)
{
    calls.push_back({platform_call::SHELL_EXECUTE, owner == nullptr, verb == nullptr,
                     file == nullptr, parameters == nullptr, directory == nullptr,
                     text_or_empty(verb), text_or_empty(file), text_or_empty(parameters),
                     text_or_empty(directory), show});
    // What the shell answers for a successful start; quorvin ignores it.
    return reinterpret_cast<HINSTANCE>(static_cast<long>(42));
}
