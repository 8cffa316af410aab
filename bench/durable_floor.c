/* The yardstick for the tool's durable rewrite: the least any crash-safe
 * replace of a file can do in one process. It writes the new bytes to a
 * staged copy beside the file, flushes it, renames it over the file, and
 * flushes the directory.
 *
 *   durable_floor SOURCE TARGET   puts SOURCE's bytes in place of TARGET */
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char *what) {
    perror(what);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: durable_floor SOURCE TARGET\n");
        return 2;
    }
    const char *source = argv[1], *target = argv[2];
    char staged[4096], directory[4096];
    snprintf(staged, sizeof staged, "%s.floor", target);
    snprintf(directory, sizeof directory, "%s", target);
    int in = open(source, O_RDONLY);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0) return fail(source);
    char *bytes = malloc((size_t)status.st_size + 1);
    ssize_t got = bytes ? read(in, bytes, (size_t)status.st_size) : -1;
    close(in);
    if (got != status.st_size) return fail("read");
    int out = open(staged, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0 || write(out, bytes, (size_t)got) != got || fsync(out) != 0) return fail(staged);
    close(out);
    if (rename(staged, target) != 0) return fail("rename");
    int dir = open(dirname(directory), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0) return fail("directory");
    close(dir);
    free(bytes);
    return 0;
}
