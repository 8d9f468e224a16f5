/* A host that submits files as an accounting program writes them, some of which the gateway
 * would refuse: the library refuses those when they are queued, before anything is sent, and
 * sends the others so that the gateway takes them.
 *
 *   documents_host <libQerlinUI.so> <check>
 *
 * checks:  refused   UTF-16 files (with and without a byte-order mark) and a file without
 *                    KodFormularza: each add fails with -1 and a reason, and empties the queue,
 *                    so SignSendJPK finds nothing to send (-10010)
 *          accepted  a file whose header lies past 150,000 bytes of comment and one whose name
 *                    has 63 characters: the gateway emulator, which refuses an unknown form code
 *                    (150) and a header outside its schema (140) as the gateway does, takes both
 *                    (status 200)
 *          certificate  without a display, SignSendJPK after SetCertFile with a wrong password or
 *                    a file that is not there returns null and the last error says why the
 *                    certificate cannot be used (no window could offer another, so nobody
 *                    cancelled); the right password then sends the file */
#define _XOPEN_SOURCE 700
#include <dirent.h>
#include <pthread.h>

#include "host_support.h"

static struct HostApi api;
static char work_dir[64];

static pthread_mutex_t finish_mutex = PTHREAD_MUTEX_INITIALIZER;
static int finish_calls;
static int finish_statuses[4];
static int finish_errors[4];

static void on_finish(void* session, const char16_t* number, int32_t status,
                      const char16_t* status_text, const char16_t* upo, QBool user_break,
                      int32_t err, const char16_t* err_msg) {
  (void)session, (void)number, (void)status_text, (void)upo, (void)user_break;
  char message[512];
  host_narrow(message, sizeof message, err_msg);
  if (err != 0) fprintf(stderr, "finish: %d %s\n", err, message);
  pthread_mutex_lock(&finish_mutex);
  if (finish_calls < 4) {
    finish_statuses[finish_calls] = status;
    finish_errors[finish_calls] = err;
  }
  ++finish_calls;
  pthread_mutex_unlock(&finish_mutex);
}

/* Writes `size` bytes to `name` in the work folder; the path as UTF-16 in `wide`. */
static const char16_t* write_file(const char* name, const char* bytes, size_t size, char16_t* wide,
                                  size_t capacity) {
  char path[512];
  snprintf(path, sizeof path, "%s/%s", work_dir, name);
  FILE* file = fopen(path, "wb");
  HOST_CHECK(file != NULL);
  if (file != NULL) {
    HOST_CHECK(fwrite(bytes, 1, size, file) == size);
    fclose(file);
  }
  return host_wide(wide, capacity, path);
}

/* The host's small JPK document with `padding` right after its XML declaration; freed by the
 * caller. */
static char* padded_document(const char* padding) {
  char* document = host_jpk_document(4000);
  const char* end = strstr(document, "?>") + 2;
  const size_t head = (size_t)(end - document);
  char* text = malloc(strlen(document) + strlen(padding) + 1);
  if (text == NULL) exit(2);
  memcpy(text, document, head);
  strcpy(text + head, padding);
  strcat(text, end);
  free(document);
  return text;
}

/* An ASCII text as UTF-16 bytes, little- or big-endian, with or without a byte-order mark. */
static char* utf16_bytes(const char* ascii, int big_endian, int mark, size_t* size) {
  const size_t units = strlen(ascii) + (mark ? 1 : 0);
  unsigned char* bytes = malloc(2 * units);
  if (bytes == NULL) exit(2);
  size_t at = 0;
  if (mark) {
    bytes[at++] = big_endian ? 0xFE : 0xFF;
    bytes[at++] = big_endian ? 0xFF : 0xFE;
  }
  for (const char* c = ascii; *c; ++c) {
    bytes[at++] = big_endian ? 0 : (unsigned char)*c;
    bytes[at++] = big_endian ? (unsigned char)*c : 0;
  }
  *size = at;
  return (char*)bytes;
}

static void check_refused(void) {
  char16_t path[512];
  char message[512];
  char* document = host_jpk_document(4000);
  /* The document as it declares itself in UTF-16. */
  const char* declared = strstr(document, "UTF-8");
  char* utf16_declared = malloc(strlen(document) + 2);
  if (utf16_declared == NULL) exit(2);
  memcpy(utf16_declared, document, (size_t)(declared - document));
  strcpy(utf16_declared + (declared - document), "UTF-16");
  strcat(utf16_declared, declared + 5);
  /* KodFormularzX in place of each KodFormularza. */
  char* no_form_code = strdup(document);
  for (char* at = no_form_code; (at = strstr(at, "KodFormularza")) != NULL;) at[12] = 'X';

  struct {
    const char* name;
    int big_endian, mark, utf16;
    const char* reason; /* a part of the last error's text */
  } cases[] = {
      {"utf16le.xml", 0, 1, 1, "w kodowaniu UTF-16"},
      {"utf16be.xml", 1, 1, 1, "w kodowaniu UTF-16"},
      {"utf16-bez-znacznika.xml", 0, 0, 1, "w kodowaniu UTF-16"},
      {"bez-kodu.xml", 0, 0, 0, "elementu KodFormularza"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* A good document first: the failed add takes it with it. */
    HOST_CHECK(api.AddXMLJPK(document, sdt_JPK, u"dobry.xml") == 0);
    size_t size = strlen(no_form_code);
    char* bytes = cases[i].utf16
                      ? utf16_bytes(utf16_declared, cases[i].big_endian, cases[i].mark, &size)
                      : strdup(no_form_code);
    const char16_t* file = write_file(cases[i].name, bytes, size, path, 512);
    free(bytes);
    HOST_CHECK(api.AddXMLJPKFile(file, sdt_JPK) == -1);
    HOST_CHECK(host_last_error(&api, message, sizeof message) == -1);
    HOST_CHECK(strstr(message, cases[i].name) != NULL);
    HOST_CHECK(strstr(message, cases[i].reason) != NULL);
    if (strstr(message, cases[i].reason) == NULL)
      fprintf(stderr, "%s: %s\n", cases[i].name, message);
    HOST_CHECK(api.SignSendJPK(1, host_ignore_progress, on_finish, 0) == NULL);
    HOST_CHECK(host_last_error(&api, message, sizeof message) == -10010);
  }
  pthread_mutex_lock(&finish_mutex);
  HOST_CHECK(finish_calls == 0);
  pthread_mutex_unlock(&finish_mutex);
  free(no_form_code);
  free(utf16_declared);
  free(document);
}

/* SignSendJPK of the queue: each of its `documents` taken by the gateway (status 200). */
static void send_queued(int documents) {
  void* session = api.SignSendJPK(1, host_ignore_progress, on_finish, 0);
  HOST_CHECK(session != NULL);
  if (session == NULL) return;
  const char16_t* numbers = NULL;
  HOST_CHECK(api.WaitForEnd(session, &numbers) != NULL);
  pthread_mutex_lock(&finish_mutex);
  HOST_CHECK(finish_calls == documents);
  for (int i = 0; i < documents && i < finish_calls; ++i) {
    HOST_CHECK(finish_statuses[i] == 200);
    HOST_CHECK(finish_errors[i] == 0);
  }
  pthread_mutex_unlock(&finish_mutex);
}

static void check_accepted(void) {
  char16_t path[512];
  char* comment = malloc(150000 + 16);
  if (comment == NULL) exit(2);
  strcpy(comment, "\n<!--");
  memset(comment + 5, 'x', 150000);
  strcpy(comment + 5 + 150000, "-->");
  char* far_header = padded_document(comment);
  free(comment);
  char* document = host_jpk_document(4000);

  HOST_CHECK(api.AddXMLJPKFile(
                 write_file("komentarz.xml", far_header, strlen(far_header), path, 512), sdt_JPK) ==
             0);
  HOST_CHECK(api.AddXMLJPKFile(
                 write_file("jpk_v7m2_valid_deklaracja_sprzedaz_zakupy_osoba_fizyczna_v2.xml",
                            document, strlen(document), path, 512),
                 sdt_JPK) == 0);
  free(far_header);
  free(document);

  send_queued(2);
}

static int same_text(const char16_t* text, const char16_t* expected) {
  size_t i = 0;
  for (; text != NULL && text[i] != 0 && text[i] == expected[i]; ++i) {
  }
  return text != NULL && text[i] == expected[i];
}

static void check_certificate(void) {
  char16_t signer[4096];
  char16_t missing[512];
  char narrow[512];
  snprintf(narrow, sizeof narrow, "%s/brak.p12", work_dir);
  char* document = host_jpk_document(4000);
  HOST_CHECK(api.AddXMLJPK(document, sdt_JPK, u"JPK_V7M.xml") == 0);
  free(document);
  const struct {
    const char16_t* file;
    const char16_t* password;
    const char16_t* text;
  } cases[] = {
      {host_gateway_file(signer, 4096, "signer.p12"), u"zle",
       u"Nie można użyć podanego certyfikatu: nieprawidłowe hasło certyfikatu."},
      {host_wide(missing, 512, narrow), u"test",
       u"Nie można użyć podanego certyfikatu: nie można odczytać pliku certyfikatu: nie ma takiego "
       u"pliku ani folderu."},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    api.SetCertFile(cases[i].file, cases[i].password);
    const char16_t* text = NULL;
    HOST_CHECK(api.JPKGetLastError(&text) == 0); /* the file is read when it is needed */
    HOST_CHECK(api.SignSendJPK(1, host_ignore_progress, on_finish, 0) == NULL);
    HOST_CHECK(api.JPKGetLastError(&text) == -1);
    if (!same_text(text, cases[i].text))
      fprintf(stderr, "case %zu: %s\n", i, host_narrow(narrow, sizeof narrow, text));
    HOST_CHECK(same_text(text, cases[i].text));
  }

  api.SetCertFile(signer, u"test");
  send_queued(1);
}

static void remove_work_dir(void) {
  DIR* dir = opendir(work_dir);
  HOST_CHECK(dir != NULL);
  char path[512];
  for (struct dirent* entry; dir != NULL && (entry = readdir(dir)) != NULL;) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    snprintf(path, sizeof path, "%s/%s", work_dir, entry->d_name);
    HOST_CHECK(unlink(path) == 0);
  }
  if (dir != NULL) closedir(dir);
  HOST_CHECK(rmdir(work_dir) == 0);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <libQerlinUI.so> <refused|accepted|certificate>\n", argv[0]);
    return 2;
  }
  strcpy(work_dir, "/tmp/qerlin-documents-XXXXXX");
  if (mkdtemp(work_dir) == NULL) return 2;
  host_load(&api, argv[1]);
  host_use_emulator(&api);
  const char* check = argv[2];
  if (strcmp(check, "refused") == 0) check_refused();
  else if (strcmp(check, "accepted") == 0) check_accepted();
  else if (strcmp(check, "certificate") == 0) check_certificate();
  else {
    fprintf(stderr, "unknown check %s\n", check);
    return 2;
  }
  api.FinalizeDLL();
  remove_work_dir();
  return host_result(check);
}
