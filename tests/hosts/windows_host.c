/* A GLib host whose main thread runs its main loop while worker threads of its own ask for the
 * library's windows, as Qt and GTK programs do: every window lives on the main thread (GTK's),
 * and each closes with the keys a user presses.
 *
 *   windows_host <libQerlinUI.so> <check>
 *
 * checks:
 *   rows-worker-first    a worker's submission, then main's, each without a progress callback
 *                        (scenario init-hang): one progress window holds both rows
 *   rows-main-first      the same, main first
 *   certlist-worker      ShowCertList on a worker before GTK ever ran, then on main, then twice
 *                        on the worker again: each window appears and closes by Escape or by
 *                        "Anuluj" reached with Tab and pressed with Space or Enter
 *   settings-worker      InternetSettingsForm on a worker: the dialog appears, Escape closes it
 *   sign-while-certlist  SignSendJPK on a worker while ShowCertList shows on main: the worker
 *                        waits for the window's choice instead of failing at once
 *   finalize-unserved    FinalizeDLL on a worker while main is blocked with rows shown: one
 *                        bounded wait for main in all; the rows close once main turns again
 *   not-served           main never turns its loop: a worker's ShowCertList falls back after the
 *                        bound with the reason in the last error
 *
 * The keys go to the library's window as X11 key events of the host's own connection. Without a
 * display the check reports itself skipped (77). */
#define _XOPEN_SOURCE 700
#include <glib.h>
#include <pthread.h>

#include "host_child.h"

/* Last: the X11 headers' macros must not reach the library's header. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

static const char kCertTitle[] = "Wybór certyfikatu do podpisania danych";
static const char kSettingsTitle[] = "Ustawienia połączenia internetowego";
static const char kProgressTitle[] = "Postęp działania:";

static struct HostApi api;
static GMainLoop* main_loop;
static Display* display;

/* ---- the library's windows as X11 sees them */

/* Whether the window is this process's (other tests show theirs on the same display) and has
 * this title. */
static int ours_titled(Window window, const char* title) {
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* value = NULL;
  int ours = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &left, &value) == Success &&
      value != NULL) {
    ours = count == 1 && (pid_t) * (unsigned long*)value == getpid();
    XFree(value);
  }
  if (!ours) return 0;
  int same = 0;
  value = NULL;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                         False, XInternAtom(display, "UTF8_STRING", False), &type, &format, &count,
                         &left, &value) == Success &&
      value != NULL) {
    same = strcmp((const char*)value, title) == 0;
    XFree(value);
  }
  return same;
}

/* The viewable top-level windows of this process with this title. */
static int viewable_windows(const char* title, Window* found) {
  Window root_return, parent, *children = NULL;
  unsigned int count = 0;
  int viewable = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
    return 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || !ours_titled(children[i], title)) continue;
    if (found != NULL) *found = children[i];
    ++viewable;
  }
  if (children != NULL) XFree(children);
  return viewable;
}

/* Waits (a scaled bound) until a window with this title is viewable. */
static Window await_window(const char* title) {
  Window window = 0;
  const double until = host_now() + host_scaled(30);
  while (viewable_windows(title, &window) == 0 && host_now() < until) host_sleep_ms(20);
  if (window == 0) fprintf(stderr, "no window \"%s\" appeared\n", title);
  return window;
}

static int await_gone(const char* title) {
  const double until = host_now() + host_scaled(30);
  while (viewable_windows(title, NULL) != 0 && host_now() < until) host_sleep_ms(20);
  return viewable_windows(title, NULL) == 0;
}

/* Keys pressed on the keyboard while the window has the X focus (no window manager gives it);
 * XK_Shift_L holds Shift down for the key after it. False when the focus was not the window's as
 * they went. */
static int press(Window window, const KeySym* keys) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  for (; *keys != NoSymbol; ++keys) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus != window) return 0;
    const int shifted = *keys == XK_Shift_L;
    if (shifted) {
      XTestFakeKeyEvent(display, shift, True, CurrentTime);
      ++keys;
    }
    const KeyCode code = XKeysymToKeycode(display, *keys);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XSync(display, False);
  }
  return 1;
}

/* ---- work of the worker threads */

struct Call {
  const char* what;
  int32_t index;
  void* session;
  int32_t code;
  char text[512];
  atomic_int returned;
};

static void* worker_call(void* argument) {
  struct Call* call = argument;
  if (strcmp(call->what, "certlist") == 0) {
    call->index = api.ShowCertList(0);
  } else if (strcmp(call->what, "settings") == 0) {
    api.InternetSettingsForm(0);
  } else if (strcmp(call->what, "sign") == 0) {
    /* It meets the window that another thread shows: one on the screen already, whatever the
     * machine's speed. */
    HOST_CHECK(await_window(kCertTitle) != 0);
    call->session = api.SignSendJPK(1, NULL, NULL, 0);
  }
  call->code = host_last_error(&api, call->text, sizeof call->text);
  atomic_store(&call->returned, 1);
  return NULL;
}

static void start_worker(pthread_t* thread, struct Call* call) {
  if (pthread_create(thread, NULL, worker_call, call) != 0) _exit(2);
}

static void queue_document(void) {
  char* document = host_jpk_document(4000);
  if (api.AddXMLJPK(document, sdt_JPK, u"JPK_V7M.xml") != 0) _exit(2);
  free(document);
}

/* ---- the checks, run from main's loop */

/* A submission without a progress callback on a worker, which waits for its end as a host
 * thread waits for the session it started. */
struct Submission {
  void* session;
  atomic_int started;
  atomic_int ended;
};

static void* worker_submission(void* argument) {
  struct Submission* submission = argument;
  queue_document();
  submission->session = api.SignSendJPK(1, NULL, NULL, 0);
  atomic_store(&submission->started, 1);
  const char16_t* numbers = NULL;
  if (submission->session != NULL) api.WaitForEnd(submission->session, &numbers);
  atomic_store(&submission->ended, 1);
  return NULL;
}

/* Turns main's loop (where the windows live) until the flag is set. */
static void turn_until(atomic_int* flag) {
  while (!atomic_load(flag))
    if (!g_main_context_iteration(NULL, FALSE)) host_sleep_ms(5);
}

/* Turns main's loop until this many progress windows of this process show, or the bound. */
static int progress_windows_after_turns(int expected) {
  const double until = host_now() + host_scaled(30);
  while (viewable_windows(kProgressTitle, NULL) != expected && host_now() < until)
    if (!g_main_context_iteration(NULL, FALSE)) host_sleep_ms(5);
  return viewable_windows(kProgressTitle, NULL);
}

static void check_rows(int worker_first) {
  struct Submission submission = {0};
  void* main_session = NULL;
  pthread_t worker;
  if (!worker_first) {
    queue_document();
    main_session = api.SignSendJPK(1, NULL, NULL, 0);
  }
  if (pthread_create(&worker, NULL, worker_submission, &submission) != 0) _exit(2);
  /* The worker's row is made on this thread, whose loop turns meanwhile. */
  turn_until(&submission.started);
  if (worker_first) {
    queue_document();
    main_session = api.SignSendJPK(1, NULL, NULL, 0);
  }
  HOST_CHECK(submission.session != NULL && main_session != NULL);
  /* One progress window shows, holding both rows (their requests hang: scenario init-hang). */
  HOST_CHECK(progress_windows_after_turns(1) == 1);
  api.SignSendBreak(submission.session);
  api.SignSendBreak(main_session);
  const char16_t* numbers = NULL;
  api.WaitForEnd(main_session, &numbers);
  /* The worker's row goes on this thread too. */
  turn_until(&submission.ended);
  pthread_join(worker, NULL);
  /* The rows went with their sessions, and the window with the last. */
  HOST_CHECK(progress_windows_after_turns(0) == 0);
}

/* FinalizeDLL on a worker while main, whose loop serves the windows, is blocked (it joins that
 * worker): the rows' closing waits for main once in all, not once per row, and runs when main
 * turns its loop again. */
static void* finalize_timed(void* elapsed) {
  const double started = host_now();
  api.FinalizeDLL();
  *(double*)elapsed = host_now() - started;
  return NULL;
}

static void check_finalize_unserved(void) {
  host_use_emulator(&api);
  enum { kRows = 4 };
  for (int i = 0; i < kRows; ++i) {
    queue_document();
    HOST_CHECK(api.SignSendJPK(1, NULL, NULL, 0) != NULL);
  }
  HOST_CHECK(progress_windows_after_turns(1) == 1);
  double elapsed = 0;
  pthread_t worker;
  if (pthread_create(&worker, NULL, finalize_timed, &elapsed) != 0) _exit(2);
  pthread_join(worker, NULL);
  /* One wait of the windows' bound (5 s), not one per row and one for the window. */
  HOST_CHECK(elapsed < host_scaled(10));
  HOST_CHECK(progress_windows_after_turns(0) == 0);
}

/* The keys that close a window: Escape; or "Anuluj" reached with Tab and pressed with Space or
 * Enter. The certificate window opens first with "Wybierz" focused (Tab reaches "Anuluj") and
 * later with the focus it had when it closed ("Anuluj": Shift+Tab, then Tab, reaches it again). */
static const KeySym kEscape[] = {XK_Escape, NoSymbol};
static const KeySym kTabSpace[] = {XK_Tab, XK_space, NoSymbol};
static const KeySym kBackTabEnter[] = {XK_Shift_L, XK_Tab, XK_Tab, XK_Return, NoSymbol};

/* A window, closed by keys pressed from a thread of the host's while its windows' thread turns
 * its loop. */
struct Closing {
  const char* title;
  const KeySym* keys;
  struct Call* waiting; /* a call that must still wait while the window shows, or null */
};

static void* close_by_keys(void* argument) {
  struct Closing* closing = argument;
  const Window window = await_window(closing->title);
  HOST_CHECK(window != 0);
  if (window == 0) return NULL;
  if (closing->waiting != NULL) {
    /* Time for the other thread's call to reach the window; it must not have returned. */
    host_sleep_ms(300);
    HOST_CHECK(!atomic_load(&closing->waiting->returned));
  }
  /* Pressed again only when the focus was taken from the window meanwhile (another program's
   * window on the display): a Tab that has gone to the window is not repeated. */
  const double until = host_now() + host_scaled(30);
  while (!press(window, closing->keys) && host_now() < until) host_sleep_ms(50);
  HOST_CHECK(await_gone(closing->title));
  return NULL;
}

static void worker_window(const char* what, const char* title, const KeySym* keys) {
  struct Call call = {.what = what};
  struct Closing closing = {title, keys, NULL};
  pthread_t worker;
  pthread_t closer;
  start_worker(&worker, &call);
  if (pthread_create(&closer, NULL, close_by_keys, &closing) != 0) _exit(2);
  /* The worker's window lives on this thread: it shows and closes while this loop turns. */
  turn_until(&call.returned);
  pthread_join(closer, NULL);
  pthread_join(worker, NULL);
  if (strcmp(what, "certlist") == 0) HOST_CHECK(call.index == -1);
}

static void main_window_certlist(const KeySym* keys) {
  struct Closing closing = {kCertTitle, keys, NULL};
  pthread_t closer;
  if (pthread_create(&closer, NULL, close_by_keys, &closing) != 0) _exit(2);
  HOST_CHECK(api.ShowCertList(0) == -1);
  pthread_join(closer, NULL);
}

static void check_sign_while_certlist(void) {
  queue_document();
  struct Call call = {.what = "sign"};
  pthread_t worker;
  pthread_t closer;
  /* The window shows on main; the worker's submission, which has no certificate, needs it and
   * takes the window's choice: it waits until the window closes. */
  struct Closing closing = {kCertTitle, kEscape, &call};
  start_worker(&worker, &call);
  if (pthread_create(&closer, NULL, close_by_keys, &closing) != 0) _exit(2);
  const int32_t index = api.ShowCertList(0);
  pthread_join(closer, NULL);
  turn_until(&call.returned);
  pthread_join(worker, NULL);
  HOST_CHECK(index == -1);
  HOST_CHECK(call.session == NULL);
  HOST_CHECK(strstr(call.text, "Operacja przerwana") != NULL);
}

static const char* check_name;

static gboolean run_check(gpointer unused) {
  (void)unused;
  if (strncmp(check_name, "rows-", 5) == 0) {
    /* Rounds: two threads' window work met in a few of many rounds before it all ran on main. */
    host_use_emulator(&api);
    for (int round = 0; round < 10 && atomic_load(&host_failures) == 0; ++round)
      check_rows(strcmp(check_name, "rows-worker-first") == 0);
  } else if (strcmp(check_name, "certlist-worker") == 0) {
    worker_window("certlist", kCertTitle, kTabSpace);
    main_window_certlist(kBackTabEnter);
    worker_window("certlist", kCertTitle, kEscape);
    worker_window("certlist", kCertTitle, kBackTabEnter);
  } else if (strcmp(check_name, "settings-worker") == 0) {
    worker_window("settings", kSettingsTitle, kEscape);
    worker_window("settings", kSettingsTitle, kEscape);
  } else if (strcmp(check_name, "sign-while-certlist") == 0) {
    check_sign_while_certlist();
  } else if (strcmp(check_name, "finalize-unserved") == 0) {
    check_finalize_unserved();
  }
  api.FinalizeDLL();
  g_main_loop_quit(main_loop);
  return G_SOURCE_REMOVE;
}

/* GTK runs on main (a window shown there first); then main blocks in a join without turning any
 * loop: the worker's window cannot be served. */
static void check_not_served(void) {
  main_window_certlist(kEscape);
  struct Call call = {.what = "certlist"};
  pthread_t worker;
  const double started = host_now();
  start_worker(&worker, &call);
  pthread_join(worker, NULL);
  HOST_CHECK(call.index == -1);
  HOST_CHECK(call.code != 0 && strstr(call.text, "5 s") != NULL);
  HOST_CHECK(host_now() - started < host_scaled(30));
  HOST_CHECK(viewable_windows(kCertTitle, NULL) == 0);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <libQerlinUI.so> <check>\n", argv[0]);
    return 2;
  }
  const char* name = getenv("DISPLAY");
  if (name == NULL || name[0] == 0) {
    printf("no display: the windows are not shown\n");
    return kHostSkipped;
  }
  if (!XInitThreads()) return 2;
  display = XOpenDisplay(NULL);
  if (display == NULL) return 2;
  host_load(&api, argv[1]);
  check_name = argv[2];
  if (strcmp(check_name, "not-served") == 0) {
    check_not_served();
  } else {
    main_loop = g_main_loop_new(NULL, FALSE);
    g_idle_add(run_check, NULL);
    g_main_loop_run(main_loop);
    g_main_loop_unref(main_loop);
  }
  XCloseDisplay(display);
  return host_result("windows_host");
}
