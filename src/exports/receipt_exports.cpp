// The receipt page export: a receipt (UPO) and its JPK file turned into an HTML page.
#include <string>
#include <utility>

#include "QerlinUI.h"
#include "exports/boundary.h"
#include "exports/handed_texts.h"
#include "xml/receipt.h"

using qerlin::exports::AsQBool;
using qerlin::exports::Boundary;
using qerlin::exports::HandOut;
using qerlin::exports::TextKind;
using qerlin::exports::WriteEmpty;

extern "C" {

QERLINUI_API QBool PrepareHTMLUPO(const char* UPO, const char16_t* JPKFileName,
                                  const char16_t** HTML) {
  WriteEmpty(HTML);
  // The body reports every failure itself (no last error), so the wrapper never has to.
  return Boundary(QBool{0}, [&] {
    std::u16string page;
    const bool made = qerlin::xml::PrepareHTMLUPO(UPO, JPKFileName, page);
    if (HTML) *HTML = HandOut(TextKind::ReceiptPage, std::move(page));
    return AsQBool(made);
  });
}

}  // extern "C"
