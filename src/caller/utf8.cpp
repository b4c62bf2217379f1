#include "caller/utf8.h"

size_t whole_utf8_length(const char *bytes, size_t count)
{
    // Back over up to three continuation bytes (10xxxxxx) to the byte that
    // the last character starts with.
    size_t start = count;
    while (start > 0 && count - start < 3 &&
           (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return count;
    const unsigned char lead = static_cast<unsigned char>(bytes[start - 1]);
    const size_t needs = lead >= 0xF0 && lead < 0xF8   ? 4
                         : lead >= 0xE0 && lead < 0xF0 ? 3
                         : lead >= 0xC0 && lead < 0xE0 ? 2
                                                       : 1;
    return count - (start - 1) < needs ? start - 1 : count;
}
