/* A host that loads the installed library by its SONAME, as the README tells hosts to, and takes
 * exports of the version node. Usage: dlopen_host <SONAME> <version node> */
#define _GNU_SOURCE
#include <QerlinUI.h>
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  int32_t (*add)(const char*, TDocumentType, const char16_t*) =
      dlvsym(module, "AddXMLJPK", argv[2]);
  void (*finalize)(void) = dlvsym(module, "FinalizeDLL", argv[2]);
  if (add == NULL || finalize == NULL || add(NULL, sdt_JPK, NULL) != -1) return 1;
  finalize();
  puts("dlopen host passed");
  return 0;
}
