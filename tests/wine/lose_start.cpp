// Preloaded into Wine's processes (LD_PRELOAD) by lost_start_test.py, makes
// Wine lose a process that it is starting, the way a start is lost when the
// host's layout takes an address that Wine needs: the new Unix process ends
// before any of Wine's own start-up has run.
//
// LOSE_START_NAME: a part of the program's name or of its first argument
// (Wine's next two arguments), "<relay>" for quorvin's relay;
// LOSE_START_COUNT: a file holding how many more such starts to lose.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

__attribute__((constructor)) static void lose_start(int argc, char **argv)
{
    const char *name = getenv("LOSE_START_NAME");
    const char *count_file = getenv("LOSE_START_COUNT");
    // Set in the processes that Wine starts for a program, and only there.
    if (name == nullptr || count_file == nullptr || getenv("WINELOADERNOEXEC") == nullptr ||
        argc < 2 ||
        (strstr(argv[1], name) == nullptr && (argc < 3 || strstr(argv[2], name) == nullptr)))
        return;
    const int fd = open(count_file, O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
        return;
    char text[16] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    const int left = got > 0 ? atoi(text) : 0;
    if (left > 0) {
        const int length = snprintf(text, sizeof text, "%d\n", left - 1);
        if (ftruncate(fd, 0) == 0 && pwrite(fd, text, static_cast<size_t>(length), 0) == length)
            _exit(1);
    }
    close(fd);
}
