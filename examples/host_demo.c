/* A small host program: loads libQerlinUI.so with dlopen, queues the JPK files named on its
 * command line, sets the signing certificate and the gateway key, submits in test mode with a
 * progress and a finish callback, prints the reference numbers and statuses, asks for the
 * receipt until the gateway has it, saves the receipt to a file and, with --receipt-page, its
 * HTML page (PrepareHTMLUPO) beside it.
 *
 * usage: qerlin-demo-host --library <libQerlinUI.so> --cert <file.p12> --cert-pass <password>
 *                         --gateway-key <cert.pem> [--trust <ca.pem>] [--receipt <file>]
 *                         [--receipt-page <file.html>] <jpk.xml>...
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "QerlinUI.h"

/* ---- text helpers: UTF-8 <-> UTF-16 for the wide exports ---- */

static char16_t* to_utf16(const char* s) {
  /* Sizes the buffer at one UTF-16 unit per input byte plus the terminator, which always suffices
     because a four-byte sequence yields only two units. */
  size_t n = strlen(s);
  char16_t* out = calloc(n + 1, sizeof(char16_t));
  size_t j = 0;
  for (size_t i = 0; i < n;) {
    unsigned char c = (unsigned char)s[i];
    unsigned long cp = c;
    /* Sequence length comes from the lead byte, and the mask keeps its payload bits: for len 2 it
       is 0x1F, for len 3 0x0F, and for len 4 0x07. */
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len > 1) cp = c & (0x3F >> (len - 1));
    /* Stops at the end of the string even if a sequence is cut short. For example, C3 A9 gives
       (0x03 << 6) | 0x29 = 0xE9. */
    for (int k = 1; k < len && i + k < n; ++k) cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
    i += (size_t)len;
    /* Code points above the BMP become a surrogate pair. For example, U+1F600 minus 0x10000 is
       0xF600, which gives D800+0x3D = D83D and DC00+0x200 = DE00. */
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[j++] = (char16_t)(0xD800 + (cp >> 10));
      out[j++] = (char16_t)(0xDC00 + (cp & 0x3FF));
    } else {
      out[j++] = (char16_t)cp;
    }
  }
  out[j] = 0;
  return out;
}

/* A null pointer converts to an empty string, so callers can pass library texts that were never
   set. */
static char* to_utf8(const char16_t* s) {
  size_t n = 0;
  while (s && s[n]) ++n;
  /* Four bytes per unit is enough: a lone unit needs at most three bytes, and a surrogate pair
     needs four for two units. */
  char* out = malloc(4 * n + 1);
  size_t j = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned long cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
      /* Joins a high and a low surrogate back into one code point. For example, D83D DE00 gives
         0x10000 + (0x3D << 10) + 0x200 = 0x1F600. */
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out[j++] = (char)cp;
    } else if (cp < 0x800) {
      out[j++] = (char)(0xC0 | (cp >> 6));
      out[j++] = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[j++] = (char)(0xE0 | (cp >> 12));
      out[j++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      out[j++] = (char)(0x80 | (cp & 0x3F));
    } else {
      out[j++] = (char)(0xF0 | (cp >> 18));
      out[j++] = (char)(0x80 | ((cp >> 12) & 0x3F));
      out[j++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      out[j++] = (char)(0x80 | (cp & 0x3F));
    }
  }
  out[j] = 0;
  return out;
}

/* ---- the library's entry points ---- */

struct Library {
  /* Entry points resolved with dlsym in main. Their signatures must match the declarations in
     QerlinUI.h, because calls go through these pointers unchecked. */
  int32_t (*AddXMLJPKFileA)(const char*, TDocumentType);
  void (*SetCertFile)(const char16_t*, const char16_t*);
  void (*SetPublicKeyFile)(const char16_t*, const char16_t*);
  void* (*SignSendJPK)(QBool, TProgressProc, TFinishProc, QBool);
  const char16_t* (*WaitForEnd)(void*, const char16_t**);
  QBool (*GetUPO)(QBool, const char16_t*, const char16_t**, int32_t*, const char16_t**);
  int32_t (*JPKGetLastError)(const char16_t**);
  QBool (*PrepareHTMLUPO)(const char*, const char16_t*, const char16_t**);
  void (*FinalizeDLL)(void);
};

/* Ends the process when an export is missing, so every member of struct Library is non-null once
   main has filled it. */
static void* need(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  if (f == NULL) {
    fprintf(stderr, "the library has no export %s\n", name);
    exit(1);
  }
  return f;
}

/* ---- callbacks (they run on the library's worker thread) ---- */

static void on_progress(void* session, int64_t files, int64_t file, int64_t size, int64_t position,
                        QBool* user_break, int32_t err, const char16_t* text) {
  (void)session;
  (void)user_break;
  /* Runs on the library's worker thread. Flushing stdout makes each line appear as the transfer
     advances. */
  char* t = to_utf8(text);
  printf("progress  %lld/%lld  %lld of %lld bytes  %s%s\n", (long long)file, (long long)files,
         (long long)position, (long long)size, t, err ? "  (error)" : "");
  free(t);
  fflush(stdout);
}

/* The texts live only for this call, so they are converted and printed here. The receipt argument
   is ignored because main fetches the receipt itself with GetUPO. */
static void on_finish(void* session, const char16_t* number, int32_t status,
                      const char16_t* status_text, const char16_t* upo, QBool user_break,
                      int32_t err, const char16_t* err_msg) {
  (void)session;
  (void)upo;
  char* n = to_utf8(number);
  char* s = to_utf8(status_text);
  char* e = to_utf8(err_msg);
  printf("finished  reference number \"%s\"  status %d  %s%s%s%s\n", n, status, s,
         user_break ? "  (broken off)" : "", err ? "  error: " : "", err ? e : "");
  free(n);
  free(s);
  free(e);
  fflush(stdout);
}

/* The receipt's HTML page, with the subject's name read from the JPK file. The receipt text
 * goes in the locale's character set; this host keeps the C locale, whose text the library
 * reads as UTF-8. */
static int save_receipt_page(struct Library* q, const char* upo, const char* jpk_file,
                             const char* page_file) {
  /* PrepareHTMLUPO takes the receipt as narrow text and the JPK file name as UTF-16. Returns 0
     when the page file is written and 1 otherwise. */
  char16_t* jpk = to_utf16(jpk_file);
  const char16_t* html = NULL;
  QBool done = q->PrepareHTMLUPO(upo, jpk, &html);
  free(jpk);
  /* False signals only an unexpected failure. A true result may still carry a page that reports
     the failure. */
  if (!done) {
    fprintf(stderr, "the receipt page could not be made\n");
    return 1;
  }
  /* The page text belongs to this thread only until its next PrepareHTMLUPO, so a copy is made
     before writing. */
  char* page = to_utf8(html);
  FILE* f = fopen(page_file, "wb");
  int result = 1;
  if (f) {
    fputs(page, f);
    fclose(f);
    printf("receipt page saved to %s\n", page_file);
    result = 0;
  }
  free(page);
  return result;
}

static void usage(const char* program) {
  fprintf(stderr,
          "usage: %s --library <libQerlinUI.so> --cert <file.p12> --cert-pass <password>\n"
          "          --gateway-key <cert.pem> [--trust <ca.pem>] [--receipt <file>]\n"
          "          [--receipt-page <file.html>] <jpk.xml>...\n",
          program);
  /* Exit code 2 separates usage errors from run failures, which return 1. */
  exit(2);
}

int main(int argc, char** argv) {
  const char *library = NULL, *cert = NULL, *cert_pass = "", *gateway_key = NULL, *trust = NULL;
  const char* receipt = "upo.xml";
  const char* receipt_page = NULL;
  /* Left at argc if no JPK file name follows the options, which the check below rejects. */
  int first_file = argc;
  for (int i = 1; i < argc; ++i) {
    /* The i + 1 < argc test makes an option given without its value fall through to the '-' branch
       and print usage. */
    if (i + 1 < argc && strcmp(argv[i], "--library") == 0) library = argv[++i];
    else if (i + 1 < argc && strcmp(argv[i], "--cert") == 0) cert = argv[++i];
    else if (i + 1 < argc && strcmp(argv[i], "--cert-pass") == 0) cert_pass = argv[++i];
    else if (i + 1 < argc && strcmp(argv[i], "--gateway-key") == 0) gateway_key = argv[++i];
    else if (i + 1 < argc && strcmp(argv[i], "--trust") == 0) trust = argv[++i];
    else if (i + 1 < argc && strcmp(argv[i], "--receipt") == 0) receipt = argv[++i];
    else if (i + 1 < argc && strcmp(argv[i], "--receipt-page") == 0) receipt_page = argv[++i];
    else if (argv[i][0] == '-') usage(argv[0]);
    else {
      first_file = i;
      break;
    }
  }
  if (!library || !cert || !gateway_key || first_file >= argc) usage(argv[0]);

  /* RTLD_NOW resolves every symbol at load time, so a broken library fails here rather than at a
     later call. */
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    return 1;
  }
  /* Each member is written through void** because ISO C has no conversion from an object pointer
     to a function pointer. */
  struct Library q;
  *(void**)&q.AddXMLJPKFileA = need(lib, "AddXMLJPKFileA");
  *(void**)&q.SetCertFile = need(lib, "SetCertFile");
  *(void**)&q.SetPublicKeyFile = need(lib, "SetPublicKeyFile");
  *(void**)&q.SignSendJPK = need(lib, "SignSendJPK");
  *(void**)&q.WaitForEnd = need(lib, "WaitForEnd");
  *(void**)&q.GetUPO = need(lib, "GetUPO");
  *(void**)&q.JPKGetLastError = need(lib, "JPKGetLastError");
  *(void**)&q.PrepareHTMLUPO = need(lib, "PrepareHTMLUPO");
  *(void**)&q.FinalizeDLL = need(lib, "FinalizeDLL");

  /* The "MFCERT" and "HTTPSCERT" passwords add the file as a trusted certificate rather than a
     signing one. */
  if (trust) {
    char16_t* t = to_utf16(trust);
    q.SetCertFile(t, u"MFCERT");    /* trusted for the gateway */
    q.SetCertFile(t, u"HTTPSCERT"); /* and for the storage service */
    free(t);
  }
  char16_t* key = to_utf16(gateway_key);
  q.SetPublicKeyFile(key, u"");
  free(key);
  char16_t* c = to_utf16(cert);
  char16_t* p = to_utf16(cert_pass);
  /* With an ordinary password, SetCertFile sets the signing certificate. */
  q.SetCertFile(c, p);
  free(c);
  free(p);

  for (int i = first_file; i < argc; ++i) {
    /* A failed queueing drops the whole queue, so the demo stops at the first file that fails. */
    if (q.AddXMLJPKFileA(argv[i], sdt_JPK) != 0) {
      const char16_t* text = NULL;
      /* Reading the last error also clears it for this thread. */
      int32_t code = q.JPKGetLastError(&text);
      char* t = to_utf8(text);
      fprintf(stderr, "cannot queue %s: %d %s\n", argv[i], code, t);
      free(t);
      return 1;
    }
    printf("queued    %s\n", argv[i]);
  }

  /* Runs in test mode without synchronous finish. A null session means nothing was started. */
  void* session = q.SignSendJPK(1, on_progress, on_finish, 0);
  if (session == NULL) {
    const char16_t* text = NULL;
    int32_t code = q.JPKGetLastError(&text);
    char* t = to_utf8(text);
    fprintf(stderr, "submission not started: %d %s\n", code, t);
    free(t);
    return 1;
  }
  const char16_t* numbers = NULL;
  /* Turns the message loop until the session is freed. The numbers come back joined by CR LF. */
  q.WaitForEnd(session, &numbers);
  const char16_t* error_text = NULL;
  /* The worker reports to the thread that started the session, so this call sees errors from the
     submission itself. */
  int32_t error = q.JPKGetLastError(&error_text);
  if (error != 0) {
    char* t = to_utf8(error_text);
    fprintf(stderr, "submission failed: %d %s\n", error, t);
    free(t);
    q.FinalizeDLL();
    return 1;
  }
  char* all = to_utf8(numbers);
  printf("reference numbers: %s\n", all);

  /* The host asks again later on its own until the gateway has the receipt. */
  int exit_code = 1;
  /* Only the first reference number is polled, and its receipt page is rendered from the first JPK
     file named. */
  char* first = strtok(all, "\r\n");
  /* At most 50 attempts with 200 ms pauses, about ten seconds of polling. */
  for (int attempt = 0; first && attempt < 50; ++attempt) {
    char16_t* number = to_utf16(first);
    const char16_t* upo = NULL;
    const char16_t* text = NULL;
    int32_t status = 0;
    /* Both texts stay valid only until the next GetUPO, so they are converted within this
       iteration. */
    QBool answered = q.GetUPO(1, number, &upo, &status, &text);
    free(number);
    char* t = to_utf8(text);
    printf("status    %s: %d %s\n", first, status, t);
    free(t);
    if (answered && status == 200) {
      char* u = to_utf8(upo);
      FILE* f = fopen(receipt, "wb");
      if (f) {
        fputs(u, f);
        fclose(f);
        printf("receipt saved to %s\n", receipt);
        exit_code = 0;
      }
      /* The page result replaces the exit code, so a saved receipt with a failed page still exits
         with 1. */
      if (receipt_page) exit_code = save_receipt_page(&q, u, argv[first_file], receipt_page);
      free(u);
      break;
    }
    /* An answered status of 300 or above is final. Anything else, including no answer, is retried. */
    if (answered && status >= 300) break;
    usleep(200 * 1000);
  }
  free(all);
  /* Ends the library's work and frees its state before the process returns. */
  q.FinalizeDLL();
  return exit_code;
}
