/* The least the tool's own design can do for a durable rewrite, as the
 * yardstick beside the one-process floor: the same two launches and two
 * flushes it makes, and nothing else. /bin/dd writes the staged copy from a
 * pipe, the staged copy is flushed, /bin/mv renames it over the file, and
 * the directory is flushed.
 *
 *   durable_chain SOURCE TARGET   puts SOURCE's bytes in place of TARGET */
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

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: durable_chain SOURCE TARGET\n");
        return 2;
    }
    char staged[4096], of[4200], directory[4096];
    snprintf(staged, sizeof staged, "%s.chain", argv[2]);
    snprintf(of, sizeof of, "of=%s", staged);
    snprintf(directory, sizeof directory, "%s", argv[2]);
    int in = open(argv[1], O_RDONLY);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0) return fail(argv[1]);
    char *bytes = malloc((size_t)status.st_size + 1);
    ssize_t got = bytes ? read(in, bytes, (size_t)status.st_size) : -1;
    close(in);
    if (got != status.st_size) return fail("read");

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return fail("pipe");
    pid_t writer = fork();
    if (writer == 0) {
        close(pipe_ends[0]);
        for (ssize_t at = 0; at < got;) {
            ssize_t put = write(pipe_ends[1], bytes + at, (size_t)(got - at));
            if (put <= 0) _exit(1);
            at += put;
        }
        _exit(0);
    }
    close(pipe_ends[1]);
    char *const dd[] = {"/bin/dd", of, "bs=65536", NULL};
    int dd_status = run(dd, pipe_ends[0]);
    close(pipe_ends[0]);
    int writer_status = 0;
    if (writer < 0 || waitpid(writer, &writer_status, 0) != writer || dd_status != 0) {
        return fail("dd");
    }
    int copy = open(staged, O_RDONLY);
    if (copy < 0 || fsync(copy) != 0) return fail(staged);
    close(copy);
    char *const mv[] = {"/bin/mv", "-f", staged, argv[2], NULL};
    if (run(mv, -1) != 0) return fail("mv");
    int dir = open(dirname(directory), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0) return fail("directory");
    close(dir);
    free(bytes);
    return 0;
}
