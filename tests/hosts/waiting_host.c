/* A host whose main thread waits in an export of the library while the process exits: the export
 * never returns into main (which would return and run the process's exit a second time, on
 * another thread), and the exit ends the process as the host asked, having run the host's exit
 * handler once.
 *
 *   waiting_host <libQerlinUI.so> <wait> <exit>
 *
 * waits:   settings  InternetSettingsForm(0): a window
 *          certlist  ShowCertList(0): a window
 *          session   WaitForEnd of a submission whose header POST hangs (scenario init-hang)
 *          upo       GetUPO whose status question hangs (scenario status-hang)
 *          validate  XMLValidate of a 64 MiB document
 * exits:   thread    another thread of the host calls exit(7) while the export turns main's loop
 *          loop      a source that the export's loop dispatches calls exit(7) on the main thread
 *
 * The host runs in a child process; the parent checks how the child ended: with the code 7 given
 * to exit, not by a signal, its exit handler run once and main never resumed. Without a display
 * the windows are not shown, and their waits report themselves skipped (77). */
#define _XOPEN_SOURCE 700
#include <glib.h>
#include <pthread.h>

#include "host_child.h"

enum { kExitCode = 7 };

static struct HostApi api;
static atomic_int exit_handler_runs;
static atomic_int wait_loop_turns;
static pthread_mutex_t shown_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t shown_cond = PTHREAD_COND_INITIALIZER;

/* Registered before the library is loaded: runs after the library's exit handler. */
static void host_exit_handler(void) {
  if (atomic_fetch_add(&exit_handler_runs, 1) != 0) host_report('2');
  host_report('E');
}

/* Runs in the loop the export turns (the only loop that turns the main context here). */
static gboolean waiting(gpointer exit_here) {
  atomic_fetch_add(&wait_loop_turns, 1);
  if (exit_here != NULL) exit(kExitCode);
  pthread_mutex_lock(&shown_mutex);
  pthread_cond_broadcast(&shown_cond);
  pthread_mutex_unlock(&shown_mutex);
  return G_SOURCE_REMOVE;
}

static void* exit_when_waiting(void* unused) {
  (void)unused;
  pthread_mutex_lock(&shown_mutex);
  while (atomic_load(&wait_loop_turns) == 0) pthread_cond_wait(&shown_cond, &shown_mutex);
  pthread_mutex_unlock(&shown_mutex);
  exit(kExitCode);
  return NULL;
}

/* Once the loop has nothing of its own left to do (a window drawn): the exit then finds it
 * between turns, whatever the machine's speed. */
static gboolean when_idle(gpointer exit_here) {
  g_idle_add_full(G_PRIORITY_LOW, waiting, exit_here, NULL);
  return G_SOURCE_REMOVE;
}

/* The source that tells the export is waiting goes onto main's context just before the export
 * that turns it, so that it runs inside that export. */
static void when_waiting(int exit_in_loop, guint delay_ms) {
  g_timeout_add(delay_ms, when_idle, exit_in_loop ? (gpointer)1 : NULL);
}

static void run_host(const char* library, const char* wait, const char* how) {
  atexit(host_exit_handler);
  host_load(&api, library);
  const int exit_in_loop = strcmp(how, "loop") == 0;
  if (!exit_in_loop && strcmp(how, "thread") != 0) _exit(2);
  pthread_t exiting;
  if (!exit_in_loop && pthread_create(&exiting, NULL, exit_when_waiting, NULL) != 0) _exit(2);
  if (strcmp(wait, "settings") == 0) {
    when_waiting(exit_in_loop, 200);
    api.InternetSettingsForm(0);
  } else if (strcmp(wait, "certlist") == 0) {
    when_waiting(exit_in_loop, 200);
    api.ShowCertList(0);
  } else if (strcmp(wait, "session") == 0) {
    host_use_emulator(&api);
    char* document = host_jpk_document(4000);
    if (api.AddXMLJPK(document, sdt_JPK, u"JPK_V7M.xml") != 0) _exit(2);
    free(document);
    void* session = api.SignSendJPK(1, NULL, NULL, 0);
    if (session == NULL) _exit(2);
    const char16_t* numbers = NULL;
    when_waiting(exit_in_loop, 200);
    api.WaitForEnd(session, &numbers);
  } else if (strcmp(wait, "upo") == 0) {
    host_use_emulator(&api);
    const char16_t *upo = NULL, *text = NULL;
    int32_t status = -1;
    when_waiting(exit_in_loop, 200);
    api.GetUPO(1, u"test:0000-1111", &upo, &status, &text);
  } else if (strcmp(wait, "validate") == 0) {
    char* document = host_jpk_document(64u << 20);
    const char16_t* report = NULL;
    /* At the first turn: the validation of 64 MiB is far from its end. */
    when_waiting(exit_in_loop, 0);
    api.XMLValidate(document, &report);
  } else {
    _exit(2);
  }
  /* The export returned: into a host whose exit runs on another thread, or without waiting.
   * Said and ended at once, so that a second exit does not race the first. */
  host_report(atomic_load(&wait_loop_turns) ? 'R' : 'N');
  _exit(1);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr,
            "usage: %s <libQerlinUI.so> <settings|certlist|session|upo|validate> "
            "<thread|loop>\n",
            argv[0]);
    return 2;
  }
  if (host_window_without_display(argv[2])) return kHostSkipped;
  int status = 0;
  char seen[64];
  const int forked = host_fork_reporting(&status, seen, sizeof seen);
  if (forked < 0) return 2;
  if (forked == 0) {
    run_host(argv[1], argv[2], argv[3]);
    return 2;
  }
  HOST_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == kExitCode);
  if (strchr(seen, 'R') != NULL) fprintf(stderr, "the export returned during the exit\n");
  if (strchr(seen, 'N') != NULL) fprintf(stderr, "the export returned without waiting\n");
  /* The host's exit handler ran once, and nothing else was reported. */
  HOST_CHECK(strcmp(seen, "E") == 0);
  if (strcmp(seen, "E") != 0) fprintf(stderr, "reported: \"%s\"\n", seen);
  return host_result("waiting_host");
}
