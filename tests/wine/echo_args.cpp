// Test program that quorvin starts under Wine. It records the command line
// it was given and the arguments its runtime split from it, hex-encoded so
// that quotes, tabs and bytes outside ASCII survive, into the file named by
// QUORVIN_TEST_LOG. The record appears whole or not at all.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

extern "C" {
int _dowildcard = 0;
}

static void write_hex(FILE *out, const char *label, const char *text)
{
    fputs(label, out);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        fprintf(out, "%02x", *p);
    fputc('\n', out);
}

int main(int argc, char **argv)
{
    const char *log = getenv("QUORVIN_TEST_LOG");
    if (log == nullptr)
        return 1;
    char partial[MAX_PATH];
    if (snprintf(partial, sizeof partial, "%s.part", log) >= static_cast<int>(sizeof partial))
        return 1;
    FILE *out = fopen(partial, "wb");
    if (out == nullptr)
        return 1;
    write_hex(out, "cmdline ", GetCommandLineA());
    for (int i = 1; i < argc; ++i)
        write_hex(out, "arg ", argv[i]);
    fclose(out);
    return MoveFileA(partial, log) ? 0 : 1;
}
