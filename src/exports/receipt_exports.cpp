// The receipt page export: a receipt (UPO) and its JPK file turned into an HTML page.
#include "QerlinUI.h"
#include "exports/boundary.h"
#include "xml/receipt.h"

using qerlin::exports::AsQBool;
using qerlin::exports::Boundary;

extern "C" {

QERLINUI_API QBool PrepareHTMLUPO(const char* UPO, const char16_t* JPKFileName,
                                  const char16_t** HTML) {
  // The body reports every failure itself (no last error), so the wrapper never has to.
  return Boundary(QBool{0},
                  [&] { return AsQBool(qerlin::xml::PrepareHTMLUPO(UPO, JPKFileName, HTML)); });
}

}  // extern "C"
