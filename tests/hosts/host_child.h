/* Hosts that run in a child process and report through a pipe, for the tests of how a process
 * ends: the parent waits for the child (one that has not ended after a scaled minute hangs: it is
 * killed and counted as a failure) and reads the letters it reported. For hosts that define
 * _XOPEN_SOURCE 700. */
#ifndef QERLIN_HOST_CHILD_H
#define QERLIN_HOST_CHILD_H

#include <signal.h>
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

/* One letter to the parent (from any thread of the child, also from its exit handlers). */
static inline void host_report(char what) {
  if (write(host_report_fd, &what, 1) != 1) _exit(3);
}

/* Forks: 0 in the child, which then reports with host_report; in the parent, once the child has
 * ended, 1 with its wait status and the letters it reported (NUL-terminated); -1 when there is
 * no child. */
static inline int host_fork_reporting(int* status, char* seen, size_t capacity) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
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
  const double until = host_now() + host_scaled(60);
  pid_t ended = 0;
  while ((ended = waitpid(child, status, WNOHANG)) == 0 && host_now() < until) host_sleep_ms(10);
  if (ended == 0) {
    fprintf(stderr, "the host did not end (a hang)\n");
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    atomic_fetch_add(&host_failures, 1);
  }
  size_t count = 0;
  for (ssize_t n; count + 1 < capacity && (n = read(pipe_fds[0], seen + count, 1)) == 1;) ++count;
  seen[count] = 0;
  close(pipe_fds[0]);
  if (WIFSIGNALED(*status)) fprintf(stderr, "the host ended by signal %d\n", WTERMSIG(*status));
  return 1;
}

#endif /* QERLIN_HOST_CHILD_H */
