/* What the C hosts of the life-cycle tests share: the library's entry points looked up by name
 * after dlopen, checks that count failures, ASCII texts as UTF-16, a small JPK document, clocks,
 * and the files of the gateway emulator the host runs against (run_with_emulator.sh). */
#ifndef QERLIN_HOST_SUPPORT_H
#define QERLIN_HOST_SUPPORT_H

#include <dlfcn.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <uchar.h>
#include <unistd.h>

#include "QerlinUI.h"

/* Defined in a build under AddressSanitizer or ThreadSanitizer (clang's and GCC's ways). */
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOST_SANITIZED 1
#endif

/* Every export a host of these tests calls. */
/* clang-format off */
#define HOST_API_LIST(X) \
  X(AddXMLJPK) \
  X(AddXMLJPKFile) \
  X(JPKGetLastError) \
  X(SetCertFile) \
  X(SetPublicKeyFile) \
  X(GetCertyficate) \
  X(GetCertCurrentIndex) \
  X(SetProxyParamsHTTPS) \
  X(SignSendJPK) \
  X(SignSendBreak) \
  X(WaitForEnd) \
  X(GetReferenceNumbers) \
  X(GetUPO) \
  X(BreakGetUPO) \
  X(ShowCertList) \
  X(InternetSettingsForm) \
  X(XMLValidate) \
  X(XMLFileValidate) \
  X(XMLValidateBreak) \
  X(FileNameValidate) \
  X(PrepareHTMLUPO) \
  X(FinalizeDLL)
/* clang-format on */

struct HostApi {
  void* library;
#define HOST_API_FIELD(name) __typeof__(name)* name;
  HOST_API_LIST(HOST_API_FIELD)
#undef HOST_API_FIELD
};

static atomic_int host_failures;

#define HOST_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      atomic_fetch_add(&host_failures, 1);                                     \
    }                                                                          \
  } while (0)

/* Loads the library and looks up every export; exits the process when that fails. */
static inline void host_load(struct HostApi* api, const char* path) {
  memset(api, 0, sizeof *api);
  api->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (api->library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    exit(2);
  }
#define HOST_API_LOOKUP(name)                                \
  api->name = (__typeof__(name)*)dlsym(api->library, #name); \
  if (api->name == NULL) {                                   \
    fprintf(stderr, "missing export %s\n", #name);           \
    exit(2);                                                 \
  }
  HOST_API_LIST(HOST_API_LOOKUP)
#undef HOST_API_LOOKUP
}

/* An ASCII text as UTF-16 in a buffer of the caller. */
static inline const char16_t* host_wide(char16_t* out, size_t capacity, const char* ascii) {
  size_t i = 0;
  for (; ascii[i] && i + 1 < capacity; ++i) out[i] = (char16_t)(unsigned char)ascii[i];
  out[i] = 0;
  return out;
}

/* A UTF-16 text of ASCII characters as a C string in a buffer of the caller ("" for null). */
static inline const char* host_narrow(char* out, size_t capacity, const char16_t* wide) {
  size_t i = 0;
  for (; wide && wide[i] && i + 1 < capacity; ++i) out[i] = wide[i] < 0x80 ? (char)wide[i] : '?';
  out[i] = 0;
  return out;
}

static inline double host_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

#ifndef QERLINUI_TEST_TIMEOUT_SCALE
#define QERLINUI_TEST_TIMEOUT_SCALE 1
#endif

/* A time limit in seconds, scaled as every limit of the tests is (support/test_timeouts.h): by
 * the build's factor, times the environment's QERLINUI_TEST_TIMEOUT_SCALE when that is set. */
static inline double host_scaled(double seconds) {
  double scale = QERLINUI_TEST_TIMEOUT_SCALE;
  const char* extra = getenv("QERLINUI_TEST_TIMEOUT_SCALE");
  if (extra != NULL) {
    const double factor = strtod(extra, NULL);
    if (factor >= 1.0) scale *= factor;
  }
  return seconds * scale;
}

static inline void host_sleep_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

/* A JPK_V7M document whose note fills it up to about `size` bytes; the caller frees it. */
static inline char* host_jpk_document(size_t size) {
  static const char head[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<JPK xmlns=\"http://crd.gov.pl/wzor/2025/12/19/14090/\">\n"
      "  <Naglowek>\n"
      "    <KodFormularza kodSystemowy=\"JPK_V7M (3)\" "
      "wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>\n"
      "    <WariantFormularza>3</WariantFormularza>\n"
      "    <DataWytworzeniaJPK>2026-03-10T09:30:00Z</DataWytworzeniaJPK>\n"
      "    <KodUrzedu>1471</KodUrzedu>\n"
      "    <Rok>2026</Rok>\n"
      "    <Miesiac>2</Miesiac>\n"
      "  </Naglowek>\n"
      "  <Uwagi>";
  static const char tail[] = "</Uwagi>\n</JPK>\n";
  size_t frame = sizeof head + sizeof tail - 2;
  size_t note = size > frame ? size - frame : 1;
  char* text = malloc(frame + note + 1);
  if (text == NULL) exit(2);
  memcpy(text, head, sizeof head - 1);
  /* Pseudo-random letters, so that the archive stays about as large as the document, with an
   * empty comment after each million: no text node reaches libxml2's limit of 10 MB, so a
   * validation reads the whole document instead of failing early, whatever its size. */
  static const char split[] = "<!---->";
  uint32_t state = 2463534242u;
  for (size_t i = 0; i < note; ++i) {
    if (i % 1000000 == 999999 && note - i > sizeof split) {
      memcpy(text + sizeof head - 1 + i, split, sizeof split - 1);
      i += sizeof split - 2;
      continue;
    }
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    text[sizeof head - 1 + i] = (char)('a' + state % 26);
  }
  memcpy(text + sizeof head - 1 + note, tail, sizeof tail);
  return text;
}

/* The folder where run_with_emulator.sh keeps the emulator's files. */
static inline const char* host_gateway_dir(void) {
  const char* dir = getenv("QERLINUI_HOST_GATEWAY_DIR");
  if (dir == NULL || *dir == 0) {
    fprintf(stderr, "QERLINUI_HOST_GATEWAY_DIR is not set (run through run_with_emulator.sh)\n");
    exit(2);
  }
  return dir;
}

static inline const char16_t* host_gateway_file(char16_t* out, size_t capacity, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", host_gateway_dir(), name);
  return host_wide(out, capacity, path);
}

/* Trust of the emulator's CA for gateway and storage connections, the gateway key and the
 * signing certificate: what a host sets once before it submits. */
static inline void host_use_emulator(const struct HostApi* api) {
  char16_t path[4096];
  api->SetCertFile(host_gateway_file(path, 4096, "ca.pem"), u"MFCERT");
  api->SetCertFile(host_gateway_file(path, 4096, "ca.pem"), u"HTTPSCERT");
  api->SetPublicKeyFile(host_gateway_file(path, 4096, "gateway-key.pem"), u"");
  api->SetCertFile(host_gateway_file(path, 4096, "signer.p12"), u"test");
}

/* A progress callback that takes nothing: a session started with one shows no progress row. */
static inline void host_ignore_progress(void* session, int64_t files, int64_t current, int64_t size,
                                        int64_t position, QBool* user_break, int32_t err,
                                        const char16_t* text) {
  (void)session, (void)files, (void)current, (void)size, (void)position, (void)user_break,
      (void)err, (void)text;
}

/* JPKGetLastError as code and ASCII text (in a buffer of the caller). */
static inline int32_t host_last_error(const struct HostApi* api, char* text, size_t capacity) {
  const char16_t* message = NULL;
  int32_t code = api->JPKGetLastError(&message);
  host_narrow(text, capacity, message);
  return code;
}

static inline int host_result(const char* name) {
  int failures = atomic_load(&host_failures);
  if (failures) {
    fprintf(stderr, "%s: %d check(s) failed\n", name, failures);
    return 1;
  }
  printf("%s: passed\n", name);
  return 0;
}

#endif /* QERLIN_HOST_SUPPORT_H */
