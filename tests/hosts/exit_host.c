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
 *        upo-page    PrepareHTMLUPO with the usual private temporary folder open to others: the
 *                    fresh folder the library makes instead is gone when the process has ended
 *        validate    XMLValidate of a small document (its report)
 *        validate-break    XMLFileValidate of a large file, ended by XMLValidateBreak from a
 *                    timer of the loop the call turns
 *        validate-running  XMLFileValidate of a large file on a thread of the host, still
 *                    running when the host ends
 *        filename    FileNameValidate
 *        receipt     PrepareHTMLUPO
 * ends:  return, exit, dlclose (then return), finalize-return, finalize-dlclose, finalize-reload
 *        (FinalizeDLL, dlclose, dlopen, the same use once more, return)
 *
 * The validations find their schemas in the library's private temporary folder, which the host
 * fills from QERLINUI_HOST_SCHEMAS under a TMPDIR of its own: nothing is downloaded.
 *
 * The host's own exit handler, registered before the library is loaded, runs after the
 * library's: by then no callback may be running or start any more (the library ended its
 * sessions the way FinalizeDLL does, whether the host called it or not). */
#define _XOPEN_SOURCE 700
#include <dirent.h>
#include <glib.h>
#include <pthread.h>

#include "host_schemas.h"

static struct HostApi api;
static atomic_int progress_calls;
static atomic_int finish_calls;
static atomic_int in_callback;
static atomic_int finalize_returned;
static atomic_int late_callbacks; /* entered after FinalizeDLL returned */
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
  if (atomic_load(&finalize_returned)) atomic_fetch_add(&late_callbacks, 1);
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
  if (atomic_load(&finalize_returned)) atomic_fetch_add(&late_callbacks, 1);
  atomic_fetch_add(&finish_calls, 1);
  atomic_fetch_sub(&in_callback, 1);
}

/* The temporary directory of the upo-page use, holding a planted private folder. */
static char temp_base[64];
static char planted[128];

static void plant_private_folder(void) {
  strcpy(temp_base, "/tmp/qerlin-exit-XXXXXX");
  HOST_CHECK(mkdtemp(temp_base) != NULL);
  snprintf(planted, sizeof planted, "%s/QerlinUI-%u", temp_base, (unsigned)getuid());
  HOST_CHECK(mkdir(planted, 0700) == 0 && chmod(planted, 0777) == 0);
  /* Read by the library's first look at the temporary directory. */
  setenv("TMPDIR", temp_base, 1);
}

/* Only the planted folder is left, as it was: empty and open to others. */
static void check_temp_base(void) {
  if (temp_base[0] == 0) return;
  struct stat st;
  HOST_CHECK(lstat(planted, &st) == 0 && (st.st_mode & 0777) == 0777);
  DIR* dir = opendir(temp_base);
  HOST_CHECK(dir != NULL);
  int entries = 0;
  for (struct dirent* entry; dir != NULL && (entry = readdir(dir)) != NULL;) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    ++entries;
    if (strcmp(entry->d_name, strrchr(planted, '/') + 1) != 0)
      fprintf(stderr, "left behind: %s/%s\n", temp_base, entry->d_name);
  }
  if (dir != NULL) closedir(dir);
  HOST_CHECK(entries == 1);
  HOST_CHECK(rmdir(planted) == 0 && rmdir(temp_base) == 0);
}

/* Runs after the library's exit path. */
static void after_the_library(void) {
  check_temp_base();
  int calls = atomic_load(&progress_calls) + atomic_load(&finish_calls);
  HOST_CHECK(atomic_load(&in_callback) == 0);
  /* Callbacks may enter while FinalizeDLL stops the session (how many depends on the machine's
   * speed), none after it returned. */
  HOST_CHECK(atomic_load(&late_callbacks) == 0);
  host_sleep_ms(300);
  HOST_CHECK(atomic_load(&progress_calls) + atomic_load(&finish_calls) == calls);
  /* Work in flight was ended, not waited for. */
  HOST_CHECK(host_now() - ended_at < host_scaled(10.0));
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

static pthread_t validating_thread;
static int validating_started;
static atomic_int validate_attempts; /* calls the validating thread has begun */

/* Breaks until the validation has ended: a break that comes before the call has claimed its
 * slot (the first call after a reload starts the module first) finds nothing to end. */
static gboolean break_validation(gpointer unused) {
  (void)unused;
  api.XMLValidateBreak();
  return G_SOURCE_CONTINUE;
}

static void* validate_large_file(void* unused) {
  (void)unused;
  char16_t path[4096];
  /* The host may end while this runs: the library stops it at exit. A call refused because the
   * host's own probe (validation_running) held the one slot is made again. */
  double until = host_now() + host_scaled(60);
  for (;;) {
    const char16_t* report = NULL;
    atomic_fetch_add(&validate_attempts, 1);
    api.XMLFileValidate(host_wide(path, 4096, host_large_file), &report);
    if ((report != NULL && report[0] != 0) || host_now() > until) break;
  }
  return NULL;
}

/* Whether a validation runs now: a second one is refused with an empty report (a validation of
 * "<a/>" itself reports the missing header). */
static int validation_running(void) {
  const char16_t* report = NULL;
  return !api.XMLValidate("<a/>", &report) && report != NULL && report[0] == 0;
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
  } else if (strcmp(what, "upo-page") == 0) {
    const char16_t* html = NULL;
    HOST_CHECK(api.PrepareHTMLUPO("<Signature/>", u"", &html) != 0);
    HOST_CHECK(html != NULL && html[0] == u'<');
  } else if (strcmp(what, "validate") == 0) {
    char* document = host_jpk_document(4000);
    const char16_t* report = NULL;
    char text[256];
    HOST_CHECK(!api.XMLValidate(document, &report));
    HOST_CHECK(strstr(host_narrow(text, sizeof text, report), "Walidacja wykaza") != NULL);
    free(document);
  } else if (strcmp(what, "validate-break") == 0) {
    char16_t path[4096];
    const char16_t* report = NULL;
    char text[256];
    const guint breaking = g_timeout_add(20, break_validation, NULL);
    HOST_CHECK(!api.XMLFileValidate(host_wide(path, 4096, host_large_file), &report));
    g_source_remove(breaking);
    HOST_CHECK(strcmp(host_narrow(text, sizeof text, report),
                      "Sprawdzanie danych XML zosta?o przerwane.") == 0);
  } else if (strcmp(what, "validate-running") == 0) {
    if (!validating_started) {
      validating_started = 1;
      HOST_CHECK(pthread_create(&validating_thread, NULL, validate_large_file, NULL) == 0);
      pthread_detach(validating_thread);
      /* A probe that finds the slot free runs a validation of its own (a schema to compile),
       * and the thread's call it overlapped is refused. So each probe waits for the thread's
       * next call to begin and gives it longer to claim the slot: on a busy machine, probes
       * every few milliseconds would keep the thread out. */
      double until = host_now() + host_scaled(60);
      int running = 0, seen = 0;
      for (int round = 1; !running && host_now() < until; ++round) {
        while (atomic_load(&validate_attempts) == seen && host_now() < until) host_sleep_ms(1);
        seen = atomic_load(&validate_attempts);
        host_sleep_ms(20 * round);
        running = validation_running();
      }
      HOST_CHECK(running);
    }
  } else if (strcmp(what, "filename") == 0) {
    char16_t path[4096];
    const char16_t* report = NULL;
    HOST_CHECK(api.FileNameValidate(host_wide(path, 4096, host_large_file), &report));
  } else if (strcmp(what, "receipt") == 0) {
    const char16_t* page = NULL;
    char text[64];
    HOST_CHECK(api.PrepareHTMLUPO("<Potwierdzenie/>", NULL, &page));
    HOST_CHECK(strncmp(host_narrow(text, sizeof text, page), "<html>", 6) == 0);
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
  if (strncmp(argv[2], "validate", 8) == 0 || strcmp(argv[2], "filename") == 0) {
    host_prepare_schemas(strcmp(argv[2], "validate") != 0);
    atexit(host_remove_temp_root);
  }
  atexit(after_the_library);
  if (strcmp(argv[2], "upo-page") == 0) plant_private_folder();
  host_load(&api, argv[1]);
  use(argv[2]);

  ended_at = host_now();
  if (strcmp(end, "finalize-reload") == 0) {
    api.FinalizeDLL();
    HOST_CHECK(dlclose(api.library) == 0);
    host_load(&api, argv[1]);
    atomic_store(&progress_calls, 0);
    atomic_store(&finish_calls, 0);
    use(argv[2]);
    ended_at = host_now();
    return 0;
  }
  if (strncmp(end, "finalize-", 9) == 0) {
    api.FinalizeDLL();
    HOST_CHECK(atomic_load(&in_callback) == 0);
    atomic_store(&finalize_returned, 1);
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
