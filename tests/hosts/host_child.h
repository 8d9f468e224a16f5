/* Hosts that run in a child process and report through a pipe, for the tests of how a process
 * ends: the parent waits for the child (one that made no step within its bound hangs: it is
 * killed and counted as a failure) and reads the letters it reported. For hosts that define
 * _XOPEN_SOURCE 700. */
#ifndef QERLIN_HOST_CHILD_H
#define QERLIN_HOST_CHILD_H

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include "host_support.h"

/* The exit code of a host that reports itself skipped (CTest's SKIP_RETURN_CODE). */
enum { kHostSkipped = 77 };

/* Whether `call` shows a window of the library (and so needs a display). */
static inline int host_is_window(const char* call) {
  return strcmp(call, "settings") == 0 || strcmp(call, "certlist") == 0;
}

/* True, and said, when `call` shows a window but there is no display to show it on. */
static inline int host_window_without_display(const char* call) {
  const char* display = getenv("DISPLAY");
  if (!host_is_window(call) || (display != NULL && display[0] != 0)) return 0;
  printf("no display: the windows are not shown\n");
  return 1;
}

/* The child's end of the pipe. */
static int host_report_fd = -1;

/* The child's steps, counted in memory the parent shares (host_fork_watching). */
static atomic_ulong* host_steps;

/* Called in the parent with the child's id before a hanging child is killed (its stacks). */
static void (*host_on_hang)(pid_t child);

/* One letter to the parent (from any thread of the child, also from its exit handlers). */
static inline void host_report(char what) {
  if (write(host_report_fd, &what, 1) != 1) _exit(3);
}

/* A step of the child begun or ended: its sign of life for a parent that watches it. */
static inline void host_step(void) {
  if (host_steps != NULL) atomic_fetch_add(host_steps, 1);
}

/* Forks: 0 in the child, which then reports with host_report; in the parent, once the child has
 * ended, 1 with its wait status and the letters it reported (NUL-terminated); -1 when there is
 * no child. A child that made no step (host_step) for `quiet_seconds` (scaled) hangs: it is
 * killed and counted as a failure. A child that never steps so has that long in all. */
static inline int host_fork_watching(int* status, char* seen, size_t capacity,
                                     double quiet_seconds) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  /* Memory both processes see (a shared map of /dev/zero: POSIX has no anonymous one). */
  const int zero = open("/dev/zero", O_RDWR);
  if (zero < 0) return -1;
  void* shared = mmap(NULL, sizeof *host_steps, PROT_READ | PROT_WRITE, MAP_SHARED, zero, 0);
  close(zero);
  if (shared == MAP_FAILED) return -1;
  host_steps = shared;
  atomic_init(host_steps, 0);
  fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(pipe_fds[0]);
    host_report_fd = pipe_fds[1];
    return 0;
  }
  close(pipe_fds[1]);
  *status = 0;
  const double quiet = host_scaled(quiet_seconds);
  unsigned long steps = 0;
  double until = host_now() + quiet;
  pid_t ended = 0;
  while ((ended = waitpid(child, status, WNOHANG)) == 0 && host_now() < until) {
    host_sleep_ms(10);
    const unsigned long now_steps = atomic_load(host_steps);
    if (now_steps != steps) steps = now_steps, until = host_now() + quiet;
  }
  if (ended == 0) {
    fprintf(stderr, "the host did not end (a hang: no step for %.0f s)\n", quiet);
    if (host_on_hang != NULL) host_on_hang(child);
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    atomic_fetch_add(&host_failures, 1);
  }
  size_t count = 0;
  for (ssize_t n; count + 1 < capacity && (n = read(pipe_fds[0], seen + count, 1)) == 1;) ++count;
  seen[count] = 0;
  close(pipe_fds[0]);
  munmap(shared, sizeof *host_steps);
  host_steps = NULL;
  if (WIFSIGNALED(*status)) fprintf(stderr, "the host ended by signal %d\n", WTERMSIG(*status));
  return 1;
}

/* host_fork_watching for a child that takes a scaled minute at most in all. */
static inline int host_fork_reporting(int* status, char* seen, size_t capacity) {
  return host_fork_watching(status, seen, capacity, 60);
}

#endif /* QERLIN_HOST_CHILD_H */
