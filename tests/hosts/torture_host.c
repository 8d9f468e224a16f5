/* A host that lives as hosts do, chosen at random from a seed: 1 to 8 host threads (main and up
 * to 7 of its own) call the exports in a random order: queue and submit (SignSendJPK with a
 * progress callback, OneSignSendJPK with authorizing data or a certificate), WaitForEnd,
 * SignSendBreak, GetUPO and BreakGetUPO, the validations and their break, receipt pages, the
 * certificate list, the proxy setters and the last error; one of them calls FinalizeDLL at random
 * points, the next calls start the next load, and the process ends at a random point: exit() on
 * main or on another thread, or a return from main, while the other threads still call. An exit
 * handler registered before the library is loaded (the C++ form: a static holder's destructor)
 * joins the host's threads; after the library's exit path their calls must all be refused.
 * Progress and finish callbacks are quick, slow, stall (bounded), wait for work posted to the
 * main context, or call back into the library; in the "python" form, those that run once the host
 * began to end leave by pthread_exit, as the interpreter ends its threads.
 *
 *   torture_host <libQerlinUI.so> <scenario> <seed>
 *   torture_host - <scenario> <seed>      (prints the seed's plan only)
 *
 * scenario: the emulator's (ok, init-hang, status-hang; run_with_emulator.sh starts it).
 *
 * The host runs in a child process; the parent checks that it ended with code 7, not by a signal,
 * not past its bound, with no sanitizer report, no std::terminate and no fatal unwinding on its
 * stderr, and that each of the child's own checks passed: each call returned within its bound,
 * no stopped work was reported as success, a session stopped by FinalizeDLL or the exit gave -1
 * with the closing text, a refused call gave its error with a last error, nothing was accepted
 * after the library's exit path ran, and no thread's answer held another thread's text (each
 * thread tags its documents, file names, numbers and receipts with "QT<thread>Q"). Each failed
 * check prints a line starting "FAULT" that names what went wrong. */
#define _GNU_SOURCE
#include "torture_host.h"

#include <execinfo.h>
#include <glib.h>
#include <pthread.h>
#include <stdarg.h>

#include "host_child.h"
#include "host_schemas.h"

enum { kExitCode = 7, kMaxThreads = 8 };

/* Bounds (seconds, before scaling), each of one step alone: what a step may wait for (another
 * thread's page, other sessions' callbacks) is added where the step is watched. A stalled
 * callback holds on for kStall; FinalizeDLL may wait for a callback already running, and ends
 * what it stopped within a second of that. */
static const double kStall = 3.0;
static const double kQuickBound = 1.5; /* a call that starts or sets something */
static const double kPageStopBound = 2.0;
static const double kSessionBound = 30.0;   /* a session's own work, to its end */
static const double kPageBound = 10.0;      /* a small receipt page */
static const double kLargePageBound = 40.0; /* a large one: a few seconds on an idle machine */
static const double kValidationBound = 20.0;
static const double kQuestionBound = 10.0; /* GetUPO: an answer, or a break's end */
enum { kLargePages = 2, kLargeFields = 200000 };

static struct HostApi api;
static int32_t (*GetCertyficateCount_)(void);
static QBool (*OneSignSendJPK_)(QBool, const char16_t*, TDocumentType, const char16_t*);
static void (*SetProxyParamsHTTP_)(const char16_t*, const char16_t*, const char16_t*, int32_t);

static const char* scenario;
static unsigned long long seed;
static int in_child;

/* ---- The plan a seed makes ---------------------------------------------------------------- */

enum End { END_RETURN, END_RETURN_AFTER_ALL, END_EXIT_MAIN, END_EXIT_THREAD, END_FINALIZE_RETURN };
static const char* const kEndNames[] = {"return while threads call", "return when all are done",
                                        "exit on main", "exit on another thread",
                                        "FinalizeDLL then return"};

static struct Plan {
  int threads;   /* host threads, main (0) included */
  int finalizer; /* the one thread that calls FinalizeDLL */
  int end;
  int end_thread; /* the thread that ends the process (exit forms) */
  int end_at;     /* after how many of its operations */
  int python;     /* callbacks leave by pthread_exit once the host ends */
  int authdata;   /* submissions authorised by authorizing data (OneSignSendJPK only) */
  int large;      /* large validations and receipt pages */
  int reloads;    /* FinalizeDLL and the next load again and again beside status questions */
  int ops[kMaxThreads];
} plan;

struct Rng {
  uint64_t state;
};

static uint64_t rng_next(struct Rng* rng) {
  uint64_t z = (rng->state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
static int rng_below(struct Rng* rng, int n) { return (int)(rng_next(rng) % (uint64_t)n); }
static int rng_chance(struct Rng* rng, int percent) { return rng_below(rng, 100) < percent; }

static void make_plan(void) {
  struct Rng rng = {seed * 7919u + 1};
  plan.threads = 1 + rng_below(&rng, kMaxThreads);
  plan.finalizer = rng_below(&rng, plan.threads);
  plan.end = rng_below(&rng, 5);
  if (plan.end == END_EXIT_THREAD && plan.threads == 1) plan.end = END_EXIT_MAIN;
  plan.end_thread = plan.end == END_EXIT_THREAD ? 1 + rng_below(&rng, plan.threads - 1) : 0;
  plan.python = rng_chance(&rng, 30);
  plan.authdata = rng_chance(&rng, 25);
  plan.large = rng_chance(&rng, 30);
  for (int i = 0; i < plan.threads; ++i) plan.ops[i] = 4 + rng_below(&rng, 14);
  plan.reloads = rng_chance(&rng, 25);
  if (plan.reloads) plan.ops[plan.finalizer] = 20 + rng_below(&rng, 20);
  plan.end_at = rng_below(&rng, plan.ops[plan.end_thread] + 1);
}

/* ---- Shared state the checks read --------------------------------------------------------- */

static atomic_int finalize_began, finalize_ended; /* FinalizeDLL calls begun and returned */
static atomic_int exit_began;                     /* the host began to end the process */
static atomic_int library_exited;                 /* the library's exit path has run */
static atomic_int stop_threads;                   /* the host's threads should end */
static atomic_int creds_ready;                    /* credentials set in the current load */
static atomic_int creds_generation;               /* loads whose credentials were set */
/* Breaks that reach every work of a kind, begun and ended: a work may have met one when one
 * began after its start, or began before and had not ended by then. */
struct BreakCount {
  atomic_int begun, ended;
};
static struct BreakCount breaks_of_all;     /* SignSendBreak(NULL) */
static struct BreakCount upo_breaks_of_all; /* BreakGetUPO(NULL) */
static struct BreakCount validation_breaks; /* XMLValidateBreak */
static _Atomic double last_stop;            /* when the latest stop began */
static atomic_int threads_done;
static atomic_int bodies_ended[kMaxThreads]; /* a thread's body returned: it is in its exit */
static atomic_int threads_made;   /* every host thread exists: the exit handler may join them */
static atomic_int stalls_running; /* progress callbacks holding on now */
static pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;

/* What a run met, told at its end (which seeds cover what). */
static atomic_int met_questions;        /* GetUPO calls */
static atomic_int met_stopped;          /* sessions that ended with the closing text */
static atomic_int met_stall_at_stop;    /* stops begun while a progress callback held on */
static atomic_int met_exit_in_finalize; /* the exit began while FinalizeDLL ran */
static atomic_int met_thread_exits;     /* callbacks that left by pthread_exit */

/* The calling host thread's index (-1 on the library's threads), and the calls each thread made
 * last, named in its faults. */
static _Thread_local int self = -1;
enum { kHistory = 6 };
static const char* history[kMaxThreads][kHistory];
static int history_next[kMaxThreads];

static void fault(int thread, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void fault(int thread, const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  char calls[400] = "";
  if (thread >= 0 && thread == self) {
    size_t used = 0;
    for (int i = kHistory; i > 0; --i) {
      const char* call = history[thread][(history_next[thread] + kHistory - i) % kHistory];
      if (call != NULL && used < sizeof calls)
        used += (size_t)snprintf(calls + used, sizeof calls - used, "%s%s",
                                 used ? ", " : " [after: ", call);
    }
    if (used && used + 1 < sizeof calls) strcat(calls, "]");
  }
  fprintf(stderr, "FAULT (seed %llu, thread %d): %s%s\n", seed, thread, line, calls);
  atomic_fetch_add(&host_failures, 1);
}

/* What a call saw of the module's life when it began. */
struct Moment {
  int began, ended, exiting, exited, creds, breaks, upo_breaks, validation_breaks;
  double at;
  int generation; /* the load whose credentials were set last */
};

static struct Moment moment(void) {
  struct Moment m = {atomic_load(&finalize_began),
                     atomic_load(&finalize_ended),
                     atomic_load(&exit_began),
                     atomic_load(&library_exited),
                     atomic_load(&creds_ready),
                     atomic_load(&breaks_of_all.ended),
                     atomic_load(&upo_breaks_of_all.ended),
                     atomic_load(&validation_breaks.ended),
                     host_now(),
                     atomic_load(&creds_generation)};
  return m;
}

/* Whether a break of the kind may have reached work that began at `ended_then`. */
static int broken_since(struct BreakCount* count, int ended_then) {
  return atomic_load(&count->begun) != ended_then;
}

/* Whether a FinalizeDLL or the exit ran at some point since `m`. */
static int stopped_since(const struct Moment* m) {
  return m->began != m->ended || atomic_load(&finalize_began) != m->began ||
         atomic_load(&exit_began);
}

/* How many FinalizeDLL calls began since `m`: each forgets every thread's last error as it
 * begins, so an error a call made for itself before one reads as none, and what a stop reported
 * (a stopped session's reason) reads as none once the next FinalizeDLL began. */
static int finalizes_since(const struct Moment* m) {
  return atomic_load(&finalize_began) - m->began + (m->began != m->ended);
}
static int forgotten_since(const struct Moment* m) { return finalizes_since(m) > 0; }

/* ---- Each thread's watch: the call it is in and how long that may take ------------------- */

struct Watch {
  _Atomic(const char*) call;
  _Atomic double began;
  _Atomic double bound;
  atomic_int reported;
};
static struct Watch watches[kMaxThreads];
static pthread_t threads[kMaxThreads];

/* TORTURE_TRACE set: each call's time on stderr. */
static int tracing;

static void enter(const char* call, double bound) {
  struct Watch* w = &watches[self];
  host_step();
  history[self][history_next[self]++ % kHistory] = call;
  atomic_store(&w->began, host_now());
  atomic_store(&w->bound, host_scaled(bound));
  atomic_store(&w->reported, 0);
  atomic_store(&w->call, call);
}
static void leave(void) {
  struct Watch* w = &watches[self];
  if (tracing)
    fprintf(stderr, "thread %d: %s took %.2f s\n", self, atomic_load(&w->call),
            host_now() - atomic_load(&w->began));
  atomic_store(&w->call, NULL);
  host_step();
}

/* The finalize bound: a callback already running may hold on for kStall, and what FinalizeDLL
 * stopped ends within a second of the stop. */
static double finalize_bound(void) { return kStall + 2.0; }

static void* watchdog(void* unused) {
  (void)unused;
  for (;;) {
    host_sleep_ms(50);
    for (int i = 0; i < plan.threads; ++i) {
      struct Watch* w = &watches[i];
      const char* call = atomic_load(&w->call);
      if (call == NULL || atomic_load(&w->reported)) continue;
      /* A call of main stays in the library while another thread exits: by design. */
      if (i == 0 && atomic_load(&exit_began) && plan.end == END_EXIT_THREAD) continue;
      const double took = host_now() - atomic_load(&w->began);
      if (took > atomic_load(&w->bound)) {
        atomic_store(&w->reported, 1);
        fault(i, "%s still running after %.1f s (bound %.1f s)%s", call, took,
              atomic_load(&w->bound),
              atomic_load(&stalls_running) ? " while a progress callback holds on" : "");
        host_report('H');
      }
    }
  }
  return NULL;
}

/* ---- Texts -------------------------------------------------------------------------------- */

/* A wide text as ASCII (others as '?') in a buffer the caller frees. */
static char* narrow_copy(const char16_t* text) {
  size_t n = 0;
  while (text != NULL && text[n]) ++n;
  char* out = malloc(n + 1);
  if (out == NULL) _exit(2);
  host_narrow(out, n + 1, text);
  return out;
}

/* True when `text` holds a tag of a thread other than `thread`. */
static int foreign_tag(const char* text, int thread) {
  for (const char* at = text; (at = strstr(at, "QT")) != NULL; ++at)
    if (at[2] >= '0' && at[2] <= '7' && at[3] == 'Q' && at[2] - '0' != thread) return 1;
  return 0;
}

static int has_own_tag(const char* text, int thread) {
  char tag[8];
  snprintf(tag, sizeof tag, "QT%dQ", thread);
  return strstr(text, tag) != NULL;
}

static void check_foreign(const char* what, const char* text) {
  if (foreign_tag(text, self))
    fault(self, "%s holds another thread's text: \"%.300s\"", what, text);
}

static const char kClosingText[] =
    "Wysy?anie zosta?o przerwane: biblioteka jest zamykana (FinalizeDLL albo koniec programu).";
static const char kRefusedText[] =
    "Biblioteka jest zamykana (FinalizeDLL); wywo?anie nie zosta?o wykonane.";
static const char kThreadEndedText[] =
    "Wysy?anie zosta?o przerwane: program zako?czy? w?tek wysy?ania w swojej funkcji zwrotnej.";
/* The python form ends a callback's thread once the host began to end, before the library's exit
 * path runs: the session then ended in the host's code, not by the stop. */
static int left_by_host(const char* text) {
  return plan.python && atomic_load(&exit_began) && strcmp(text, kThreadEndedText) == 0;
}

static const char kValidationStopped[] = "Sprawdzanie danych XML zosta?o przerwane.";
static const char kPageStopped[] = "<html>Przygotowanie strony UPO zosta?o przerwane.</html>";

/* The calling thread's last error (code and text, in a buffer of the caller). */
static int32_t last_error(char* text, size_t capacity) {
  enter("JPKGetLastError", kQuickBound);
  const int32_t code = host_last_error(&api, text, capacity);
  leave();
  check_foreign("the last error", text);
  return code;
}

/* A call that gave its error result: there is a last error, and unless a stop came (or the
 * credentials of the current load were not set yet) the call was not to fail. */
static void check_refusal(const char* call, const struct Moment* m, int may_fail) {
  char text[512];
  const int32_t code = last_error(text, sizeof text);
  if (code == 0 && !forgotten_since(m))
    fault(self, "%s gave its error result without a last error", call);
  if (!may_fail && !stopped_since(m) && m->creds)
    fault(self, "%s refused with no stop under way: %d \"%s\"", call, code, text);
}

/* A call that began after the library's exit path had run must not have started any work. */
static void check_not_accepted(const char* call, const struct Moment* m) {
  if (m->exited) fault(self, "%s accepted after the library's exit path had run", call);
}

/* ---- Documents ---------------------------------------------------------------------------- */

static char documents_dir[2300];
static char* document_of[kMaxThreads]; /* a small JPK tagged with its thread */

static char* tagged_document(int thread) {
  char* text = host_jpk_document(3000);
  char* note = strstr(text, "<Uwagi>") + 7;
  char tag[8];
  snprintf(tag, sizeof tag, "QT%dQ", thread);
  memcpy(note, tag, strlen(tag));
  return text;
}

static const char16_t* document_path(char16_t* out, size_t capacity, int thread, const char* kind) {
  char path[2400];
  snprintf(path, sizeof path, "%s/%s-QT%dQ.xml", documents_dir, kind, thread);
  return host_wide(out, capacity, path);
}

static void write_documents(void) {
  snprintf(documents_dir, sizeof documents_dir, "%s/documents", host_temp_root);
  if (mkdir(documents_dir, 0700) != 0) _exit(2);
  for (int i = 0; i < kMaxThreads; ++i) {
    document_of[i] = tagged_document(i);
    char path[2400];
    snprintf(path, sizeof path, "%s/JPK-QT%dQ.xml", documents_dir, i);
    FILE* out = fopen(path, "wb");
    if (out == NULL) _exit(2);
    fputs(document_of[i], out);
    fclose(out);
  }
}

/* ---- Credentials of a load ---------------------------------------------------------------- */

static const char16_t kAuthData[] =
    u"AUTHDATA:NIP=5250000127,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17,"
    u"KWOTA=0.00";

/* What a host sets once per load: trust, the gateway key and how submissions are authorised. */
static void set_credentials(void) {
  host_use_emulator(&api);
  if (plan.authdata) api.SetCertFile(kAuthData, NULL);
  atomic_fetch_add(&creds_generation, 1);
  atomic_store(&creds_ready, 1);
}

/* The test-mode gateway key and the trusted certificates stay as the first submission or status
 * question of a load read them: one that starts the next load before its credentials are set
 * leaves that load the built-in key (the emulator cannot unwrap it: 150) and the built-in trust
 * (the emulator's certificate is an unknown CA; a status question then fails without a last
 * error). Each such call names the load it may have read them for too early (the next one) while
 * it runs, and marks that load once it knows a reload came meanwhile; those failures in a marked
 * load, or while such a call runs, are that order of the host's calls, not a fault. */
static atomic_int early_key_for[kMaxThreads]; /* 0: no such call running */
static atomic_int early_key_load;

static void gateway_call_begins(void) {
  atomic_store(&early_key_for[self], atomic_load(&creds_generation) + 1);
}
static void gateway_call_ends(void) {
  const int now = atomic_load(&creds_generation);
  const int ready = atomic_load(&creds_ready);
  if (now >= atomic_load(&early_key_for[self]) || !ready) {
    const int load = ready ? now : now + 1;
    int seen = atomic_load(&early_key_load);
    while (seen < load && !atomic_compare_exchange_weak(&early_key_load, &seen, load)) {
    }
  }
  atomic_store(&early_key_for[self], 0);
}
static int credentials_read_early(const struct Moment* m, const char* text) {
  if (text[0] != 0 && strstr(text, " 150: ") == NULL && strstr(text, "\"Unknown CA\"") == NULL)
    return 0;
  if (atomic_load(&early_key_load) >= m->generation) return 1;
  for (int i = 0; i < kMaxThreads; ++i) {
    const int load = atomic_load(&early_key_for[i]);
    if (i != self && load != 0 && load <= m->generation) return 1;
  }
  return 0;
}

/* ---- Callbacks ---------------------------------------------------------------------------- */

static atomic_int callbacks_after_exit;
static atomic_int main_work_served;

static gboolean main_work(gpointer unused) {
  (void)unused;
  atomic_fetch_add(&main_work_served, 1);
  return G_SOURCE_REMOVE;
}

/* A callback's thread ends as an interpreter ends it. */
static void leave_thread(void) {
  atomic_fetch_add(&met_thread_exits, 1);
  pthread_exit(NULL);
}

/* Every callback begins here: none may run once the library's exit path has run; in the python
 * form one that comes once the host began to end leaves by forced unwinding. */
static void callback_begins(const char* which) {
  if (atomic_load(&library_exited) && !atomic_fetch_add(&callbacks_after_exit, 1))
    fault(-1, "a %s callback ran after the library's exit path had run", which);
  if (plan.python && atomic_load(&exit_began)) leave_thread();
}

/* Holds on for `seconds` in small steps (the python form leaves once the host ends). */
static void hold_on(double seconds) {
  const double until = host_now() + seconds;
  while (host_now() < until) {
    host_sleep_ms(10);
    if (plan.python && atomic_load(&exit_began)) leave_thread();
  }
}

static int at_header_step(const char16_t* text) {
  char step[64];
  return strncmp(host_narrow(step, sizeof step, text), "Wysy?anie nag", 13) == 0;
}

static void call_back_in(void* session) {
  const char16_t* text = NULL;
  api.JPKGetLastError(&text);
  api.GetCertCurrentIndex();
  GetCertyficateCount_();
  api.GetReferenceNumbers(session);
}

#define PROGRESS_ARGS                                                                        \
  void *session, int64_t files, int64_t current, int64_t size, int64_t position, QBool *brk, \
      int32_t err, const char16_t *text
#define UNUSED_PROGRESS                                                                        \
  (void)session, (void)files, (void)current, (void)size, (void)position, (void)brk, (void)err, \
      (void)text

static void progress_quick(PROGRESS_ARGS) {
  UNUSED_PROGRESS;
  callback_begins("progress");
}
static void progress_slow(PROGRESS_ARGS) {
  UNUSED_PROGRESS;
  callback_begins("progress");
  hold_on(0.02);
}
static void progress_stall(PROGRESS_ARGS) {
  UNUSED_PROGRESS;
  callback_begins("progress");
  if (!at_header_step(text)) return;
  atomic_fetch_add(&stalls_running, 1);
  hold_on(kStall);
  atomic_fetch_sub(&stalls_running, 1);
}
static void progress_posting(PROGRESS_ARGS) {
  UNUSED_PROGRESS;
  callback_begins("progress");
  if (!at_header_step(text)) return;
  /* Work posted to the host thread's main context and waited for (bounded). */
  const int served = atomic_load(&main_work_served);
  g_idle_add(main_work, NULL);
  const double until = host_now() + 1.0;
  while (atomic_load(&main_work_served) == served && host_now() < until) hold_on(0.01);
}
static void progress_calling_in(PROGRESS_ARGS) {
  UNUSED_PROGRESS;
  callback_begins("progress");
  call_back_in(session);
}
static const TProgressProc kProgress[] = {progress_quick, progress_slow, progress_stall,
                                          progress_posting, progress_calling_in};

#define FINISH_ARGS                                                                   \
  void *session, const char16_t *number, int32_t status, const char16_t *status_text, \
      const char16_t *upo, QBool user_break, int32_t err, const char16_t *message
#define UNUSED_FINISH (void)status, (void)status_text, (void)upo

/* A finish with no number tells why. */
static void check_finish(const char16_t* number, QBool user_break, int32_t err) {
  if ((number == NULL || number[0] == 0) && err == 0 && !user_break)
    fault(-1, "a finish callback reported no reference number and no error");
}
static void finish_quick(FINISH_ARGS) {
  UNUSED_FINISH, (void)session, (void)message;
  callback_begins("finish");
  check_finish(number, user_break, err);
}
static void finish_slow(FINISH_ARGS) {
  UNUSED_FINISH, (void)session, (void)message;
  callback_begins("finish");
  check_finish(number, user_break, err);
  hold_on(0.3);
}
static void finish_calling_in(FINISH_ARGS) {
  UNUSED_FINISH, (void)message;
  callback_begins("finish");
  check_finish(number, user_break, err);
  call_back_in(session);
}
static const TFinishProc kFinish[] = {NULL, finish_quick, finish_slow, finish_calling_in};

/* ---- Sources on the calling thread's own context ------------------------------------------ */

static GSource* add_timeout(unsigned ms, GSourceFunc fn, void* data) {
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, fn, data, NULL);
  g_source_attach(source, g_main_context_get_thread_default());
  return source;
}
static void remove_timeout(GSource* source) {
  if (source == NULL) return;
  g_source_destroy(source);
  g_source_unref(source);
}

/* A break a source of the calling thread's context gives while the thread waits in a call. */
enum BreakKind { BREAK_SESSION, BREAK_ALL_SESSIONS, BREAK_QUESTION, BREAK_VALIDATION };
struct Break {
  enum BreakKind kind;
  void* session;
  const char16_t* number;
  int fired;
};
static gboolean fire_break(gpointer data) {
  struct Break* b = data;
  b->fired = 1;
  switch (b->kind) {
    case BREAK_SESSION:
      api.SignSendBreak(b->session);
      return G_SOURCE_REMOVE;
    case BREAK_ALL_SESSIONS:
      atomic_fetch_add(&breaks_of_all.begun, 1);
      api.SignSendBreak(NULL);
      atomic_fetch_add(&breaks_of_all.ended, 1);
      return G_SOURCE_REMOVE;
    case BREAK_QUESTION:
      api.BreakGetUPO(b->number);
      return G_SOURCE_REMOVE;
    default: /* until the validation has ended: one that is still starting may miss a break */
      atomic_fetch_add(&validation_breaks.begun, 1);
      api.XMLValidateBreak();
      atomic_fetch_add(&validation_breaks.ended, 1);
      return G_SOURCE_CONTINUE;
  }
}

/* Takes the host's lock around queueing and starting. False when the process ends meanwhile
 * and the lock stays held: main's call stays in the library while another thread exits. */
static int lock_queue(void) {
  const double began = host_now();
  while (pthread_mutex_trylock(&queue_lock) != 0) {
    if (atomic_load(&stop_threads) && host_now() - began > 1.0) return 0;
    host_sleep_ms(2);
  }
  return 1;
}

/* ---- Operations --------------------------------------------------------------------------- */

/* The end of a session: `ended` when it delivered (WaitForEnd: its reference numbers) or
 * reached its end (OneSignSendJPK: True, its reason in the last error). Stopped work is never
 * reported as success, and what FinalizeDLL or the exit stopped says so. */
static void check_session_end(const char* what, const struct Moment* m, int ended, int broke) {
  /* Read at once, as a host does: the next load may start as soon as FinalizeDLL returned. */
  const int stopped = stopped_since(m);
  char text[512];
  const int32_t code = last_error(text, sizeof text);
  const int broken = broke || broken_since(&breaks_of_all, m->breaks);
  const int numbered = ended && strcmp(what, "a session") == 0;
  if (numbered) return;
  const char* how = stopped ? (broken ? " (FinalizeDLL or the exit, and a break, came meanwhile)"
                                      : " (FinalizeDLL or the exit came meanwhile)")
                            : (broken ? " (a break came meanwhile)" : "");
  if (code == -1 && strcmp(text, kClosingText) == 0) atomic_fetch_add(&met_stopped, 1);
  /* A break may have ended it before a FinalizeDLL forgot its reason; a later FinalizeDLL forgets
   * the reason the first one's stop gave. */
  const int forgotten = (broken && forgotten_since(m)) || finalizes_since(m) >= 2;
  if (code == 0 && forgotten) {
  } else if (code == 0) {
    if (!ended && strcmp(what, "a session") == 0)
      fault(self, "a session ended with no reference number and no last error%s", how);
    else if (!ended) fault(self, "%s returned its error result without a last error%s", what, how);
    else if (strcmp(scenario, "init-hang") == 0)
      fault(self, "%s reported success through a gateway that never answered%s", what, how);
  } else if (stopped && !broken && m->creds &&
             !(code == -1 && (strcmp(text, kClosingText) == 0 || strcmp(text, kRefusedText) == 0 ||
                              left_by_host(text))) &&
             !credentials_read_early(m, text)) {
    fault(self, "%s stopped by FinalizeDLL or the exit gave %d \"%s\", not -1 \"%s\"", what, code,
          text, kClosingText);
  } else if (!stopped && !broken && m->creds && strcmp(scenario, "ok") == 0 &&
             !credentials_read_early(m, text)) {
    fault(self, "%s failed with no stop or break: %d \"%s\"", what, code, text);
  }
}

/* A session's bound, with a break `delay_ms` after its start: its own work, and the turns of
 * the other threads' sessions' progress callbacks, which may stall. */
static double session_bound(unsigned delay_ms) {
  return delay_ms / 1000.0 + kSessionBound + (plan.threads - 1) * (kStall + 1.0);
}

/* Ends a session: WaitForEnd, and its reason when it got no number. `finalizes_at_start`: the
 * FinalizeDLL calls begun when its start returned. */
static void end_session(void* session, const struct Moment* m, struct Rng* rng, int break_it,
                        int finalizes_at_start) {
  struct Break b = {BREAK_SESSION, session, NULL, 0};
  GSource* breaking = NULL;
  const int hangs = strcmp(scenario, "ok") != 0;
  const unsigned delay = 20 + (unsigned)rng_below(rng, 1200);
  if (break_it || hangs) breaking = add_timeout(delay, fire_break, &b);
  const char16_t* numbers = NULL;
  /* A FinalizeDLL that began between the start and this wait freed the session, its numbers and
   * its reason: the handle names nothing any more, and the host learns nothing from it. */
  const int stale = atomic_load(&finalize_began) != finalizes_at_start;
  enter("WaitForEnd", session_bound(delay));
  api.WaitForEnd(session, &numbers);
  leave();
  char* got = narrow_copy(numbers);
  remove_timeout(breaking);
  check_foreign("WaitForEnd's reference numbers", got);
  if (stale && got[0] == 0) {
    char text[512];
    last_error(text, sizeof text);
  } else {
    check_session_end("a session", m, got[0] != 0, b.fired);
  }
  free(got);
}

static void op_submit(struct Rng* rng) {
  char16_t path[2600];
  const int from_file = rng_chance(rng, 30);
  const int one_sign = plan.authdata || rng_chance(rng, 20);
  if (!lock_queue()) return;
  const struct Moment m = moment();
  if (one_sign) {
    /* Queues the file and waits for the end, under the host's lock: a session takes the whole
     * queue. A gateway that never answers is left by a break of every session. */
    struct Break b = {BREAK_ALL_SESSIONS, NULL, NULL, 0};
    const unsigned delay = 20 + (unsigned)rng_below(rng, 1200);
    GSource* breaking = strcmp(scenario, "ok") != 0 || rng_chance(rng, 20)
                            ? add_timeout(delay, fire_break, &b)
                            : NULL;
    enter("OneSignSendJPK", session_bound(delay));
    gateway_call_begins();
    const QBool ended =
        OneSignSendJPK_(1, document_path(path, 2600, self, "JPK"), sdt_JPK, u"QT-caption");
    gateway_call_ends();
    leave();
    pthread_mutex_unlock(&queue_lock);
    remove_timeout(breaking);
    if (ended) check_not_accepted("OneSignSendJPK", &m);
    /* True: the session reached its end, its reason (if any) in the last error. */
    check_session_end("OneSignSendJPK", &m, ended, b.fired);
    return;
  }
  enter(from_file ? "AddXMLJPKFile" : "AddXMLJPK", kQuickBound);
  const int32_t added =
      from_file ? api.AddXMLJPKFile(document_path(path, 2600, self, "JPK"), sdt_JPK)
                : api.AddXMLJPK(document_of[self], sdt_JPK, document_path(path, 2600, self, "JPK"));
  leave();
  if (added != 0) {
    pthread_mutex_unlock(&queue_lock);
    check_refusal(from_file ? "AddXMLJPKFile" : "AddXMLJPK", &m, 0);
    return;
  }
  check_not_accepted(from_file ? "AddXMLJPKFile" : "AddXMLJPK", &m);
  const TProgressProc progress = kProgress[rng_below(rng, 5)];
  const TFinishProc finish = kFinish[rng_below(rng, 4)];
  enter("SignSendJPK", kQuickBound);
  gateway_call_begins();
  void* session = api.SignSendJPK(1, progress, finish, 0);
  const int finalizes_at_start = atomic_load(&finalize_began);
  gateway_call_ends();
  leave();
  pthread_mutex_unlock(&queue_lock);
  if (session == NULL) {
    check_refusal("SignSendJPK", &m, 0);
    return;
  }
  check_not_accepted("SignSendJPK", &m);
  end_session(session, &m, rng, rng_chance(rng, 25), finalizes_at_start);
}

static void op_get_upo(struct Rng* rng, int sequence) {
  atomic_fetch_add(&met_questions, 1);
  char number_text[64];
  char16_t number[64];
  snprintf(number_text, sizeof number_text, "test:QT%dQ-%d", self, sequence);
  host_wide(number, 64, number_text);
  const int hangs = strcmp(scenario, "status-hang") == 0;
  const unsigned delay = 20 + (unsigned)rng_below(rng, 1000);
  struct Break b = {BREAK_QUESTION, NULL, number, 0};
  GSource* breaking = (hangs || rng_chance(rng, 30)) ? add_timeout(delay, fire_break, &b) : NULL;
  const struct Moment m = moment();
  const char16_t *upo = NULL, *status_text = NULL;
  int32_t status = -1;
  enter("GetUPO", delay / 1000.0 + kQuestionBound);
  gateway_call_begins();
  const QBool answered = api.GetUPO(1, number, &upo, &status, &status_text);
  gateway_call_ends();
  leave();
  remove_timeout(breaking);
  char* got = narrow_copy(upo);
  char* said = narrow_copy(status_text);
  check_foreign("GetUPO's receipt", got);
  check_foreign("GetUPO's status text", said);
  free(got), free(said);
  char text[512];
  const int32_t code = last_error(text, sizeof text); /* also a break's that found nothing */
  if (answered) check_not_accepted("GetUPO", &m);
  else if (code == 0 && !forgotten_since(&m) && !credentials_read_early(&m, ""))
    fault(self, "GetUPO returned False without a last error");
}

static void op_validate(struct Rng* rng, int kind) {
  char16_t path[2600];
  char* document = NULL;
  struct Break b = {BREAK_VALIDATION, NULL, NULL, 0};
  GSource* breaking = NULL;
  const struct Moment m = moment();
  const char16_t* report = NULL;
  QBool valid;
  double bound = kValidationBound;
  if (kind == 2) {
    const unsigned delay = 20 + (unsigned)rng_below(rng, 1500);
    breaking = add_timeout(delay, fire_break, &b);
    bound = delay / 1000.0 + kValidationBound;
  }
  enter(kind == 0 ? "XMLValidate" : "XMLFileValidate", bound);
  if (kind == 0) {
    /* An element the schema does not know, named with the thread's tag. */
    document = strdup(document_of[self]);
    char* open = strstr(document, "<Uwagi>");
    memcpy(open + 1, "QT", 2), open[3] = (char)('0' + self), open[4] = 'Q';
    char* close = strstr(open, "</Uwagi>");
    memcpy(close + 2, "QT", 2), close[4] = (char)('0' + self), close[5] = 'Q';
    valid = api.XMLValidate(document, &report);
  } else if (kind == 1) {
    valid = api.XMLFileValidate(document_path(path, 2600, self, "missing"), &report);
  } else {
    valid = api.XMLFileValidate(host_wide(path, 2600, host_large_file), &report);
  }
  leave();
  remove_timeout(breaking);
  free(document);
  char* got = narrow_copy(report);
  check_foreign("a validation's report", got);
  if (valid) fault(self, "an invalid document passed its validation");
  const int broken = b.fired || broken_since(&validation_breaks, m.validation_breaks);
  if (strcmp(got, kValidationStopped) == 0) {
    if (!broken && !stopped_since(&m)) fault(self, "a validation nobody stopped says it was");
  } else if (got[0] == 0) {
    /* Refused: another thread's validation runs, or FinalizeDLL does. */
    char text[512];
    if (last_error(text, sizeof text) == 0)
      fault(self, "a validation refused with an empty report has no last error");
  } else if (kind != 2 && !has_own_tag(got, self)) {
    fault(self, "a validation's report does not name the thread's document: \"%.300s\"", got);
  }
  free(got);
}

/* A receipt as the gateway signs it, without the signature's own parts. */
static const char kReceiptHead[] =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><Object>"
    "<Potwierdzenie xmlns=\"http://upo.schematy.mf.gov.pl/KD/2008/01/\" wersjaSchemy=\"7.0\">";
static const char kReceiptTail[] = "</Potwierdzenie></Object></Signature>";
static char* large_receipt;    /* kLargeFields fields the page lists one by one */
static atomic_int large_pages; /* at most kLargePages a run: pages are made one after another */

static double page_bound(void) {
  return kPageBound + (plan.large ? kLargePages * kLargePageBound : 0);
}

static void op_receipt(struct Rng* rng, int large) {
  char receipt[512];
  snprintf(receipt, sizeof receipt, "%s<NumerReferencyjny>QT%dQ-%d</NumerReferencyjny>%s",
           kReceiptHead, self, rng_below(rng, 1000), kReceiptTail);
  const struct Moment m = moment();
  const char16_t* page = NULL;
  /* Pages are made one at a time: this one may wait for the large ones of other threads. */
  enter("PrepareHTMLUPO", page_bound());
  const QBool made = api.PrepareHTMLUPO(large ? large_receipt : receipt, NULL, &page);
  leave();
  const double returned = host_now();
  char* got = narrow_copy(page);
  check_foreign("a receipt page", got);
  if (strcmp(got, kPageStopped) == 0) {
    if (!stopped_since(&m)) fault(self, "a receipt page nobody stopped says it was");
    /* README: a stopped page ends within a second. */
    const double after = returned - atomic_load(&last_stop);
    if (after > host_scaled(kPageStopBound))
      fault(self, "a receipt page returned %.1f s after the stop (bound %.1f s)", after,
            host_scaled(kPageStopBound));
  } else if (made && !large && !has_own_tag(got, self)) {
    fault(self, "a receipt page does not show the thread's receipt: \"%.300s\"", got);
  } else if (!made) {
    char text[512];
    if (last_error(text, sizeof text) == 0 && !stopped_since(&m))
      fault(self, "PrepareHTMLUPO returned False with no stop and no last error");
  }
  free(got);
}

static void op_quick(struct Rng* rng, int which) {
  char16_t path[2600], user[16], password[16];
  const struct Moment m = moment();
  char tag[16];
  snprintf(tag, sizeof tag, "QT%dQ", self);
  host_wide(user, 16, tag);
  host_wide(password, 16, tag);
  switch (which) {
    case 0: {
      enter("the certificate list", kQuickBound);
      const int32_t count = GetCertyficateCount_();
      const int32_t index = api.GetCertCurrentIndex();
      const char16_t* text = NULL;
      const QBool has = api.GetCertyficate(rng_chance(rng, 50) ? -1 : 0, &text);
      leave();
      (void)count, (void)index, (void)has;
      break;
    }
    case 1:
      enter("SetProxyParamsHTTP(S)", kQuickBound);
      SetProxyParamsHTTP_(user, password, u"", 0);
      api.SetProxyParamsHTTPS(user, password, u"", 0);
      leave();
      break;
    case 2: {
      /* A failed add empties the queue: under the host's lock. */
      if (!lock_queue()) break;
      enter("AddXMLJPKFile", kQuickBound);
      const int32_t added = api.AddXMLJPKFile(document_path(path, 2600, self, "missing"), sdt_JPK);
      leave();
      pthread_mutex_unlock(&queue_lock);
      char text[512];
      const int32_t code = last_error(text, sizeof text);
      if (added == -5 && (code != -5 || !has_own_tag(text, self)))
        fault(self, "AddXMLJPKFile of a missing file: last error %d \"%s\"", code, text);
      else if (added != -5 && !stopped_since(&m))
        fault(self, "AddXMLJPKFile of a missing file gave %d", added);
      break;
    }
    case 3: {
      char text[512];
      const int32_t code = last_error(text, sizeof text);
      /* Every call of this thread had its last error read: one here was written by work that
       * ended afterwards. */
      if (code != 0 && !stopped_since(&m))
        fault(self, "a last error no call of this thread made: %d \"%s\"", code, text);
      break;
    }
    case 4:
      atomic_fetch_add(&breaks_of_all.begun, 1);
      enter("SignSendBreak(NULL)", kQuickBound);
      api.SignSendBreak(NULL);
      leave();
      atomic_fetch_add(&breaks_of_all.ended, 1);
      break;
    case 5:
      atomic_fetch_add(&upo_breaks_of_all.begun, 1);
      enter("BreakGetUPO(NULL)", kQuickBound);
      api.BreakGetUPO(NULL);
      leave();
      atomic_fetch_add(&upo_breaks_of_all.ended, 1);
      break;
    default:
      atomic_fetch_add(&validation_breaks.begun, 1);
      enter("XMLValidateBreak", kQuickBound);
      api.XMLValidateBreak();
      leave();
      atomic_fetch_add(&validation_breaks.ended, 1);
      break;
  }
  /* A break that found nothing to end says so (BreakGetUPO: -21), and a call that FinalizeDLL
   * refused says why: read, so that the next check of the last error sees only what comes
   * later. */
  if (which != 2 && which != 3) {
    char text[512];
    last_error(text, sizeof text);
  }
}

/* A stop begins (FinalizeDLL or the exit). */
static void stop_begins(void) {
  atomic_store(&last_stop, host_now());
  if (atomic_load(&stalls_running)) atomic_fetch_add(&met_stall_at_stop, 1);
}

static void op_finalize(void) {
  atomic_store(&creds_ready, 0);
  stop_begins();
  atomic_fetch_add(&finalize_began, 1);
  const double began = host_now();
  enter("FinalizeDLL", finalize_bound());
  api.FinalizeDLL();
  leave();
  const double took = host_now() - began;
  atomic_fetch_add(&finalize_ended, 1);
  if (took > host_scaled(finalize_bound()))
    fault(self, "FinalizeDLL took %.1f s (bound %.1f s)", took, host_scaled(finalize_bound()));
  /* The next load: its first calls. */
  set_credentials();
}

/* One operation, weighted. After the library's exit path (`late`), no FinalizeDLL. */
static void operate(struct Rng* rng, int sequence, int late) {
  if (late) { /* after the library's exit path: all is refused */
    op_submit(rng);
    return;
  }
  if (plan.reloads && self == plan.finalizer && rng_chance(rng, 70)) {
    op_finalize();
    return;
  }
  if (plan.reloads && self != plan.finalizer && rng_chance(rng, 60)) {
    op_get_upo(rng, sequence);
    return;
  }
  const int roll = rng_below(rng, 100);
  if (roll < 24) op_submit(rng);
  else if (roll < 36) op_get_upo(rng, sequence);
  else if (roll < 42) op_validate(rng, 0);
  else if (roll < 46) op_validate(rng, 1);
  else if (roll < 49) op_validate(rng, plan.large ? 2 : 1);
  else if (roll < 57) op_receipt(rng, 0);
  else if (roll < 59)
    op_receipt(rng, plan.large && atomic_fetch_add(&large_pages, 1) < kLargePages);
  else if (roll < 80) op_quick(rng, rng_below(rng, 7));
  else if (roll < 90 && self == plan.finalizer && !late) op_finalize();
  else host_sleep_ms(rng_below(rng, 150));
}

/* ---- The process's end -------------------------------------------------------------------- */

static void end_process(void) {
  stop_begins();
  if (atomic_load(&finalize_began) != atomic_load(&finalize_ended))
    atomic_fetch_add(&met_exit_in_finalize, 1);
  atomic_store(&exit_began, 1);
  exit(kExitCode);
}

static void* thread_body(void* arg) {
  self = (int)(intptr_t)arg;
  struct Rng rng = {seed * 1000003u + (uint64_t)self * 7777u + 11};
  GMainContext* context = NULL;
  if (self != 0) {
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
  }
  /* No thread ends the process before the exit handler knows every thread it must join. */
  while (!atomic_load(&threads_made)) host_sleep_ms(1);
  int sequence = 0;
  for (; sequence < plan.ops[self] && !atomic_load(&stop_threads); ++sequence) {
    if (self == plan.end_thread && sequence == plan.end_at &&
        (plan.end == END_EXIT_MAIN || plan.end == END_EXIT_THREAD))
      end_process();
    operate(&rng, sequence, 0);
  }
  /* An exit planned after the thread's last operation. */
  if (self == plan.end_thread && (plan.end == END_EXIT_MAIN || plan.end == END_EXIT_THREAD) &&
      !atomic_load(&stop_threads))
    end_process();
  /* Threads still running when the library's exit path has run call on: all is refused. */
  if (atomic_load(&stop_threads))
    for (int late = 1 + rng_below(&rng, 2); late > 0; --late) operate(&rng, ++sequence, 1);
  if (context != NULL) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  atomic_fetch_add(&threads_done, 1);
  atomic_store(&bodies_ended[self], 1);
  return NULL;
}

static atomic_int ended_once;

#ifndef HOST_SANITIZED
/* A thread the exit handler cannot join prints where it is. */
static void on_stack_asked(int signal_number) {
  (void)signal_number;
  void* frames[64];
  const int count = backtrace(frames, 64);
  static const char head[] = "its stack:\n";
  if (write(2, head, sizeof head - 1) < 0) _exit(4);
  backtrace_symbols_fd(frames, count, 2);
}
#endif

void torture_host_end(void) {
  if (!in_child || atomic_fetch_add(&ended_once, 1) != 0) return;
  atomic_store(&library_exited, 1);
  atomic_store(&stop_threads, 1);
  const pthread_t me = pthread_self();
  for (int i = 1; i < plan.threads; ++i) {
    if (pthread_equal(threads[i], me)) continue;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += (time_t)host_scaled(finalize_bound() + 10);
    if (pthread_timedjoin_np(threads[i], NULL, &until) != 0) {
      const char* call = atomic_load(&watches[i].call);
      fault(i, "the host's exit handler cannot join the thread: it is still in %s",
            call                            ? call
            : atomic_load(&bodies_ended[i]) ? "its thread's end (the destructors of its state)"
                                            : "its own code");
#ifndef HOST_SANITIZED
      signal(SIGUSR2, on_stack_asked);
      pthread_kill(threads[i], SIGUSR2);
      host_sleep_ms(500);
#endif
      host_report('F');
      _exit(1);
    }
  }
  host_report('J');
  fprintf(stderr,
          "met: %d FinalizeDLL, %d GetUPO, %d stopped session(s) with the closing text, %d stop(s) "
          "during a stalled callback, %d exit(s) during FinalizeDLL, %d callback(s) left by "
          "pthread_exit\n",
          atomic_load(&finalize_began), atomic_load(&met_questions), atomic_load(&met_stopped),
          atomic_load(&met_stall_at_stop), atomic_load(&met_exit_in_finalize),
          atomic_load(&met_thread_exits));
  if (atomic_load(&host_failures)) host_report('F');
  host_report('E');
  host_remove_temp_root();
}

#ifndef HOST_SANITIZED
/* A crash's stack on stderr (the sanitizers print their own). */
static void on_crash(int signal_number) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  static const char head[] = "the host crashed; its stack:\n";
  if (write(2, head, sizeof head - 1) < 0) _exit(4);
  backtrace_symbols_fd(frames, count, 2);
  for (int i = 0; i < plan.threads; ++i) {
    char line[160];
    const char* call = atomic_load(&watches[i].call);
    const int n =
        snprintf(line, sizeof line, "thread %d was in %s\n", i, call ? call : "its own code");
    if (write(2, line, (size_t)n) < 0) _exit(4);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}
#endif

static int run_child(const char* library) {
#ifndef HOST_SANITIZED
  signal(SIGSEGV, on_crash);
  signal(SIGBUS, on_crash);
  signal(SIGABRT, on_crash);
#endif
  make_plan();
#ifndef TORTURE_HOST_STATIC
  atexit(torture_host_end);
#endif
  host_prepare_schemas(plan.large);
  write_documents();
  if (plan.large) {
    static const char field[] = "<Pole>1</Pole>";
    const size_t fields = kLargeFields;
    large_receipt = malloc(sizeof kReceiptHead + fields * (sizeof field - 1) + sizeof kReceiptTail);
    if (large_receipt == NULL) _exit(2);
    char* end = stpcpy(large_receipt, kReceiptHead);
    for (size_t i = 0; i < fields; ++i) end = stpcpy(end, field);
    stpcpy(end, kReceiptTail);
  }
  host_load(&api, library);
  GetCertyficateCount_ = (int32_t(*)(void))dlsym(api.library, "GetCertyficateCount");
  OneSignSendJPK_ = (QBool(*)(QBool, const char16_t*, TDocumentType, const char16_t*))dlsym(
      api.library, "OneSignSendJPK");
  SetProxyParamsHTTP_ = (void (*)(const char16_t*, const char16_t*, const char16_t*, int32_t))dlsym(
      api.library, "SetProxyParamsHTTP");
  if (!GetCertyficateCount_ || !OneSignSendJPK_ || !SetProxyParamsHTTP_) _exit(2);
  self = 0;
  set_credentials();
  pthread_t dog;
  pthread_create(&dog, NULL, watchdog, NULL);
  pthread_detach(dog);
  threads[0] = pthread_self();
  for (int i = 1; i < plan.threads; ++i)
    if (pthread_create(&threads[i], NULL, thread_body, (void*)(intptr_t)i) != 0) _exit(2);
  atomic_store(&threads_made, 1);
  thread_body((void*)0);
  /* Main's own operations are done. */
  if (plan.end == END_EXIT_THREAD) {
    for (;;) host_sleep_ms(100); /* the other thread's exit ends the process */
  }
  if (plan.end == END_RETURN_AFTER_ALL || plan.end == END_FINALIZE_RETURN) {
    /* Each of their calls is watched; the parent ends a run that stops making steps. */
    while (atomic_load(&threads_done) < plan.threads) host_sleep_ms(5);
    if (plan.end == END_FINALIZE_RETURN) {
      plan.finalizer = 0;
      op_finalize();
    }
  }
  stop_begins();
  atomic_store(&exit_began, 1);
  return kExitCode;
}

/* The longest step's bound: the parent's watch of the child ends a run that made no step for
 * longer (the child's own watch has named the call by then). */
static double quiet_bound(void) {
  double longest = session_bound(1220);
  if (page_bound() > longest) longest = page_bound();
  if (kValidationBound + 1.5 > longest) longest = kValidationBound + 1.5;
  return longest + 10.0;
}

/* A hanging child's stacks, when gdb is there. */
static void show_stacks(pid_t child) {
  char command[200];
  snprintf(command, sizeof command,
           "command -v gdb >/dev/null && gdb -p %d -batch -nx -ex 'thread apply all bt' 1>&2",
           (int)child);
  if (system(command) != 0) fprintf(stderr, "(no stacks: gdb is missing or failed)\n");
}

/* What on the child's stderr names a fault the child could not count itself. */
static const char* const kMarkers[] = {"terminate called",         "FATAL: exception not rethrown",
                                       "ERROR: AddressSanitizer",  "ERROR: LeakSanitizer",
                                       "WARNING: ThreadSanitizer", "runtime error:",
                                       "did not end within"};

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <libQerlinUI.so> <ok|init-hang|status-hang> <seed>\n", argv[0]);
    return 2;
  }
  scenario = argv[2];
  seed = strtoull(argv[3], NULL, 10);
  tracing = getenv("TORTURE_TRACE") != NULL;
  make_plan();
  printf("seed %llu, scenario %s: %d thread(s), FinalizeDLL on thread %d, end: %s", seed, scenario,
         plan.threads, plan.finalizer, kEndNames[plan.end]);
  if (plan.end == END_EXIT_MAIN || plan.end == END_EXIT_THREAD)
    printf(" (thread %d after %d operations)", plan.end_thread, plan.end_at);
  if (plan.reloads) printf(", reloads");
  printf("%s%s%s\n", plan.python ? ", python callbacks" : "",
         plan.authdata ? ", authorizing data" : "", plan.large ? ", large work" : "");
  if (strcmp(argv[1], "-") == 0) return 0; /* the plan alone, to choose seeds by */
  FILE* log = tmpfile();
  if (log == NULL) return 2;
  int status = 0;
  char seen[64];
  host_on_hang = show_stacks;
  const int forked = host_fork_watching(&status, seen, sizeof seen, quiet_bound());
  if (forked < 0) return 2;
  if (forked == 0) {
    in_child = 1;
    dup2(fileno(log), 2);
    return run_child(argv[1]);
  }
  /* The child's stderr, shown, and searched for what it could not count. */
  fflush(log);
  rewind(log);
  char line[4096];
  while (fgets(line, sizeof line, log) != NULL) {
    fputs(line, stderr);
    for (size_t i = 0; i < sizeof kMarkers / sizeof kMarkers[0]; ++i)
      if (strstr(line, kMarkers[i]) != NULL) {
        fprintf(stderr, "FAULT (seed %llu): the host's stderr says \"%s\"\n", seed, kMarkers[i]);
        atomic_fetch_add(&host_failures, 1);
      }
  }
  fclose(log);
  if (WIFSIGNALED(status))
    fprintf(stderr, "FAULT (seed %llu): the host ended by signal %d\n", seed, WTERMSIG(status));
  else if (WIFEXITED(status) && WEXITSTATUS(status) != kExitCode)
    fprintf(stderr, "FAULT (seed %llu): the host ended with code %d, not %d\n", seed,
            WEXITSTATUS(status), kExitCode);
  HOST_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == kExitCode);
  HOST_CHECK(strchr(seen, 'F') == NULL && strchr(seen, 'H') == NULL);
  HOST_CHECK(strchr(seen, 'J') != NULL && strchr(seen, 'E') != NULL);
  if (strchr(seen, 'E') == NULL)
    fprintf(stderr, "the host's exit handler did not end: \"%s\"\n", seen);
  return host_result("torture_host");
}
