/* A watchdog for the hosts whose checks may hang: a check that is still running after its
 * (scaled) limit ends the process with its name and a failure instead of a test timeout. */
#ifndef QERLIN_HOST_WATCHDOG_H
#define QERLIN_HOST_WATCHDOG_H

#include <pthread.h>

#include "host_support.h"

static const char* host_watched;

static void* host_watchdog(void* seconds) {
  host_sleep_ms((long)(intptr_t)seconds * 1000);
  fprintf(stderr, "%s: still running after %ld s (a hang)\n", host_watched,
          (long)(intptr_t)seconds);
  _exit(1);
  return NULL;
}

static inline void host_watch(const char* name, double seconds) {
  host_watched = name;
  pthread_t thread;
  pthread_create(&thread, NULL, host_watchdog, (void*)(intptr_t)host_scaled(seconds));
  pthread_detach(thread);
}

#endif /* QERLIN_HOST_WATCHDOG_H */
