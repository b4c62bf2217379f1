#include "relay/environment.h"
#include "link/pipes.h"

// The block as the relay took it, and a NUL after it, where the block
// itself holds no variable.
static wchar_t block[ENVIRONMENT_CAPACITY + 1];

// The copy at `block`, of `available` units, if it is a whole block of
// exactly `expected` units (0: any); else null, with the last error set.
static const wchar_t *checked(size_t available, size_t expected)
{
    const size_t length = environment_length(block, available);
    if (length == 0 || (expected != 0 && length != expected)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    block[length] = L'\0';
    return block;
}

const wchar_t *take_environment(HANDLE caller, unsigned mapping)
{
    HANDLE taken = nullptr;
    if (!DuplicateHandle(caller, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(mapping)),
                         GetCurrentProcess(), &taken, FILE_MAP_READ, FALSE, 0))
        return nullptr;
    const wchar_t *const view =
        static_cast<const wchar_t *>(MapViewOfFile(taken, FILE_MAP_READ, 0, 0, 0));
    const DWORD error = GetLastError();
    if (view == nullptr) {
        CloseHandle(taken);
        SetLastError(error);
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION region = {};
    size_t available =
        VirtualQuery(view, &region, sizeof region) != 0 ? region.RegionSize / sizeof *view : 0;
    if (available > ENVIRONMENT_CAPACITY)
        available = ENVIRONMENT_CAPACITY;
    // The caller may change its mapping at any time: what is checked and
    // used is this copy.
    for (size_t i = 0; i < available; ++i)
        block[i] = view[i];
    UnmapViewOfFile(view);
    CloseHandle(taken);
    return checked(available, 0);
}

const wchar_t *receive_environment(HANDLE end, unsigned units)
{
    if (units > ENVIRONMENT_CAPACITY) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return receive_message(end, block, static_cast<DWORD>(units * sizeof *block))
               ? checked(units, units)
               : nullptr;
}
