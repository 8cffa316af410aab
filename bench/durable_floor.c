/* Yardsticks for the tool's durable rewrite.
 *
 * The least any crash-safe replace of a file can do: write the new bytes to
 * a staged copy beside the file, flush it, rename it over the file, flush
 * the directory.
 *
 * With --chain, the least the tool's own design can do: the same two
 * launches and two flushes it makes, and nothing else. /bin/dd writes the
 * staged copy from a pipe, the copy is flushed, /bin/mv renames it over the
 * file, and the directory is flushed.
 *
 *   durable_floor [--chain] SOURCE TARGET   puts SOURCE's bytes in place of TARGET */
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static int fail(const char *what) {
    perror(what);
    return 1;
}

/* Runs argv as the tool runs a tool: standard input on in (or /dev/null
 * when in is -1), standard output and error on /dev/null. Returns its exit
 * status, or -1. */
static int run(char *const argv[], int in) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(in >= 0 ? in : null, STDIN_FILENO) < 0 ||
            dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) {
            _exit(127);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The staged copy, written and flushed in this process. */
static int stageHere(const char *staged, const char *bytes, ssize_t size) {
    int out = open(staged, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0 || write(out, bytes, (size_t)size) != size || fsync(out) != 0) return fail(staged);
    close(out);
    return 0;
}

/* The staged copy, written by /bin/dd from a pipe, then flushed. */
static int stageWithDd(const char *staged, const char *bytes, ssize_t size) {
    char of[4200];
    snprintf(of, sizeof of, "of=%s", staged);
    int ends[2];
    if (pipe(ends) != 0) return fail("pipe");
    pid_t writer = fork();
    if (writer == 0) {
        close(ends[0]);
        for (ssize_t at = 0; at < size;) {
            ssize_t put = write(ends[1], bytes + at, (size_t)(size - at));
            if (put <= 0) _exit(1);
            at += put;
        }
        _exit(0);
    }
    close(ends[1]);
    char *const dd[] = {"/bin/dd", of, "bs=65536", NULL};
    int status = run(dd, ends[0]);
    close(ends[0]);
    int written = 0;
    if (writer < 0 || waitpid(writer, &written, 0) != writer || status != 0) return fail("dd");
    int copy = open(staged, O_RDONLY);
    if (copy < 0 || fsync(copy) != 0) return fail(staged);
    close(copy);
    return 0;
}

int main(int argc, char **argv) {
    int chain = argc == 4 && strcmp(argv[1], "--chain") == 0;
    if (argc != 3 + chain) {
        fprintf(stderr, "usage: durable_floor [--chain] SOURCE TARGET\n");
        return 2;
    }
    const char *source = argv[1 + chain], *target = argv[2 + chain];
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
    if ((chain ? stageWithDd : stageHere)(staged, bytes, got) != 0) return 1;
    if (chain) {
        char *const mv[] = {"/bin/mv", "-f", staged, (char *)target, NULL};
        if (run(mv, -1) != 0) return fail("mv");
    } else if (rename(staged, target) != 0) {
        return fail("rename");
    }
    int dir = open(dirname(directory), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0) return fail("directory");
    close(dir);
    free(bytes);
    return 0;
}
