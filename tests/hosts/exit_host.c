/* A host that uses the library one way and then ends one way, to check the library's exit path.
 *
 *   exit_host <libQerlinUI.so> <use> <end>
 *
 * uses:  trust       SetCertFile(ca.pem, "MFCERT")
 *        submission  one submission, then WaitForEnd
 *        upload      a large submission still packaging or uploading when the host ends
 *        header      a submission waiting in its header POST (scenario init-hang)
 *        status      a submission waiting for its status question (scenario status-hang)
 *        upo-broken  GetUPO ended by BreakGetUPO, its status thread abandoned (status-hang)
 *        certlist    ShowCertList(0)
 * ends:  return, exit, dlclose (then return), finalize-return, finalize-dlclose
 *
 * The host's own exit handler, registered before the library is loaded, runs after the
 * library's: by then no callback may be running or start any more (the library ended its
 * sessions the way FinalizeDLL does, whether the host called it or not). */
#include <glib.h>
#include <pthread.h>

#include "host_support.h"

static struct HostApi api;
static atomic_int progress_calls;
static atomic_int finish_calls;
static atomic_int in_callback;
static atomic_int finalize_began;
static atomic_int late_callbacks; /* entered after the host began FinalizeDLL */
static char last_step[256];
static pthread_mutex_t step_mutex = PTHREAD_MUTEX_INITIALIZER;
static double ended_at;

static int step_seen(const char* prefix) {
  pthread_mutex_lock(&step_mutex);
  int seen = strncmp(last_step, prefix, strlen(prefix)) == 0;
  pthread_mutex_unlock(&step_mutex);
  return seen;
}

static void on_progress(void* session, int64_t files, int64_t current, int64_t size,
                        int64_t position, QBool* user_break, int32_t err, const char16_t* text) {
  (void)session, (void)files, (void)current, (void)size, (void)position, (void)user_break,
      (void)err;
  atomic_fetch_add(&in_callback, 1);
  if (atomic_load(&finalize_began)) atomic_fetch_add(&late_callbacks, 1);
  pthread_mutex_lock(&step_mutex);
  host_narrow(last_step, sizeof last_step, text);
  pthread_mutex_unlock(&step_mutex);
  atomic_fetch_add(&progress_calls, 1);
  atomic_fetch_sub(&in_callback, 1);
}

static void on_finish(void* session, const char16_t* number, int32_t status,
                      const char16_t* status_text, const char16_t* upo, QBool user_break,
                      int32_t err, const char16_t* err_msg) {
  (void)session, (void)number, (void)status, (void)status_text, (void)upo, (void)user_break,
      (void)err, (void)err_msg;
  atomic_fetch_add(&in_callback, 1);
  if (atomic_load(&finalize_began)) atomic_fetch_add(&late_callbacks, 1);
  atomic_fetch_add(&finish_calls, 1);
  atomic_fetch_sub(&in_callback, 1);
}

/* Runs after the library's exit path. */
static void after_the_library(void) {
  int calls = atomic_load(&progress_calls) + atomic_load(&finish_calls);
  HOST_CHECK(atomic_load(&in_callback) == 0);
  /* Only a callback already on its way when FinalizeDLL began (one session) may have entered. */
  HOST_CHECK(atomic_load(&late_callbacks) <= 1);
  host_sleep_ms(300);
  HOST_CHECK(atomic_load(&progress_calls) + atomic_load(&finish_calls) == calls);
  /* Work in flight was ended, not waited for. */
  HOST_CHECK(host_now() - ended_at < 10.0);
  fflush(stdout);
  if (host_result("exit_host") != 0) _exit(1);
}

static void* start_submission(size_t size) {
  host_use_emulator(&api);
  char* document = host_jpk_document(size);
  HOST_CHECK(api.AddXMLJPK(document, sdt_JPK, u"JPK_V7M.xml") == 0);
  free(document);
  void* session = api.SignSendJPK(1, on_progress, on_finish, 0);
  HOST_CHECK(session != NULL);
  return session;
}

/* Waits until the step appears (or a minute, scaled, passed). */
static void wait_for_step(const char* prefix) {
  double until = host_now() + host_scaled(60);
  while (!step_seen(prefix) && host_now() < until) host_sleep_ms(5);
  HOST_CHECK(step_seen(prefix));
}

static gboolean break_questions(gpointer unused) {
  (void)unused;
  HOST_CHECK(api.BreakGetUPO(NULL) != 0);
  return G_SOURCE_REMOVE;
}

static void use(const char* what) {
  char16_t path[4096];
  if (strcmp(what, "trust") == 0) {
    api.SetCertFile(host_gateway_file(path, 4096, "ca.pem"), u"MFCERT");
  } else if (strcmp(what, "submission") == 0) {
    const char16_t* numbers = NULL;
    void* session = start_submission(4000);
    HOST_CHECK(api.WaitForEnd(session, &numbers) != NULL);
    HOST_CHECK(numbers != NULL && numbers[0] != 0);
    HOST_CHECK(atomic_load(&finish_calls) == 1);
  } else if (strcmp(what, "upload") == 0) {
    start_submission(24 * 1000 * 1000);
    const double until = host_now() + host_scaled(60);
    while (atomic_load(&progress_calls) < 3 && host_now() < until) host_sleep_ms(1);
    HOST_CHECK(atomic_load(&progress_calls) >= 3);
  } else if (strcmp(what, "header") == 0) {
    start_submission(4000);
    wait_for_step("Wysy?anie nag"); /* "Wysyłanie nagłówka", non-ASCII letters as '?' */
    host_sleep_ms(300);
  } else if (strcmp(what, "status") == 0) {
    start_submission(4000);
    wait_for_step("Czytanie statusu");
    host_sleep_ms(300);
  } else if (strcmp(what, "upo-broken") == 0) {
    const char16_t *upo = NULL, *text = NULL;
    int32_t status = -1;
    char message[256];
    host_use_emulator(&api);
    g_timeout_add(200, break_questions, NULL);
    HOST_CHECK(api.GetUPO(1, u"test:0000-1111", &upo, &status, &text) == 0);
    HOST_CHECK(host_last_error(&api, message, sizeof message) == -20100);
  } else if (strcmp(what, "certlist") == 0) {
    HOST_CHECK(api.ShowCertList(0) == -1);
  } else {
    fprintf(stderr, "unknown use %s\n", what);
    exit(2);
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <libQerlinUI.so> <use> <end>\n", argv[0]);
    return 2;
  }
  const char* end = argv[3];
  atexit(after_the_library);
  host_load(&api, argv[1]);
  use(argv[2]);

  ended_at = host_now();
  if (strncmp(end, "finalize-", 9) == 0) {
    atomic_store(&finalize_began, 1);
    api.FinalizeDLL();
    end += 9;
  }
  if (strcmp(end, "exit") == 0) exit(0);
  if (strcmp(end, "dlclose") == 0) HOST_CHECK(dlclose(api.library) == 0);
  else if (strcmp(end, "return") != 0) {
    fprintf(stderr, "unknown end %s\n", argv[3]);
    return 2;
  }
  return 0;
}
