/* A host that calls the library in orders a host may well use and few try: calls of one thread
 * across another's FinalizeDLL and the next load, the process's exit during a FinalizeDLL, a
 * FinalizeDLL that stops sessions in flight, a progress callback that stalls, and one whose
 * thread the host ends as an interpreter ends its threads.
 *
 *   order_host <libQerlinUI.so> <check>
 *
 * checks:
 *   upo-reload     (no gateway) a thread asks GetUPO again and again while the main thread
 *                  calls FinalizeDLL and then an export that starts the next load, 40 times:
 *                  the process lives
 *   exit-during-finalize  (init-hang) a thread submits and calls FinalizeDLL; the main thread
 *                  calls exit(7) while it runs; an exit handler joins the thread. After its
 *                  FinalizeDLL the thread's calls are refused with a reason and start nothing:
 *                  the process ends with 7
 *   stop-reason    (init-hang) three threads submit and wait; FinalizeDLL stops their
 *                  sessions in their requests: each thread reads -1 and the closing text, not
 *                  the cancelled request's
 *   callback-stall (init-hang) while a session's progress callback stalls, other threads set
 *                  and read credentials and start a session: none of them waits for it
 *   pthread-exit   (init-hang) the host ends a session's worker inside its progress callback
 *                  with pthread_exit while the process ends, as an interpreter ends the threads
 *                  that call into it at its own end: the process ends with the host's code */
#define _GNU_SOURCE
#include <pthread.h>

#include "host_child.h"
#include "host_watchdog.h"

static struct HostApi api;
static char* small_document;

static const char kClosingText[] =
    "Wysy?anie zosta?o przerwane: biblioteka jest zamykana (FinalizeDLL albo koniec programu).";

/* Waits until `*flag` is set, at most `seconds` (scaled); whether it was. */
static int wait_for(atomic_int* flag, double seconds) {
  const double end = host_now() + host_scaled(seconds);
  while (!atomic_load(flag)) {
    if (host_now() > end) return 0;
    host_sleep_ms(1);
  }
  return 1;
}

static void* submit(TProgressProc progress) {
  if (api.AddXMLJPK(small_document, sdt_JPK, u"jpk.xml") != 0) return NULL;
  return api.SignSendJPK(1, progress, NULL, 0);
}

/* ---- upo-reload --------------------------------------------------------------------------- */

static atomic_int asking_done;
static atomic_int questions_asked;

static void* ask_again_and_again(void* unused) {
  (void)unused;
  while (!atomic_load(&asking_done)) {
    const char16_t* upo = NULL;
    const char16_t* status_text = NULL;
    int32_t status = 0;
    /* Answered, stopped (-20100), refused while FinalizeDLL runs, or failed in a load whose
     * trust the host has not set yet: any of them, but the process lives. */
    (void)api.GetUPO(1, u"0123456789abcdef0123456789abcdef-01", &upo, &status, &status_text);
    atomic_fetch_add(&questions_asked, 1);
  }
  return NULL;
}

static void check_upo_reload(void) {
  host_watch("upo-reload", 120);
  pthread_t asker;
  pthread_create(&asker, NULL, ask_again_and_again, NULL);
  for (int round = 0; round < 40; ++round) {
    const int asked = atomic_load(&questions_asked);
    const double end = host_now() + host_scaled(5);
    while (atomic_load(&questions_asked) == asked && host_now() < end) host_sleep_ms(1);
    host_sleep_ms(round % 3);
    api.FinalizeDLL();
    /* The next load. */
    (void)api.GetCertCurrentIndex();
  }
  atomic_store(&asking_done, 1);
  api.BreakGetUPO(NULL);
  pthread_join(asker, NULL);
}

/* ---- exit-during-finalize ----------------------------------------------------------------- */

static pthread_t finalizer;
static atomic_int in_finalize;
static atomic_int in_progress;
static atomic_int late_add_result = 99;
static atomic_int late_session_started;
static atomic_int late_reasons_given;

static atomic_int exit_called;

/* The session's first callback holds FinalizeDLL, which waits for it, until the main thread has
 * begun the exit, and a while after. */
static void on_progress_until_exit(void* session, int64_t files, int64_t current, int64_t size,
                                   int64_t position, QBool* user_break, int32_t err,
                                   const char16_t* text) {
  (void)session, (void)files, (void)current, (void)size, (void)position, (void)user_break;
  (void)err, (void)text;
  if (atomic_exchange(&in_progress, 1)) return;
  if (wait_for(&exit_called, 30)) host_sleep_ms(500);
}

static void* submit_then_finalize(void* unused) {
  (void)unused;
  HOST_CHECK(submit(on_progress_until_exit) != NULL);
  wait_for(&in_progress, 30);
  atomic_store(&in_finalize, 1);
  api.FinalizeDLL();
  /* The process exits by now: nothing starts any more, and each call says why. */
  char text[512];
  atomic_store(&late_add_result, api.AddXMLJPK(small_document, sdt_JPK, u"late.xml"));
  if (host_last_error(&api, text, sizeof text) != 0) atomic_fetch_add(&late_reasons_given, 1);
  if (api.SignSendJPK(1, host_ignore_progress, NULL, 0) != NULL)
    atomic_store(&late_session_started, 1);
  if (host_last_error(&api, text, sizeof text) != 0) atomic_fetch_add(&late_reasons_given, 1);
  return NULL;
}

static void join_finalizer(void) {
  pthread_join(finalizer, NULL);
  const int failures = (atomic_load(&late_add_result) != -1) + atomic_load(&late_session_started) +
                       (atomic_load(&late_reasons_given) != 2);
  if (failures) {
    fprintf(stderr,
            "exit-during-finalize: after FinalizeDLL during the exit: AddXMLJPK %d, a session "
            "started %d, reasons given %d of 2\n",
            atomic_load(&late_add_result), atomic_load(&late_session_started),
            atomic_load(&late_reasons_given));
    _exit(1);
  }
  host_report('J');
}

static void check_exit_during_finalize(void) {
  host_watch("exit-during-finalize", 120);
  atexit(join_finalizer);
  host_use_emulator(&api);
  pthread_create(&finalizer, NULL, submit_then_finalize, NULL);
  if (!wait_for(&in_finalize, 30)) _exit(1);
  host_sleep_ms(100);
  atomic_store(&exit_called, 1);
  exit(7);
}

/* ---- stop-reason -------------------------------------------------------------------------- */

enum { kStopThreads = 3 };
static pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;
static atomic_int sessions_in_flight;
static atomic_int closing_texts;

static void* submit_and_wait(void* unused) {
  (void)unused;
  pthread_mutex_lock(&queue_lock);
  void* session = submit(host_ignore_progress);
  pthread_mutex_unlock(&queue_lock);
  HOST_CHECK(session != NULL);
  atomic_fetch_add(&sessions_in_flight, 1);
  const char16_t* numbers = NULL;
  api.WaitForEnd(session, &numbers);
  char text[512];
  const int32_t code = host_last_error(&api, text, sizeof text);
  if (code == -1 && strcmp(text, kClosingText) == 0) {
    atomic_fetch_add(&closing_texts, 1);
  } else {
    fprintf(stderr, "stop-reason: a stopped session ended with %d \"%s\"\n", code, text);
  }
  return NULL;
}

static void check_stop_reason(void) {
  host_watch("stop-reason", 120);
  host_use_emulator(&api);
  pthread_t threads[kStopThreads];
  for (int i = 0; i < kStopThreads; ++i) pthread_create(&threads[i], NULL, submit_and_wait, NULL);
  const double end = host_now() + host_scaled(30);
  while (atomic_load(&sessions_in_flight) < kStopThreads && host_now() < end) host_sleep_ms(1);
  /* Each session is in its header request, which the gateway holds. */
  host_sleep_ms(500);
  api.FinalizeDLL();
  for (int i = 0; i < kStopThreads; ++i) pthread_join(threads[i], NULL);
  HOST_CHECK(atomic_load(&closing_texts) == kStopThreads);
}

/* ---- callback-stall ----------------------------------------------------------------------- */

static atomic_int stalling;
static atomic_int stall_released;

static void on_progress_stall(void* session, int64_t files, int64_t current, int64_t size,
                              int64_t position, QBool* user_break, int32_t err,
                              const char16_t* text) {
  (void)session, (void)files, (void)current, (void)size, (void)position, (void)user_break;
  (void)err, (void)text;
  atomic_store(&stalling, 1);
  wait_for(&stall_released, 60);
}

static atomic_int other_calls_done;

static void* call_beside_the_stall(void* unused) {
  (void)unused;
  char16_t path[4096];
  api.SetCertFile(host_gateway_file(path, 4096, "signer.p12"), u"test");
  (void)api.GetCertCurrentIndex();
  const char16_t* description = NULL;
  (void)api.GetCertyficate(0, &description);
  pthread_mutex_lock(&queue_lock);
  void* session = submit(host_ignore_progress);
  pthread_mutex_unlock(&queue_lock);
  HOST_CHECK(session != NULL);
  atomic_store(&other_calls_done, 1);
  return NULL;
}

static void check_callback_stall(void) {
  host_watch("callback-stall", 180);
  host_use_emulator(&api);
  pthread_mutex_lock(&queue_lock);
  HOST_CHECK(submit(on_progress_stall) != NULL);
  pthread_mutex_unlock(&queue_lock);
  HOST_CHECK(wait_for(&stalling, 30));
  pthread_t other;
  pthread_create(&other, NULL, call_beside_the_stall, NULL);
  /* The other thread's calls end while the callback still stalls. */
  HOST_CHECK(wait_for(&other_calls_done, 30));
  atomic_store(&stall_released, 1);
  pthread_join(other, NULL);
}

/* ---- pthread-exit ------------------------------------------------------------------------- */

static atomic_int host_ending;
static atomic_int in_callback;

static void on_progress_until_the_end(void* session, int64_t files, int64_t current, int64_t size,
                                      int64_t position, QBool* user_break, int32_t err,
                                      const char16_t* text) {
  (void)session, (void)files, (void)current, (void)size, (void)position, (void)user_break;
  (void)err, (void)text;
  atomic_store(&in_callback, 1);
  /* An interpreter that ends lets no thread back into its code: the thread ends here. */
  if (!wait_for(&host_ending, 30)) return;
  host_report('X');
  pthread_exit(NULL);
}

static void host_ends(void) { atomic_store(&host_ending, 1); }

static int check_pthread_exit(void) {
  host_watch("pthread-exit", 120);
  host_use_emulator(&api);
  HOST_CHECK(submit(on_progress_until_the_end) != NULL);
  HOST_CHECK(wait_for(&in_callback, 30));
  /* Registered after the library's first call: it runs before the library's exit path, as an
   * interpreter's own end comes before the C runtime's. */
  atexit(host_ends);
  return 7;
}

/* The checks that end the process: run in a child, which must end with the host's code 7 and
 * report `expected` on its way out. */
static int run_ending_check(const char* check, const char* library, char expected) {
  int status = 0;
  char seen[64];
  const int forked = host_fork_reporting(&status, seen, sizeof seen);
  if (forked < 0) return 2;
  if (forked == 0) {
    host_load(&api, library);
    small_document = host_jpk_document(2000);
    if (strcmp(check, "exit-during-finalize") == 0) check_exit_during_finalize();
    exit(check_pthread_exit());
  }
  HOST_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  HOST_CHECK(strchr(seen, expected) != NULL);
  return host_result(check);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: order_host <libQerlinUI.so> <check>\n");
    return 2;
  }
  const char* check = argv[2];
  if (strcmp(check, "exit-during-finalize") == 0) return run_ending_check(check, argv[1], 'J');
  if (strcmp(check, "pthread-exit") == 0) return run_ending_check(check, argv[1], 'X');
  host_load(&api, argv[1]);
  small_document = host_jpk_document(2000);
  if (strcmp(check, "upo-reload") == 0) {
    check_upo_reload();
  } else if (strcmp(check, "stop-reason") == 0) {
    check_stop_reason();
  } else if (strcmp(check, "callback-stall") == 0) {
    check_callback_stall();
  } else {
    fprintf(stderr, "unknown check: %s\n", check);
    return 2;
  }
  api.FinalizeDLL();
  return host_result(check);
}
