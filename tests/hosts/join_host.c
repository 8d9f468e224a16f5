/* A host that runs one call of the library on a worker thread of its own and ends the process
 * while that call runs; its end joins the worker, as integrators' hosts do. The exit ends the
 * call, which returns its stop result on the worker, so the join ends and so does the process.
 *
 *   join_host <libQerlinUI.so> <call> <end> [after-load]
 *
 * calls:  validate-file    XMLFileValidate of a 20 MB file
 *         validate-memory  XMLValidate of a 20 MB text
 *         receipt          PrepareHTMLUPO of a receipt with a million fields
 *         session          WaitForEnd of a submission whose header POST hangs (scenario init-hang)
 *         upo              GetUPO whose status question hangs (scenario status-hang)
 *         settings         InternetSettingsForm(0): a window (returns as Cancel closes it)
 *         certlist         ShowCertList(0): a window (-1)
 * ends:   exit    main calls exit(7)
 *         return  main returns 7
 *
 * This file alone joins the worker in an exit handler registered before the library is loaded
 * (after it, with "after-load": still before the first call, so the library's exit path, which
 * that call registers, runs first either way); built with join_host_static.cpp it is a C++ host
 * whose static thread holder, made before main, joins the worker in its destructor. The host runs
 * in a child process (without a display the windows are not shown: 77, skipped); the parent
 * checks that the child ended with code 7, not by a signal nor a
 * hang, that the worker's call returned its stop result before the join ended, and that the host's
 * exit handler ran once. */
#define _XOPEN_SOURCE 700
#include "join_host.h"

#include <glib.h>
#include <pthread.h>

#include "host_child.h"
#include "host_schemas.h"

enum { kExitCode = 7 };

static struct HostApi api;
static const char* call_name;
static atomic_int exit_handler_runs;
static pthread_mutex_t in_call_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t in_call_cond = PTHREAD_COND_INITIALIZER;
static int in_call;

static void host_exit_handler(void) {
  if (atomic_fetch_add(&exit_handler_runs, 1) != 0) host_report('2');
  host_report('E');
}

static void tell_in_call(void) {
  pthread_mutex_lock(&in_call_mutex);
  in_call = 1;
  pthread_cond_broadcast(&in_call_cond);
  pthread_mutex_unlock(&in_call_mutex);
}

/* Runs at the first turn of the loop the call turns: the call is in and waits. */
static gboolean call_waits(gpointer unused) {
  (void)unused;
  tell_in_call();
  return G_SOURCE_REMOVE;
}

/* A window's loop turns the global default context; once it has nothing of its own left to do
 * (the window drawn), the call waits. */
static gboolean window_drawn(gpointer unused) {
  (void)unused;
  g_idle_add_full(G_PRIORITY_LOW, call_waits, NULL, NULL);
  return G_SOURCE_REMOVE;
}

/* A receipt whose page takes long to make: a million fields the page lists one by one. */
static char* long_receipt(void) {
  static const char head[] = "<Potwierdzenie>";
  static const char field[] = "<Pole>1</Pole>";
  static const char tail[] = "</Potwierdzenie>";
  const size_t fields = 1000000;
  char* text = malloc(sizeof head + fields * (sizeof field - 1) + sizeof tail);
  if (text == NULL) _exit(2);
  char* end = stpcpy(text, head);
  for (size_t i = 0; i < fields; ++i) end = stpcpy(end, field);
  stpcpy(end, tail);
  return text;
}

/* Runs the call; true when it returned what a stop gives. */
static int stopped_call(void) {
  char text[256];
  char16_t path[4096];
  if (strcmp(call_name, "validate-file") == 0 || strcmp(call_name, "validate-memory") == 0) {
    const char16_t* verdict = NULL;
    QBool valid;
    if (call_name[9] == 'f') {
      valid = api.XMLFileValidate(host_wide(path, 4096, host_large_file), &verdict);
    } else {
      char* document = host_jpk_document(20 * 1000 * 1000);
      valid = api.XMLValidate(document, &verdict);
      free(document);
    }
    host_narrow(text, sizeof text, verdict);
    if (!valid && strcmp(text, "Sprawdzanie danych XML zosta?o przerwane.") == 0) return 1;
    fprintf(stderr, "validation: %d \"%.120s\"\n", valid, text);
    return 0;
  }
  if (strcmp(call_name, "receipt") == 0) {
    char* receipt = long_receipt();
    const char16_t* page = NULL;
    tell_in_call(); /* nothing turns a loop here: the exit comes a little later */
    const QBool made = api.PrepareHTMLUPO(receipt, u"", &page);
    free(receipt);
    host_narrow(text, sizeof text, page);
    if (made && strcmp(text, "<html>Przygotowanie strony UPO zosta?o przerwane.</html>") == 0)
      return 1;
    /* The exit came before the call entered: refused, with the reason. */
    if (!made && host_last_error(&api, text, sizeof text) == -1) return 1;
    fprintf(stderr, "receipt page: %d \"%.120s\"\n", made, text);
    return 0;
  }
  if (strcmp(call_name, "session") == 0) {
    host_use_emulator(&api);
    char* document = host_jpk_document(4000);
    if (api.AddXMLJPK(document, sdt_JPK, u"JPK_V7M.xml") != 0) _exit(2);
    free(document);
    void* session = api.SignSendJPK(1, host_ignore_progress, NULL, 0);
    if (session == NULL) _exit(2);
    const char16_t* numbers = NULL;
    api.WaitForEnd(session, &numbers);
    /* The stopped session's reason is the last error of the thread that started it. */
    const int32_t code = host_last_error(&api, text, sizeof text);
    if (code != 0) return 1;
    fprintf(stderr, "WaitForEnd returned without a reason\n");
    return 0;
  }
  if (strcmp(call_name, "settings") == 0) {
    g_timeout_add(200, window_drawn, NULL);
    api.InternetSettingsForm(0); /* returns, as Cancel closes the dialog */
    return 1;
  }
  if (strcmp(call_name, "certlist") == 0) {
    g_timeout_add(200, window_drawn, NULL);
    const int32_t chosen = api.ShowCertList(0);
    if (chosen == -1) return 1;
    fprintf(stderr, "ShowCertList: %d\n", chosen);
    return 0;
  }
  if (strcmp(call_name, "upo") == 0) {
    host_use_emulator(&api);
    const char16_t *upo = NULL, *status_text = NULL;
    int32_t status = -1;
    const QBool answered = api.GetUPO(1, u"test:0000-1111", &upo, &status, &status_text);
    const int32_t code = host_last_error(&api, text, sizeof text);
    if (!answered && code == -20100) return 1;
    fprintf(stderr, "GetUPO: %d, last error %d \"%s\"\n", answered, code, text);
    return 0;
  }
  _exit(2);
}

void* join_host_work(void* unused) {
  (void)unused;
  /* The library starts, and its exit path is in place, before main hears that the call runs: an
   * exit that came while the first call still started the library would find no exit path of
   * the library's yet, and the call would run to its end instead of being stopped. */
  (void)api.JPKGetLastError(NULL);
  if (host_is_window(call_name)) {
    /* GTK runs on the global default context, which this thread turns while it shows a window. */
    host_report(stopped_call() ? 'S' : 'X');
    return NULL;
  }
  /* A context of the worker's own, whose first turn tells that the call waits. */
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GSource* first_turn = g_idle_source_new();
  g_source_set_callback(first_turn, call_waits, NULL, NULL);
  g_source_attach(first_turn, context);
  g_source_unref(first_turn);
  host_report(stopped_call() ? 'S' : 'X');
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return NULL;
}

#ifndef JOIN_HOST_STATIC
static pthread_t worker;

void join_host_start(void) {
  if (pthread_create(&worker, NULL, join_host_work, NULL) != 0) _exit(2);
}

/* Runs after the library's exit path (see above). */
static void join_worker(void) {
  pthread_join(worker, NULL);
  join_host_joined();
}
#endif

void join_host_joined(void) { host_report('J'); }

static int run_host(const char* library, const char* end, int join_after_load) {
  atexit(host_exit_handler);
#ifndef JOIN_HOST_STATIC
  if (!join_after_load) atexit(join_worker);
#endif
  if (strncmp(call_name, "validate", 8) == 0) {
    host_prepare_schemas(strcmp(call_name, "validate-file") == 0);
    atexit(host_remove_temp_root);
  }
  host_load(&api, library);
#ifndef JOIN_HOST_STATIC
  if (join_after_load) atexit(join_worker);
#else
  (void)join_after_load;
#endif
  join_host_start();
  pthread_mutex_lock(&in_call_mutex);
  while (!in_call) pthread_cond_wait(&in_call_cond, &in_call_mutex);
  pthread_mutex_unlock(&in_call_mutex);
  if (strcmp(call_name, "receipt") == 0) host_sleep_ms(100);
  if (strcmp(end, "exit") == 0) exit(kExitCode);
  return kExitCode;
}

int main(int argc, char** argv) {
  const int join_after_load = argc == 5 && strcmp(argv[4], "after-load") == 0;
  if ((argc != 4 && !join_after_load) ||
      (strcmp(argv[3], "exit") != 0 && strcmp(argv[3], "return") != 0)) {
    fprintf(stderr,
            "usage: %s <libQerlinUI.so> "
            "<validate-file|validate-memory|receipt|session|upo|settings|certlist> "
            "<exit|return> [after-load]\n",
            argv[0]);
    return 2;
  }
  if (host_window_without_display(argv[2])) return kHostSkipped;
  call_name = argv[2];
  int status = 0;
  char seen[64];
  const int forked = host_fork_reporting(&status, seen, sizeof seen);
  if (forked < 0) return 2;
  if (forked == 0) {
    return run_host(argv[1], argv[3], join_after_load);
  }
  HOST_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == kExitCode);
  /* The call returned its stop result before the join ended, and the host's handler ran once
   * (the C++ form's holder joins after it, while the worker may still be on its way out). */
  const char* stopped = strchr(seen, 'S');
  const char* joined = strchr(seen, 'J');
  const int as_expected = strlen(seen) == 3 && stopped != NULL && joined != NULL &&
                          stopped < joined && strchr(seen, 'E') != NULL;
  HOST_CHECK(as_expected);
  if (!as_expected) fprintf(stderr, "reported \"%s\", not S before J and one E\n", seen);
  return host_result("join_host");
}
