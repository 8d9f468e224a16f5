/* Loads libQerlinUI.so as a host does and calls exports by name through the public header's
 * types. Exit code 0 when everything matches. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QerlinUI.h"

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static int same_text(const char16_t* a, const char* ascii) {
  size_t i = 0;
  if (a == NULL) return 0;
  for (; ascii[i]; ++i)
    if (a[i] != (char16_t)(unsigned char)ascii[i]) return 0;
  return a[i] == 0;
}

static int starts_with(const char16_t* a, const char* ascii) {
  size_t i = 0;
  for (; ascii[i]; ++i)
    if (a[i] != (char16_t)(unsigned char)ascii[i]) return 0;
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <libQerlinUI.so>\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  /* Which names are exported is the version script's (abi.ExportsAreTheVersionScript). */
  CHECK(dlsym(lib, "_ZN6qerlin11FinalizeModuleEv") == NULL);

  /* The record shared with the host: 8-byte pointers, one-byte enumeration, 64-bit size. */
  CHECK(sizeof(TDataRec) == 32);
  CHECK(offsetof(TDataRec, DocType) == 8);
  CHECK(offsetof(TDataRec, Data) == 16);
  CHECK(offsetof(TDataRec, DataSize) == 24);
  CHECK(sizeof(TDocumentType) == 1 && sizeof(QBool) == 1);

  int32_t (*add)(const char*, TDocumentType, const char16_t*) = dlsym(lib, "AddXMLJPK");
  int32_t (*add_a)(const char*, TDocumentType, const char16_t*) = dlsym(lib, "AddXMLJPKA");
  int32_t (*add_file)(const char16_t*, TDocumentType) = dlsym(lib, "AddXMLJPKFile");
  int32_t (*last_error)(const char16_t**) = dlsym(lib, "JPKGetLastError");
  int32_t (*print_upo)(void) = dlsym(lib, "PrintUPO");
  const char16_t* (*references)(void*) = dlsym(lib, "GetReferenceNumbers");
  void (*finalize)(void) = dlsym(lib, "FinalizeDLL");
  int32_t (*cert_count)(void) = dlsym(lib, "GetCertyficateCount");
  int32_t (*cert_index)(void) = dlsym(lib, "GetCertCurrentIndex");
  QBool (*cert_text)(int32_t, const char16_t**) = dlsym(lib, "GetCertyficate");
  void (*set_cert_file)(const char16_t*, const char16_t*) = dlsym(lib, "SetCertFile");
  void (*settings_form)(uintptr_t) = dlsym(lib, "InternetSettingsForm");
  QBool (*validate)(const char*, const char16_t**) = dlsym(lib, "XMLValidate");
  QBool (*validate_file)(const char16_t*, const char16_t**) = dlsym(lib, "XMLFileValidate");
  void (*validate_break)(void) = dlsym(lib, "XMLValidateBreak");
  QBool (*name_check)(const char16_t*, const char16_t**) = dlsym(lib, "FileNameValidate");
  CHECK(validate && validate_file && validate_break && name_check);
  if (failures) return 1;

  CHECK(add == add_a);
  CHECK(add("\xEF\xBB\xBF<JPK><Naglowek><KodFormularza kodSystemowy=\"JPK_V7M (3)\" "
            "wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza></Naglowek></JPK>",
            sdt_JPK, u"a.xml") == 0);
  CHECK(add(NULL, sdt_JPK, NULL) == -1);
  const char16_t* text = NULL;
  CHECK(last_error(&text) == -1);
  CHECK(same_text(text, "Parametr XML jest pusty."));
  CHECK(last_error(&text) == 0);
  CHECK(same_text(text, ""));
  CHECK(add_file(u"", sdt_JPKAH) == -10);
  CHECK(last_error(&text) == -10);
  CHECK(same_text(text, "Brak pliku XML"));
  CHECK(print_upo() == -1);
  int not_a_session;
  CHECK(references(&not_a_session) == NULL);
  /* The certificate stores of this run are empty (see the test's environment). */
  CHECK(cert_count() == 0);
  text = u"x";
  CHECK(cert_text(0, &text) == 0 && text == NULL);
  set_cert_file(u"0", u"");
  CHECK(cert_index() == -1);
  /* Without a display the proxy-settings dialog does what its "Anuluj" does: the stored settings
   * are loaded (which makes their key in the registry file) and nothing is stored. */
  const char* registry = getenv("QERLINUI_REGISTRY");
  CHECK(registry != NULL && *registry != 0);
  if (registry != NULL) remove(registry);
  settings_form(0);
  CHECK(last_error(&text) == 0);
  FILE* file = registry != NULL ? fopen(registry, "r") : NULL;
  CHECK(file != NULL);
  if (file != NULL) {
    char contents[256] = {0};
    CHECK(fread(contents, 1, sizeof contents - 1, file) > 0);
    CHECK(strstr(contents, "[Software\\Veskor]") != NULL);
    CHECK(strstr(contents, "Settings") == NULL);
    fclose(file);
  }
  /* Validation: the call waits on its thread; nothing to validate gives a report that says so
   * (its header's facts are missing). */
  validate_break();
  text = u"x";
  CHECK(validate(NULL, &text) == 0 && text != NULL && starts_with(text, "<p>"));
  /* Every out-parameter is written: no name gives an empty text. */
  text = u"x";
  CHECK(validate_file(NULL, &text) == 0 && same_text(text, ""));
  CHECK(validate_file(u"/nonexistent/a.xml", &text) == 0 &&
        same_text(text, "Brak pliku: /nonexistent/a.xml!"));
  CHECK(name_check(u"/nonexistent/a.xml", &text) == 0 &&
        same_text(text, "Nie znaleziono pliku: /nonexistent/a.xml"));
  text = u"x";
  CHECK(name_check(NULL, &text) == 1 && same_text(text, ""));
  finalize();
  finalize();
  dlclose(lib);
  if (failures) return 1;
  puts("ABI check passed");
  return 0;
}
