/* Validations of the C hosts that download nothing: a TMPDIR of the host's own whose private
 * folder holds the JPK_V7M(3) schemas, and a large document beside it. For hosts that define
 * _XOPEN_SOURCE 700 (mkdtemp, nftw). */
#ifndef QERLIN_HOST_SCHEMAS_H
#define QERLIN_HOST_SCHEMAS_H

#include <ftw.h>
#include <sys/stat.h>

#include "host_support.h"

/* The host's own TMPDIR (host_prepare_schemas) and the large document in it, if one was made. */
static char host_temp_root[2048];
static char host_large_file[4096];

static inline void host_copy_file(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  FILE* out = fopen(to, "wb");
  if (in == NULL || out == NULL) {
    fprintf(stderr, "cannot copy %s to %s\n", from, to);
    exit(2);
  }
  char buffer[65536];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, count, out);
  fclose(in);
  fclose(out);
}

/* A TMPDIR of the host's own whose private folder holds the JPK_V7M(3) schema closure (from
 * QERLINUI_HOST_SCHEMAS), so that validations download nothing, and an invalid document of
 * 20 MB (its note is no element of the schema) in host_large_file when asked for. */
static inline void host_prepare_schemas(int with_large_file) {
  const char* schemas = getenv("QERLINUI_HOST_SCHEMAS");
  char path[4096], target[8192];
  snprintf(path, sizeof path, "%s/jpk_v7m.xsd", schemas ? schemas : "");
  if (schemas == NULL || access(path, R_OK) != 0) {
    fprintf(stderr, "QERLINUI_HOST_SCHEMAS does not name the JPK_V7M schemas\n");
    exit(2);
  }
  char cwd[1024];
  if (getcwd(cwd, sizeof cwd) == NULL) exit(2);
  snprintf(host_temp_root, sizeof host_temp_root, "%s/host-tmp-XXXXXX", cwd);
  if (mkdtemp(host_temp_root) == NULL) exit(2);
  setenv("TMPDIR", host_temp_root, 1);
  char private_dir[2200];
  snprintf(private_dir, sizeof private_dir, "%s/QerlinUI-%u", host_temp_root, (unsigned)getuid());
  if (mkdir(private_dir, 0700) != 0) exit(2);
  static const char* const names[][2] = {{"jpk_v7m.xsd", "JPK_V7M(3)_v1-0E.xsd"},
                                         {"KodyKrajow.xsd", "KodyKrajow.xsd"},
                                         {"KodyUrzedowSkarbowych.xsd", "KodyUrzedowSkarbowych.xsd"},
                                         {"StrukturyDanych.xsd", "StrukturyDanych.xsd"}};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    snprintf(path, sizeof path, "%s/%s", schemas, names[i][0]);
    snprintf(target, sizeof target, "%s/%s", private_dir, names[i][1]);
    host_copy_file(path, target);
  }
  if (!with_large_file) return;
  snprintf(host_large_file, sizeof host_large_file, "%s/JPK_V7M_duzy.xml", host_temp_root);
  char* document = host_jpk_document(20 * 1000 * 1000);
  FILE* out = fopen(host_large_file, "wb");
  if (out == NULL) exit(2);
  fputs(document, out);
  fclose(out);
  free(document);
}

static inline int host_remove_entry(const char* path, const struct stat* info, int flag,
                                    struct FTW* ftw) {
  (void)info, (void)flag, (void)ftw;
  return remove(path);
}

/* An exit handler: the host's TMPDIR goes. */
static inline void host_remove_temp_root(void) {
  if (host_temp_root[0]) nftw(host_temp_root, host_remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

#endif /* QERLIN_HOST_SCHEMAS_H */
