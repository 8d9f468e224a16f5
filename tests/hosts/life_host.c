/* A host that checks the library's life beside its own threads: requests that hold no lock,
 * FinalizeDLL with work under way, and unload and load again.
 *
 *   life_host <libQerlinUI.so> <check>
 *
 * checks:  requests  (scenario init-hang) a session blocked in its header POST blocks neither
 *                    the host's calls nor other sessions, and SignSendBreak ends it at once;
 *                    GetUPO keeps turning the host's loop while a progress callback holds the
 *                    library's lock
 *          finalize  (scenario init-hang) FinalizeDLL with three sessions under way, one in its
 *                    header POST, one packaging, one in a progress callback that waits for the
 *                    host thread: it returns soon, and no callback runs once it has returned
 *          reload    (scenario ok) twelve rounds of load, submit, an abandoned status question,
 *                    FinalizeDLL and dlclose: each load works like a fresh one */
#include <glib.h>
#include <pthread.h>

#include "host_support.h"

#define MAX_SESSIONS 3

static struct HostApi api;

/* What the callbacks saw, per session slot. */
struct SessionLog {
  void* id;
  atomic_int progress_calls;
  atomic_int finish_calls;
  atomic_int finish_err;
  atomic_int finish_break;
  char step[256];
};
static struct SessionLog logs[MAX_SESSIONS];
static pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
static atomic_int in_callback;
static atomic_int finalize_returned;
static atomic_int late_callbacks; /* entered after FinalizeDLL returned */

/* The slot a callback's session reports to; the host starts sessions in slot order. */
static _Atomic(void*) session_ids[MAX_SESSIONS];
static atomic_int next_slot;

static struct SessionLog* log_of(void* session) {
  for (int i = 0; i < MAX_SESSIONS; ++i)
    if (atomic_load(&session_ids[i]) == session) return &logs[i];
  /* A session's first progress call may come before SignSendJPK returned its id. */
  return &logs[atomic_load(&next_slot)];
}

static void enter_callback(void) {
  atomic_fetch_add(&in_callback, 1);
  if (atomic_load(&finalize_returned)) atomic_fetch_add(&late_callbacks, 1);
}

/* ---- Progress callbacks that hold on: until the host thread ran posted work, or until the host
 * lets go. */
enum Hold { HOLD_NONE, HOLD_FOR_HOST_THREAD, HOLD_UNTIL_RELEASED };
static atomic_int hold_slot = -1;
static atomic_int hold_kind;
static atomic_int holding;          /* a callback is holding on now */
static atomic_int host_work_served; /* the work it posted ran on the host thread */
static atomic_int released;
static pthread_mutex_t hold_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t hold_cond = PTHREAD_COND_INITIALIZER;
static pthread_t host_thread;

static gboolean host_work(gpointer unused) {
  (void)unused;
  HOST_CHECK(pthread_equal(pthread_self(), host_thread));
  pthread_mutex_lock(&hold_mutex);
  atomic_store(&host_work_served, 1);
  pthread_cond_broadcast(&hold_cond);
  pthread_mutex_unlock(&hold_mutex);
  return G_SOURCE_REMOVE;
}

/* Waits for `flag` for at most `seconds`; true when it was set. */
static int wait_flag(atomic_int* flag, int seconds) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += (time_t)host_scaled(seconds);
  pthread_mutex_lock(&hold_mutex);
  while (!atomic_load(flag))
    if (pthread_cond_timedwait(&hold_cond, &hold_mutex, &until) != 0) break;
  int set = atomic_load(flag);
  pthread_mutex_unlock(&hold_mutex);
  return set;
}

static void hold_on(struct SessionLog* log) {
  int slot = atomic_load(&hold_slot);
  if (slot < 0 || log != &logs[slot]) return;
  int kind = atomic_exchange(&hold_kind, HOLD_NONE); /* once */
  if (kind == HOLD_NONE) return;
  atomic_store(&holding, 1);
  if (kind == HOLD_FOR_HOST_THREAD) {
    /* Posted to the host thread's loop (the global default context) and waited for. */
    g_idle_add(host_work, NULL);
    HOST_CHECK(wait_flag(&host_work_served, 30));
  } else {
    HOST_CHECK(wait_flag(&released, 30));
  }
  atomic_store(&holding, 0);
}

static void on_progress(void* session, int64_t files, int64_t current, int64_t size,
                        int64_t position, QBool* user_break, int32_t err, const char16_t* text) {
  (void)files, (void)current, (void)size, (void)position, (void)user_break, (void)err;
  enter_callback();
  struct SessionLog* log = log_of(session);
  pthread_mutex_lock(&log_mutex);
  host_narrow(log->step, sizeof log->step, text);
  pthread_mutex_unlock(&log_mutex);
  atomic_fetch_add(&log->progress_calls, 1);
  hold_on(log);
  atomic_fetch_sub(&in_callback, 1);
}

static void on_finish(void* session, const char16_t* number, int32_t status,
                      const char16_t* status_text, const char16_t* upo, QBool user_break,
                      int32_t err, const char16_t* err_msg) {
  (void)number, (void)status, (void)status_text, (void)upo, (void)err_msg;
  enter_callback();
  struct SessionLog* log = log_of(session);
  atomic_store(&log->finish_err, err);
  atomic_store(&log->finish_break, user_break != 0);
  atomic_fetch_add(&log->finish_calls, 1);
  atomic_fetch_sub(&in_callback, 1);
}

static int all_callbacks(void) {
  int calls = 0;
  for (int i = 0; i < MAX_SESSIONS; ++i)
    calls += atomic_load(&logs[i].progress_calls) + atomic_load(&logs[i].finish_calls);
  return calls;
}

/* Starts a session of one document of about `size` bytes in the next slot. */
static void* start_session(size_t size) {
  char* document = host_jpk_document(size);
  HOST_CHECK(api.AddXMLJPK(document, sdt_JPK, u"JPK_V7M.xml") == 0);
  free(document);
  int slot = atomic_load(&next_slot);
  void* session = api.SignSendJPK(1, on_progress, on_finish, 0);
  HOST_CHECK(session != NULL);
  logs[slot].id = session;
  atomic_store(&session_ids[slot], session);
  atomic_store(&next_slot, slot + 1 < MAX_SESSIONS ? slot + 1 : slot);
  return session;
}

static int step_is(int slot, const char* prefix) {
  pthread_mutex_lock(&log_mutex);
  int same = strncmp(logs[slot].step, prefix, strlen(prefix)) == 0;
  pthread_mutex_unlock(&log_mutex);
  return same;
}

/* Waits (turning nothing) until the condition holds, for at most a minute (scaled). */
#define WAIT_FOR(cond)                                       \
  do {                                                       \
    double until_ = host_now() + host_scaled(60);            \
    while (!(cond) && host_now() < until_) host_sleep_ms(5); \
    HOST_CHECK(cond);                                        \
  } while (0)

static const char header_step[] = "Wysy?anie nag"; /* "Wysyłanie nagłówka", non-ASCII as '?' */

static atomic_int idle_ran;
static gboolean note_idle(gpointer unused) {
  (void)unused;
  atomic_store(&idle_ran, 1);
  return G_SOURCE_REMOVE;
}

/* GetUPO of a number the emulator does not know: answered at once. True when it returned within
 * `seconds` and turned the host's loop meanwhile. */
static int get_upo_turns_the_loop(double seconds) {
  seconds = host_scaled(seconds);
  const char16_t *upo = NULL, *text = NULL;
  int32_t status = 0;
  atomic_store(&idle_ran, 0);
  g_idle_add(note_idle, NULL);
  double began = host_now();
  api.GetUPO(1, u"test:0000-1111", &upo, &status, &text);
  double took = host_now() - began;
  if (took >= seconds) fprintf(stderr, "GetUPO took %.1f s\n", took);
  return took < seconds && atomic_load(&idle_ran);
}

/* Ends a session by SignSendBreak; true when WaitForEnd returned within `seconds`. */
static int break_ends_session(void* session, double seconds) {
  seconds = host_scaled(seconds);
  double began = host_now();
  api.SignSendBreak(session);
  api.WaitForEnd(session, NULL);
  double took = host_now() - began;
  if (took >= seconds) fprintf(stderr, "the break took %.1f s\n", took);
  return took < seconds;
}

static void check_requests(void) {
  char16_t path[4096];
  host_use_emulator(&api);

  /* A: blocked in its header POST, which never answers. */
  void* a = start_session(4000);
  WAIT_FOR(step_is(0, header_step));
  host_sleep_ms(500);
  double began = host_now();
  api.SetCertFile(host_gateway_file(path, 4096, "ca.pem"), u"MFCERT");
  HOST_CHECK(host_now() - began < 1.0);
  HOST_CHECK(get_upo_turns_the_loop(5.0));

  /* B: its progress reaches the host while A waits for the gateway. */
  void* b = start_session(4000);
  WAIT_FOR(atomic_load(&logs[1].progress_calls) >= 2);

  HOST_CHECK(break_ends_session(a, 1.5));
  HOST_CHECK(atomic_load(&logs[0].finish_calls) == 1);
  HOST_CHECK(atomic_load(&logs[0].finish_err) == -101);
  if (atomic_load(&logs[0].finish_err) != -101)
    fprintf(stderr, "A ended with %d\n", atomic_load(&logs[0].finish_err));
  HOST_CHECK(break_ends_session(b, 1.5));

  /* C: a progress callback that holds the library's lock until the host lets it go; GetUPO
   * neither waits for it nor stops turning the loop. */
  atomic_store(&hold_slot, 2);
  atomic_store(&hold_kind, HOLD_UNTIL_RELEASED);
  void* c = start_session(4000);
  WAIT_FOR(atomic_load(&holding));
  HOST_CHECK(get_upo_turns_the_loop(5.0));
  HOST_CHECK(atomic_load(&holding));
  pthread_mutex_lock(&hold_mutex);
  atomic_store(&released, 1);
  pthread_cond_broadcast(&hold_cond);
  pthread_mutex_unlock(&hold_mutex);
  HOST_CHECK(break_ends_session(c, 1.5));
  api.FinalizeDLL();
}

static void check_finalize(void) {
  host_use_emulator(&api);
  /* A: in its header POST. */
  start_session(4000);
  WAIT_FOR(step_is(0, header_step));
  /* B: a large document, packaging or on its way. */
  start_session(24 * 1000 * 1000);
  WAIT_FOR(atomic_load(&logs[1].progress_calls) >= 1);
  /* C: a progress callback that waits for work it posted to the host thread. */
  atomic_store(&hold_slot, 2);
  atomic_store(&hold_kind, HOLD_FOR_HOST_THREAD);
  start_session(4000);
  WAIT_FOR(atomic_load(&holding));
  host_sleep_ms(300);

  double began = host_now();
  api.FinalizeDLL();
  double took = host_now() - began;
  atomic_store(&finalize_returned, 1);
  if (took >= 2.0) fprintf(stderr, "FinalizeDLL took %.1f s\n", took);
  HOST_CHECK(took < host_scaled(2.0));
  HOST_CHECK(atomic_load(&host_work_served)); /* served by FinalizeDLL's own turns of the loop */
  /* Callbacks may enter while FinalizeDLL stops the sessions (how many depends on the
   * machine's speed); none runs when it has returned, and none starts later. */
  HOST_CHECK(atomic_load(&in_callback) == 0);
  int calls = all_callbacks();
  host_sleep_ms(500);
  HOST_CHECK(all_callbacks() == calls);
  HOST_CHECK(atomic_load(&late_callbacks) == 0);
  /* A session stopped by FinalizeDLL gets no finish callback and uploads nothing more. */
  for (int i = 0; i < MAX_SESSIONS; ++i) HOST_CHECK(atomic_load(&logs[i].finish_calls) == 0);
}

static gboolean break_questions(gpointer unused) {
  (void)unused;
  api.BreakGetUPO(NULL);
  return G_SOURCE_REMOVE;
}

static void check_reload(const char* library) {
  void* previous = NULL;
  for (int round = 0; round < 12; ++round) {
    host_load(&api, library);
    /* Nothing of the previous load is left. */
    char message[256];
    HOST_CHECK(host_last_error(&api, message, sizeof message) == 0);
    if (previous != NULL) HOST_CHECK(api.GetReferenceNumbers(previous) == NULL);

    memset(logs, 0, sizeof logs);
    for (int i = 0; i < MAX_SESSIONS; ++i) atomic_store(&session_ids[i], NULL);
    atomic_store(&next_slot, 0);
    host_use_emulator(&api);
    void* session = start_session(4000);
    const char16_t* numbers = NULL;
    HOST_CHECK(api.WaitForEnd(session, &numbers) != NULL);
    HOST_CHECK(numbers != NULL && numbers[0] != 0);
    HOST_CHECK(atomic_load(&logs[0].finish_calls) == 1);
    HOST_CHECK(atomic_load(&logs[0].finish_err) == 0);
    if (atomic_load(&logs[0].finish_err) != 0) fprintf(stderr, "round %d failed\n", round);
    previous = session;

    /* A status question abandoned while its request is on its way. */
    const char16_t *upo = NULL, *text = NULL;
    int32_t status = 0;
    g_idle_add(break_questions, NULL);
    api.GetUPO(1, u"test:0000-1111", &upo, &status, &text);

    api.FinalizeDLL();
    HOST_CHECK(dlclose(api.library) == 0);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <libQerlinUI.so> <requests|finalize|reload>\n", argv[0]);
    return 2;
  }
  host_thread = pthread_self();
  const char* check = argv[2];
  if (strcmp(check, "reload") == 0) {
    check_reload(argv[1]);
    return host_result("life_host reload");
  }
  host_load(&api, argv[1]);
  if (strcmp(check, "requests") == 0) check_requests();
  else if (strcmp(check, "finalize") == 0) check_finalize();
  else {
    fprintf(stderr, "unknown check %s\n", check);
    return 2;
  }
  return host_result(check);
}
