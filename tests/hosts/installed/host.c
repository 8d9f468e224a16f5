/* A host built against an installed QerlinUI (pkg-config or find_package): it links the
 * library, queues nothing and reads the error of a failed add. */
#include <QerlinUI.h>
#include <stdio.h>

int main(void) {
  const char16_t* text = NULL;
  if (AddXMLJPK(NULL, sdt_JPK, NULL) != -1) return 1;
  if (JPKGetLastError(&text) != -1 || text == NULL || text[0] != u'P') return 1;
  FinalizeDLL();
  puts("installed host passed");
  return 0;
}
