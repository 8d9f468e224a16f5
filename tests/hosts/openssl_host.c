/* A host that uses OpenSSL itself: the library leaves the host's OpenSSL as it found it.
 *
 *   openssl_host <libQerlinUI.so>      (scenario ok)
 *
 * The host asks its default library context for RC4, a cipher of OpenSSL's legacy provider, and
 * whether that provider is available: before it loads the library, once it is loaded, after
 * SetCertFile with an old PKCS#12 file (RC2-40 certificates, 3DES key, SHA-1 MAC: what the
 * library reads with the legacy provider), after a submission signed with that file's key and
 * after FinalizeDLL. Each answer must be the first one, which on a stock OpenSSL is "no". */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "host_support.h"

static struct HostApi api;
static atomic_int finish_calls;
static atomic_int finish_status;
static atomic_int finish_err;

static void on_finish(void* session, const char16_t* number, int32_t status,
                      const char16_t* status_text, const char16_t* upo, QBool user_break,
                      int32_t err, const char16_t* err_msg) {
  (void)session, (void)number, (void)status_text, (void)upo, (void)user_break;
  char message[512];
  if (err != 0) fprintf(stderr, "finish: %d %s\n", err, host_narrow(message, 512, err_msg));
  atomic_store(&finish_status, status);
  atomic_store(&finish_err, err);
  atomic_fetch_add(&finish_calls, 1);
}

/* What the host's own OpenSSL answers: RC4 fetched, the legacy provider available. */
struct OpenSslView {
  int rc4;
  int legacy;
};

static struct OpenSslView host_view(void) {
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(NULL, "RC4", NULL);
  struct OpenSslView view = {rc4 != NULL, OSSL_PROVIDER_available(NULL, "legacy")};
  EVP_CIPHER_free(rc4);
  ERR_clear_error();
  return view;
}

static struct OpenSslView without_library;

static void expect_unchanged(const char* when) {
  struct OpenSslView now = host_view();
  if (now.rc4 != without_library.rc4 || now.legacy != without_library.legacy)
    fprintf(stderr, "%s: RC4 %s, legacy provider %s (without the library: %s, %s)\n", when,
            now.rc4 ? "fetched" : "not fetched", now.legacy ? "available" : "unavailable",
            without_library.rc4 ? "fetched" : "not fetched",
            without_library.legacy ? "available" : "unavailable");
  HOST_CHECK(now.rc4 == without_library.rc4);
  HOST_CHECK(now.legacy == without_library.legacy);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <libQerlinUI.so>\n", argv[0]);
    return 2;
  }
  without_library = host_view();
  /* With the legacy provider active anyway (the machine's OpenSSL configuration) this host could
   * not tell the library's doing from the machine's. */
  HOST_CHECK(!without_library.rc4 && !without_library.legacy);

  host_load(&api, argv[1]);
  expect_unchanged("loaded");

  host_use_emulator(&api);
  char16_t path[4096];
  api.SetCertFile(host_gateway_file(path, 4096, "signer-legacy.p12"), u"test");
  expect_unchanged("old PKCS#12 file read");

  char* document = host_jpk_document(4000);
  HOST_CHECK(api.AddXMLJPK(document, sdt_JPK, u"JPK_V7M.xml") == 0);
  free(document);
  void* session = api.SignSendJPK(1, host_ignore_progress, on_finish, 0);
  char error[512];
  if (session == NULL)
    fprintf(stderr, "SignSendJPK: %s\n", (host_last_error(&api, error, 512), error));
  HOST_CHECK(session != NULL);
  const char16_t* numbers = NULL;
  HOST_CHECK(session != NULL && api.WaitForEnd(session, &numbers) != NULL);
  HOST_CHECK(numbers != NULL && numbers[0] != 0);
  /* Accepted: the gateway verified the signature made with the old file's key. */
  HOST_CHECK(atomic_load(&finish_calls) == 1);
  HOST_CHECK(atomic_load(&finish_err) == 0 && atomic_load(&finish_status) == 200);
  expect_unchanged("submitted");

  api.FinalizeDLL();
  expect_unchanged("after FinalizeDLL");
  return host_result("openssl_host");
}
