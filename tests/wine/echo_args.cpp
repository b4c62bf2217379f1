// Test program that quorvin starts. It records the command line it was
// given, narrow and Unicode, and the arguments that its runtime split from
// the Unicode one, hex-encoded so that quotes, tabs and every character
// survive, in the file that QUORVIN_TEST_LOG names, or else in
// echo_args.record beside itself: a program raised on Windows gets neither
// its caller's environment nor its working folder. The record appears whole
// or not at all.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

// msvcrt.dll's splitting of the Unicode command line, which mingw-w64's
// headers do not declare; the last argument carries the new-mode setting.
struct msvcrt_startup_info {
    int new_mode;
};
extern "C" int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment,
                                      int expand_wildcards, msvcrt_startup_info *info);

static void write_hex(FILE *out, const char *label, const void *text, size_t bytes)
{
    fputs(label, out);
    for (size_t i = 0; i < bytes; ++i)
        fprintf(out, "%02x", static_cast<const unsigned char *>(text)[i]);
    fputc('\n', out);
}

// Where the record goes: QUORVIN_TEST_LOG, or echo_args.record beside the
// program.
static bool record_path(char record[MAX_PATH])
{
    const DWORD named = GetEnvironmentVariableA("QUORVIN_TEST_LOG", record, MAX_PATH);
    if (named > 0 && named < MAX_PATH)
        return true;
    const DWORD length = GetModuleFileNameA(nullptr, record, MAX_PATH);
    char *folder_end = strrchr(record, '\\');
    if (length == 0 || length >= MAX_PATH || folder_end == nullptr)
        return false;
    const size_t room = static_cast<size_t>(record + MAX_PATH - folder_end);
    return snprintf(folder_end, room, "\\echo_args.record") < static_cast<int>(room);
}

int main()
{
    char record[MAX_PATH], partial[MAX_PATH + 8];
    if (!record_path(record))
        return 1;
    snprintf(partial, sizeof partial, "%s.part", record);

    int argc = 0;
    wchar_t **argv = nullptr, **environment = nullptr;
    msvcrt_startup_info info = {0};
    // No wildcard expansion: what the caller passed is what is recorded.
    if (__wgetmainargs(&argc, &argv, &environment, 0, &info) < 0)
        return 1;

    FILE *out = fopen(partial, "wb");
    if (out == nullptr)
        return 1;
    const char *narrow = GetCommandLineA();
    const wchar_t *wide = GetCommandLineW();
    write_hex(out, "cmdline ", narrow, strlen(narrow));
    write_hex(out, "wcmdline ", wide, wcslen(wide) * sizeof *wide);
    for (int i = 1; i < argc; ++i)
        write_hex(out, "warg ", argv[i], wcslen(argv[i]) * sizeof *argv[i]);
    fclose(out);
    return MoveFileA(partial, record) ? 0 : 1;
}
