/* A host whose environment carries proxy variables that libxml2's own HTTP and FTP input cannot
 * use (http_proxy=ftp://…, which many shells carry by mistake, set by the test): the library
 * writes nothing on the host's stderr, neither when it is loaded nor at its first calls, which
 * start the C libraries it uses.
 *
 *   quiet_host <libQerlinUI.so>      (scenario none)
 *
 * The host sends its stderr to a file of its own while the library is loaded and used, then
 * shows what the file caught. */
#include <fcntl.h>

#include "host_support.h"

static char caught_path[4096];
static int real_stderr = -1;

/* From here on stderr goes to the file, emptied. */
static void catch_stderr(void) {
  fflush(stderr);
  if (caught_path[0] == 0) {
    const char* tmp = getenv("TMPDIR");
    snprintf(caught_path, sizeof caught_path, "%s/qerlin-quiet-host.XXXXXX",
             tmp != NULL && *tmp != 0 ? tmp : "/tmp");
    const int made = mkstemp(caught_path);
    if (made >= 0) close(made);
  }
  const int file = open(caught_path, O_WRONLY | O_TRUNC);
  real_stderr = dup(STDERR_FILENO);
  if (file < 0 || real_stderr < 0 || dup2(file, STDERR_FILENO) < 0) {
    perror("quiet_host: stderr");
    exit(2);
  }
  close(file);
}

/* stderr back to the host's, and what the file caught shown there; true when it caught nothing. */
static int nothing_caught(const char* when) {
  fflush(stderr);
  dup2(real_stderr, STDERR_FILENO);
  close(real_stderr);
  FILE* file = fopen(caught_path, "r");
  char line[1024];
  int empty = 1;
  while (file != NULL && fgets(line, sizeof line, file) != NULL) {
    if (empty) fprintf(stderr, "written on the host's stderr %s:\n", when);
    fputs(line, stderr);
    empty = 0;
  }
  if (file != NULL) fclose(file);
  return empty;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <libQerlinUI.so>\n", argv[0]);
    return 2;
  }
  const char* http_proxy = getenv("http_proxy");
  if (http_proxy == NULL || strncmp(http_proxy, "ftp://", 6) != 0) {
    fprintf(stderr, "quiet_host: the test sets http_proxy=ftp://…\n");
    return 2;
  }

  catch_stderr();
  struct HostApi api;
  host_load(&api, argv[1]);
  HOST_CHECK(nothing_caught("by loading the library"));

  catch_stderr();
  /* The first call starts the C libraries: a file name's check (of a file that is not there),
   * then a validation of a document without a header (refused with its report, nothing
   * downloaded). Checked once stderr is back. */
  const char16_t* report = NULL;
  const int name_valid = api.FileNameValidate(u"JPK_V7M_2026_02.xml", &report);
  const int name_reported = report != NULL && report[0] != 0;
  const int document_valid = api.XMLValidate("<a/>", &report);
  const int reported = report != NULL && report[0] != 0;
  api.FinalizeDLL();
  HOST_CHECK(nothing_caught("by the first calls"));
  HOST_CHECK(!name_valid && name_reported);
  HOST_CHECK(!document_valid && reported);
  /* The variables stay as the host set them. */
  HOST_CHECK(getenv("http_proxy") == http_proxy);
  unlink(caught_path);
  return host_result("quiet_host");
}
