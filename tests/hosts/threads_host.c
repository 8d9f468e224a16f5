/* A host that calls the library from several threads at once, with no lock of its own unless a
 * check says otherwise.
 *
 *   threads_host <libQerlinUI.so> <check>
 *
 * checks (scenario ok):
 *   wait           4 threads submit (a host lock around queueing and start only) and each waits
 *                  with WaitForEnd on its own session: every wait ends with its numbers
 *   validate-break a break right after XMLValidate began on a large text ends that validation;
 *                  the watchdog times each round from its first break to the call's return
 *   validate-break-reading  a break while XMLValidate still reads the host's text (a text of
 *                  64 MiB whose pages the host guards) ends the reading there: the text is not
 *                  read to its end
 *   first-call     after FinalizeDLL, 8 threads queue one document each at once: the session
 *                  then carries all 8
 *   empty-session  4 threads queue and start with no lock: no session starts empty, and a start
 *                  that finds the queue empty says so with -10010
 *   answers        each thread gets its own texts: last error, file-name report, receipt and
 *                  receipt page, whatever the other threads ask meanwhile
 *   finalize-outs  while FinalizeDLL runs on one thread, other threads' calls still write every
 *                  out-parameter; each FinalizeDLL, and the next load's start-up, ends although
 *                  the other threads have calls in flight
 *   texts-joined   a worker thread submits, waits, asks for the receipt, makes its page,
 *                  validates and reads its last error, then ends; the main
 *                  thread joins it and reads every text it was handed: one worker, then eight
 *                  side by side
 *   texts-bounded  a thread per call, hundreds of them, each handed a large text: the texts of
 *                  the threads that ended last stay readable, and the memory in use does not
 *                  grow with the number of threads */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include "host_watchdog.h"

#ifdef HOST_SANITIZED
/* The sanitizers' allocator counts what is in use (GCC ships no header for it). */
size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

static struct HostApi api;

/* ---- Threads ------------------------------------------------------------------------------ */

typedef void* (*ThreadBody)(void*);

static void run_threads(int count, ThreadBody body) {
  pthread_t threads[16];
  for (long i = 0; i < count; ++i)
    if (pthread_create(&threads[i], NULL, body, (void*)i) != 0) exit(2);
  for (int i = 0; i < count; ++i) pthread_join(threads[i], NULL);
}

/* A barrier the threads of one round pass together, so that their calls meet. */
static pthread_barrier_t start_line;

/* Counts the CR LF-joined numbers of a text (0 for an empty or null one). */
static int count_numbers(const char16_t* text) {
  if (text == NULL || text[0] == 0) return 0;
  int count = 1;
  for (; *text; ++text)
    if (*text == '\n') ++count;
  return count;
}

static size_t wide_length(const char16_t* text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

static char16_t* wide_copy(const char16_t* text) {
  size_t n = wide_length(text);
  char16_t* copy = malloc((n + 1) * sizeof *copy);
  if (copy == NULL) exit(2);
  if (n) memcpy(copy, text, n * sizeof *copy);
  copy[n] = 0;
  return copy;
}

static int wide_equal(const char16_t* a, const char16_t* b) {
  size_t n = wide_length(a);
  return n == wide_length(b) && (n == 0 || memcmp(a, b, n * sizeof *a) == 0);
}

static int wide_contains(const char16_t* text, const char* ascii) {
  size_t n = strlen(ascii), length = wide_length(text);
  for (size_t i = 0; i + n <= length; ++i) {
    size_t j = 0;
    while (j < n && text[i + j] == (char16_t)(unsigned char)ascii[j]) ++j;
    if (j == n) return 1;
  }
  return 0;
}

static char* small_document;

/* Rounds of a check that repeats to meet an interleaving. ThreadSanitizer reports unordered
 * accesses in any round in which both happen, whether or not the outcome went wrong, so it needs
 * a fifth of the rounds that the other builds make to see a fault in the outcome. */
#if defined(__SANITIZE_THREAD__)
#define ROUNDS(n) (((n) + 4) / 5)
#else
#define ROUNDS(n) (n)
#endif

/* Sessions report here rather than to a progress row of the library's own. */
static void on_progress_quiet(void* session, int64_t files, int64_t current, int64_t size,
                              int64_t position, QBool* user_break, int32_t err,
                              const char16_t* text) {
  (void)session, (void)files, (void)current, (void)size, (void)position, (void)user_break;
  (void)err, (void)text;
}
static pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;

/* Queues one small document and starts a session of it (under the host's lock when `locked`). */
static void* submit(int locked) {
  if (locked) pthread_mutex_lock(&queue_lock);
  HOST_CHECK(api.AddXMLJPK(small_document, sdt_JPK, u"jpk.xml") == 0);
  void* session = api.SignSendJPK(1, on_progress_quiet, NULL, 0);
  if (locked) pthread_mutex_unlock(&queue_lock);
  return session;
}

/* ---- wait --------------------------------------------------------------------------------- */

enum { kWaitThreads = 4, kWaitRounds = ROUNDS(25) };

static void* wait_body(void* unused) {
  (void)unused;
  for (int i = 0; i < kWaitRounds; ++i) {
    void* session = submit(1);
    HOST_CHECK(session != NULL);
    if (session == NULL) continue;
    const char16_t* numbers = NULL;
    const char16_t* returned = api.WaitForEnd(session, &numbers);
    HOST_CHECK(returned == numbers);
    HOST_CHECK(count_numbers(returned) == 1);
    if (count_numbers(returned) != 1) {
      char text[512];
      fprintf(stderr, "numbers: [%s] (%d)\n", host_narrow(text, sizeof text, returned),
              host_last_error(&api, text, sizeof text));
      fprintf(stderr, "error: %s\n", text);
    }
  }
  return NULL;
}

static void check_wait(void) {
  host_watch("wait", 120);
  run_threads(kWaitThreads, wait_body);
}

/* ---- validate-break, validate-break-reading ----------------------------------------------- */

/* Times one step: from its beginning (set by the caller) to its end; a step that runs past its
 * limit ends the process with its name. The making of the large text is no part of it. */
static _Atomic double step_began; /* 0: no step under way */
static double step_limit;
static void* step_watchdog(void* unused) {
  (void)unused;
  for (;;) {
    const double began = atomic_load(&step_began);
    if (began > 0 && host_now() - began > step_limit) {
      fprintf(stderr, "%s: the call did not return within %.0f s of the break (a hang)\n",
              host_watched, step_limit);
      _exit(1);
    }
    host_sleep_ms(20);
  }
  return NULL;
}
static void watch_steps(const char* name, double seconds) {
  host_watched = name;
  step_limit = host_scaled(seconds);
  pthread_t thread;
  pthread_create(&thread, NULL, step_watchdog, NULL);
  pthread_detach(thread);
}

static atomic_int validation_called;
static atomic_int validation_returned;

static void* break_soon(void* unused) {
  (void)unused;
  while (!atomic_load(&validation_called)) {
  }
  /* From the validation's first moments, while it still reads its text, until the call has
   * returned: a break that comes before the call has claimed its slot finds nothing to end, and on
   * a busy machine the call may claim it late. */
  atomic_store(&step_began, host_now());
  while (!atomic_load(&validation_returned)) api.XMLValidateBreak();
  return NULL;
}

/* XMLValidate(document) with a breaker beside it: False with the break's report. */
static void validate_with_breaks(const char* document, int round) {
  atomic_store(&validation_called, 0);
  atomic_store(&validation_returned, 0);
  pthread_t breaker;
  pthread_create(&breaker, NULL, break_soon, NULL);
  const char16_t* report = NULL;
  atomic_store(&validation_called, 1);
  const double began = host_now();
  QBool valid = api.XMLValidate(document, &report);
  const double took = host_now() - began;
  atomic_store(&step_began, 0.0);
  atomic_store(&validation_returned, 1);
  pthread_join(breaker, NULL);
  char text[256];
  HOST_CHECK(!valid);
  HOST_CHECK(strcmp(host_narrow(text, sizeof text, report),
                    "Sprawdzanie danych XML zosta?o przerwane.") == 0);
  if (strstr(text, "przerwane") == NULL)
    fprintf(stderr, "round %d: %.2f s, %s\n", round, took, text);
}

static void check_validate_break(void) {
  char* document = host_jpk_document(64u << 20);
  watch_steps("validate-break", 20);
  for (int round = 0; round < 3; ++round) validate_with_breaks(document, round);
  free(document);
}

/* A text whose reading the host watches: two of its pages are guarded, one 4 MiB in, where the
 * reading waits until the break was given, and the one of its end. */
enum { kGuardedSize = 64 << 20, kFirstGuard = 4 << 20 };
static char* guarded_text;
static long page_size;
static atomic_int first_guard_reached;
static atomic_int end_reached;
static atomic_int break_given;

static char* memory_page(const void* address) {
  return (char*)((uintptr_t)address & ~(uintptr_t)(page_size - 1));
}

static void on_guarded_page(int signal_number, siginfo_t* info, void* context) {
  (void)context;
  char* page = memory_page(info->si_addr);
  if (page == guarded_text + kFirstGuard) {
    atomic_store(&first_guard_reached, 1);
    const double until = host_now() + host_scaled(30);
    while (!atomic_load(&break_given) && host_now() < until) host_sleep_ms(1);
  } else if (page == memory_page(guarded_text + kGuardedSize - 1)) {
    atomic_store(&end_reached, 1);
  } else {
    signal(signal_number, SIG_DFL); /* a fault of its own: the process ends with it */
    return;
  }
  mprotect(page, (size_t)page_size, PROT_READ | PROT_WRITE);
}

static void* break_when_reading(void* unused) {
  (void)unused;
  while (!atomic_load(&first_guard_reached) && !atomic_load(&validation_returned)) host_sleep_ms(1);
  atomic_store(&step_began, host_now());
  api.XMLValidateBreak();
  atomic_store(&break_given, 1);
  while (!atomic_load(&validation_returned)) {
    api.XMLValidateBreak();
    host_sleep_ms(1);
  }
  return NULL;
}

static void check_validate_break_reading(void) {
  page_size = sysconf(_SC_PAGESIZE);
  guarded_text =
      mmap(NULL, kGuardedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (guarded_text == MAP_FAILED) exit(2);
  memset(guarded_text, 'a', kGuardedSize - 1);
  guarded_text[kGuardedSize - 1] = 0;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = on_guarded_page;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, NULL);
  mprotect(guarded_text + kFirstGuard, (size_t)page_size, PROT_NONE);
  mprotect(memory_page(guarded_text + kGuardedSize - 1), (size_t)page_size, PROT_NONE);

  watch_steps("validate-break-reading", 20);
  pthread_t breaker;
  pthread_create(&breaker, NULL, break_when_reading, NULL);
  const char16_t* report = NULL;
  const QBool valid = api.XMLValidate(guarded_text, &report);
  atomic_store(&step_began, 0.0);
  atomic_store(&validation_returned, 1);
  pthread_join(breaker, NULL);
  char text[256];
  HOST_CHECK(!valid);
  HOST_CHECK(atomic_load(&first_guard_reached));
  HOST_CHECK(strcmp(host_narrow(text, sizeof text, report),
                    "Sprawdzanie danych XML zosta?o przerwane.") == 0);
  /* The reading stopped at the break. */
  HOST_CHECK(!atomic_load(&end_reached));
  munmap(guarded_text, kGuardedSize);
}

/* ---- first-call --------------------------------------------------------------------------- */

enum { kFirstCallThreads = 8, kFirstCallRounds = ROUNDS(20) };

static void* first_call_body(void* unused) {
  (void)unused;
  pthread_barrier_wait(&start_line);
  HOST_CHECK(api.AddXMLJPK(small_document, sdt_JPK, u"jpk.xml") == 0);
  return NULL;
}

static void check_first_call(void) {
  host_watch("first-call", 240);
  pthread_barrier_init(&start_line, NULL, kFirstCallThreads);
  for (int round = 0; round < kFirstCallRounds; ++round) {
    api.FinalizeDLL();
    run_threads(kFirstCallThreads, first_call_body);
    host_use_emulator(&api);
    void* session = api.SignSendJPK(1, on_progress_quiet, NULL, 0);
    HOST_CHECK(session != NULL);
    const char16_t* numbers = api.WaitForEnd(session, NULL);
    int count = count_numbers(numbers);
    if (count != kFirstCallThreads) fprintf(stderr, "round %d: %d documents\n", round, count);
    HOST_CHECK(count == kFirstCallThreads);
  }
  pthread_barrier_destroy(&start_line);
}

/* ---- empty-session ------------------------------------------------------------------------ */

enum { kEmptyThreads = 4, kEmptyRounds = ROUNDS(25) };
static atomic_int empty_successes; /* a finish with no number and no error */
static atomic_int numbers_reported;
static atomic_int sessions_started;

static void on_finish_count(void* session, const char16_t* number, int32_t status,
                            const char16_t* status_text, const char16_t* upo, QBool user_break,
                            int32_t err, const char16_t* text) {
  (void)session, (void)status, (void)status_text, (void)upo, (void)user_break, (void)text;
  if (number == NULL || number[0] == 0) {
    char reason[256];
    fprintf(stderr, "empty finish: break %d, error %d %s\n", user_break, err,
            host_narrow(reason, sizeof reason, text));
    if (err == 0) atomic_fetch_add(&empty_successes, 1);
  } else {
    atomic_fetch_add(&numbers_reported, 1);
  }
}

static void* empty_body(void* unused) {
  (void)unused;
  pthread_barrier_wait(&start_line);
  for (int i = 0; i < kEmptyRounds; ++i) {
    HOST_CHECK(api.AddXMLJPK(small_document, sdt_JPK, u"jpk.xml") == 0);
    void* session = api.SignSendJPK(1, on_progress_quiet, on_finish_count, 0);
    if (session != NULL) {
      atomic_fetch_add(&sessions_started, 1);
      api.WaitForEnd(session, NULL);
    } else {
      char text[256];
      HOST_CHECK(host_last_error(&api, text, sizeof text) == -10010);
    }
  }
  return NULL;
}

static void check_empty_session(void) {
  host_watch("empty-session", 240);
  host_use_emulator(&api);
  pthread_barrier_init(&start_line, NULL, kEmptyThreads);
  run_threads(kEmptyThreads, empty_body);
  pthread_barrier_destroy(&start_line);
  /* A document left queued by the last start goes with one more session. */
  void* rest = api.SignSendJPK(1, on_progress_quiet, on_finish_count, 0);
  if (rest != NULL) api.WaitForEnd(rest, NULL);
  HOST_CHECK(atomic_load(&empty_successes) == 0);
  HOST_CHECK(atomic_load(&numbers_reported) == kEmptyThreads * kEmptyRounds);
  printf("%d sessions, %d numbers\n", atomic_load(&sessions_started),
         atomic_load(&numbers_reported));
}

/* ---- answers ------------------------------------------------------------------------------ */

enum { kAnswerThreads = 8, kAnswerRounds = ROUNDS(40) };
static char16_t* numbers_of[kAnswerThreads];
static char16_t* receipt_of[kAnswerThreads];
static char* receipt_text_of[kAnswerThreads];
static char16_t* page_of[kAnswerThreads];
static char16_t* name_report_of[kAnswerThreads];

/* Each thread's own missing file and badly named file. */
static void thread_names(long index, char16_t* missing, char16_t* bad_name) {
  char text[128];
  snprintf(text, sizeof text, "%s/missing-%ld.xml", host_gateway_dir(), index);
  host_wide(missing, 128 + 4096, text);
  /* Names of different lengths fail different rules. */
  snprintf(text, sizeof text, "%s/%.*s", host_gateway_dir(), (int)(index + 1), "a#b#c#d#e#");
  host_wide(bad_name, 128 + 4096, text);
}

static void* answers_body(void* arg) {
  long index = (long)arg;
  char16_t missing[128 + 4096], bad_name[128 + 4096];
  char expected[64];
  thread_names(index, missing, bad_name);
  snprintf(expected, sizeof expected, "missing-%ld.xml", index);
  pthread_barrier_wait(&start_line);
  for (int round = 0; round < kAnswerRounds; ++round) {
    /* The last error of this thread's own call. */
    HOST_CHECK(api.AddXMLJPKFile(missing, sdt_JPK) == -5);
    const char16_t* error = NULL;
    HOST_CHECK(api.JPKGetLastError(&error) == -5);
    HOST_CHECK(wide_contains(error, expected));
    /* Its own file-name report, read whole after the others' calls. */
    const char16_t* report = NULL;
    HOST_CHECK(!api.FileNameValidate(bad_name, &report));
    HOST_CHECK(wide_equal(report, name_report_of[index]));
    /* Its own receipt and receipt page. */
    const char16_t* upo = NULL;
    const char16_t* status_text = NULL;
    int32_t status = 0;
    HOST_CHECK(api.GetUPO(1, numbers_of[index], &upo, &status, &status_text));
    HOST_CHECK(wide_equal(upo, receipt_of[index]));
    const char16_t* page = NULL;
    HOST_CHECK(api.PrepareHTMLUPO(receipt_text_of[index], NULL, &page));
    HOST_CHECK(wide_equal(page, page_of[index]));
    HOST_CHECK(wide_equal(report, name_report_of[index]));
    HOST_CHECK(wide_equal(upo, receipt_of[index]));
  }
  return NULL;
}

static void check_answers(void) {
  host_watch("answers", 240);
  host_use_emulator(&api);
  for (int i = 0; i < kAnswerThreads; ++i)
    HOST_CHECK(api.AddXMLJPK(small_document, sdt_JPK, u"jpk.xml") == 0);
  void* session = api.SignSendJPK(1, on_progress_quiet, NULL, 0);
  HOST_CHECK(session != NULL);
  const char16_t* numbers = api.WaitForEnd(session, NULL);
  HOST_CHECK(count_numbers(numbers) == kAnswerThreads);
  if (count_numbers(numbers) != kAnswerThreads) return;
  /* What each thread should get, asked one after another. */
  const char16_t* cursor = numbers;
  for (int i = 0; i < kAnswerThreads; ++i) {
    size_t n = 0;
    while (cursor[n] && cursor[n] != '\r') ++n;
    numbers_of[i] = calloc(n + 1, sizeof(char16_t));
    memcpy(numbers_of[i], cursor, n * sizeof(char16_t));
    cursor += n;
    while (*cursor == '\r' || *cursor == '\n') ++cursor;
    const char16_t* upo = NULL;
    const char16_t* status_text = NULL;
    int32_t status = 0;
    HOST_CHECK(api.GetUPO(1, numbers_of[i], &upo, &status, &status_text));
    receipt_of[i] = wide_copy(upo);
    receipt_text_of[i] = malloc(wide_length(upo) + 1);
    host_narrow(receipt_text_of[i], wide_length(upo) + 1, upo);
    const char16_t* page = NULL;
    HOST_CHECK(api.PrepareHTMLUPO(receipt_text_of[i], NULL, &page));
    page_of[i] = wide_copy(page);
    char16_t missing[128 + 4096], bad_name[128 + 4096];
    thread_names(i, missing, bad_name);
    const char16_t* report = NULL;
    HOST_CHECK(!api.FileNameValidate(bad_name, &report));
    name_report_of[i] = wide_copy(report);
  }
  pthread_barrier_init(&start_line, NULL, kAnswerThreads);
  run_threads(kAnswerThreads, answers_body);
  pthread_barrier_destroy(&start_line);
  for (int i = 0; i < kAnswerThreads; ++i) {
    free(numbers_of[i]), free(receipt_of[i]), free(receipt_text_of[i]);
    free(page_of[i]), free(name_report_of[i]);
  }
}

/* ---- finalize-outs ------------------------------------------------------------------------ */

static atomic_int finalizing_done;
static const char16_t kStale[] = u"stale";

static void* outs_body(void* unused) {
  (void)unused;
  while (!atomic_load(&finalizing_done)) {
    const char16_t* error = kStale;
    api.JPKGetLastError(&error);
    HOST_CHECK(error != kStale && error != NULL);
    const char16_t* upo = kStale;
    const char16_t* status_text = kStale;
    int32_t status = -7;
    api.GetUPO(1, NULL, &upo, &status, &status_text);
    HOST_CHECK(upo != kStale && upo != NULL && status_text != kStale && status_text != NULL);
    HOST_CHECK(status == 0);
    const char16_t* report = kStale;
    api.FileNameValidate(u"", &report);
    HOST_CHECK(report != kStale && report != NULL);
    const char16_t* numbers = kStale;
    api.WaitForEnd(NULL, &numbers);
    HOST_CHECK(numbers != kStale && numbers != NULL);
  }
  return NULL;
}

static void* finalize_loop(void* unused) {
  (void)unused;
  for (int round = 0; round < ROUNDS(200); ++round) {
    const double began = host_now();
    api.FinalizeDLL();
    /* The readers' calls in flight end as soon as their work is stopped. */
    HOST_CHECK(host_now() - began < host_scaled(5));
    /* The next load, with a session under way for the next FinalizeDLL to end. */
    host_use_emulator(&api);
    HOST_CHECK(api.AddXMLJPK(small_document, sdt_JPK, u"jpk.xml") == 0);
    api.SignSendJPK(1, on_progress_quiet, NULL, 0);
  }
  atomic_store(&finalizing_done, 1);
  return NULL;
}

static void check_finalize_outs(void) {
  host_watch("finalize-outs", 240);
  pthread_t readers[3], finalizer;
  for (int i = 0; i < 3; ++i) pthread_create(&readers[i], NULL, outs_body, NULL);
  pthread_create(&finalizer, NULL, finalize_loop, NULL);
  pthread_join(finalizer, NULL);
  for (int i = 0; i < 3; ++i) pthread_join(readers[i], NULL);
}

/* ---- texts-joined, texts-bounded ---------------------------------------------------------- */

/* Each text a worker was handed (one of each kind), and what it read there before it ended. */
enum { kTextKinds = 6, kTextWorkers = 8 };
static const char* const kTextNames[kTextKinds] = {"WaitForEnd",      "GetUPO (receipt)",
                                                   "GetUPO (status)", "PrepareHTMLUPO",
                                                   "XMLValidate",     "JPKGetLastError"};
struct WorkerTexts {
  long index;
  const char16_t* handed[kTextKinds];
  char16_t* read[kTextKinds];
};

static void* texts_worker(void* arg) {
  struct WorkerTexts* worker = arg;
  const char16_t** handed = worker->handed;
  for (int i = 0; i < kTextKinds; ++i) handed[i] = NULL;
  void* session = submit(1);
  HOST_CHECK(session != NULL);
  api.WaitForEnd(session, &handed[0]);
  int32_t status = 0;
  HOST_CHECK(api.GetUPO(1, handed[0], &handed[1], &status, &handed[2]));
  char* receipt = malloc(wide_length(handed[1]) + 1);
  if (receipt == NULL) exit(2);
  host_narrow(receipt, wide_length(handed[1]) + 1, handed[1]);
  HOST_CHECK(api.PrepareHTMLUPO(receipt, NULL, &handed[3]));
  free(receipt);
  /* A document without the header's facts has a report of its own; a validation of another
   * thread meanwhile refuses this one with an empty report. */
  api.XMLValidate("<a/>", &handed[4]);
  char path[4200];
  char16_t missing[4300];
  snprintf(path, sizeof path, "%s/missing-%ld.xml", host_gateway_dir(), worker->index);
  /* A failed add empties the queue: under the lock that the other workers queue and start with. */
  pthread_mutex_lock(&queue_lock);
  HOST_CHECK(api.AddXMLJPKFile(host_wide(missing, 4300, path), sdt_JPK) == -5);
  pthread_mutex_unlock(&queue_lock);
  HOST_CHECK(api.JPKGetLastError(&handed[5]) == -5);
  for (int i = 0; i < kTextKinds; ++i) worker->read[i] = wide_copy(handed[i]);
  return NULL;
}

/* After the worker ended: each text it was handed still reads as it read it. */
static void check_worker_texts(struct WorkerTexts* worker) {
  char expected[64];
  snprintf(expected, sizeof expected, "missing-%ld.xml", worker->index);
  for (int i = 0; i < kTextKinds; ++i) {
    if (!wide_equal(worker->handed[i], worker->read[i]))
      fprintf(stderr, "worker %ld: %s changed after the thread ended\n", worker->index,
              kTextNames[i]);
    HOST_CHECK(wide_equal(worker->handed[i], worker->read[i]));
  }
  HOST_CHECK(count_numbers(worker->read[0]) == 1);
  HOST_CHECK(wide_contains(worker->read[1], "Potwierdzenie"));
  HOST_CHECK(wide_contains(worker->read[3], "<html>"));
  HOST_CHECK(wide_contains(worker->read[5], expected));
  for (int i = 0; i < kTextKinds; ++i) free(worker->read[i]);
}

static void run_text_workers(int count) {
  struct WorkerTexts workers[kTextWorkers];
  pthread_t threads[kTextWorkers];
  for (int i = 0; i < count; ++i) {
    workers[i].index = i;
    if (pthread_create(&threads[i], NULL, texts_worker, &workers[i]) != 0) exit(2);
  }
  for (int i = 0; i < count; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < count; ++i) check_worker_texts(&workers[i]);
}

static void check_texts_joined(void) {
  host_watch("texts-joined", 240);
  host_use_emulator(&api);
  run_text_workers(1);
  run_text_workers(kTextWorkers);
}

/* The memory the host's process has in use (the sanitizers' allocator or glibc's). */
static size_t heap_in_use(void) {
#ifdef HOST_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

/* The header's bound: the texts of the 64 threads that ended last are kept. */
enum { kKeptThreads = 64, kBatch = 8, kLongName = 60000 };
static char16_t long_missing_name[kLongName + 64];

struct ShortThread {
  const char16_t* report;
  char16_t* read;
};

static void* short_thread_body(void* arg) {
  struct ShortThread* thread = arg;
  HOST_CHECK(!api.FileNameValidate(long_missing_name, &thread->report));
  thread->read = wide_copy(thread->report);
  return NULL;
}

/* `count` threads, `kBatch` at a time, each validating one file name; the last batch's reports
 * are read after its threads ended. */
static void run_short_threads(int count) {
  struct ShortThread batch[kBatch];
  pthread_t threads[kBatch];
  for (int done = 0; done < count; done += kBatch) {
    for (int i = 0; i < kBatch; ++i)
      if (pthread_create(&threads[i], NULL, short_thread_body, &batch[i]) != 0) exit(2);
    for (int i = 0; i < kBatch; ++i) pthread_join(threads[i], NULL);
    for (int i = 0; i < kBatch; ++i) {
      if (done + kBatch >= count) {
        HOST_CHECK(wide_equal(batch[i].report, batch[i].read));
        HOST_CHECK(wide_contains(batch[i].read, "missing-long"));
      }
      free(batch[i].read);
    }
  }
}

static void check_texts_bounded(void) {
  host_watch("texts-bounded", 240);
  /* A missing file with a long name: a report of about 120 KB (UTF-16) per thread. */
  char name[kLongName + 64];
  int length = snprintf(name, sizeof name, "%s/missing-long-", host_gateway_dir());
  while (length < kLongName) name[length++] = 'x';
  name[length] = 0;
  host_wide(long_missing_name, sizeof long_missing_name / sizeof(char16_t), name);
  /* Enough threads to fill what is kept, then many more of the same. */
  run_short_threads(kKeptThreads + kBatch);
  const size_t before = heap_in_use();
  enum { kMoreThreads = 4 * kKeptThreads };
  run_short_threads(kMoreThreads);
  const size_t after = heap_in_use();
  const double grown = after > before ? (double)(after - before) : 0.0;
  /* Kept for every thread, the texts would add some 30 MB; the ring holds 64 of them already. */
  printf("%d threads more: %.0f KB more in use\n", kMoreThreads, grown / 1024);
  HOST_CHECK(grown < 4.0 * 1024 * 1024);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: threads_host <libQerlinUI.so> <check>\n");
    return 2;
  }
  const char* check = argv[2];
  host_load(&api, argv[1]);
  small_document = host_jpk_document(2000);
  if (strcmp(check, "wait") == 0) {
    host_use_emulator(&api);
    check_wait();
  } else if (strcmp(check, "validate-break") == 0) {
    check_validate_break();
  } else if (strcmp(check, "validate-break-reading") == 0) {
    check_validate_break_reading();
  } else if (strcmp(check, "first-call") == 0) {
    check_first_call();
  } else if (strcmp(check, "empty-session") == 0) {
    check_empty_session();
  } else if (strcmp(check, "answers") == 0) {
    check_answers();
  } else if (strcmp(check, "finalize-outs") == 0) {
    check_finalize_outs();
  } else if (strcmp(check, "texts-joined") == 0) {
    check_texts_joined();
  } else if (strcmp(check, "texts-bounded") == 0) {
    check_texts_bounded();
  } else {
    fprintf(stderr, "unknown check: %s\n", check);
    return 2;
  }
  api.FinalizeDLL();
  free(small_document);
  return host_result(check);
}
