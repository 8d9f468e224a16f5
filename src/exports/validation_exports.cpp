// The validation exports: a document in memory or in a file checked against its schema, the
// break of a running check, and the check of a file's name.
#include "QerlinUI.h"
#include "engine/xml_validation.h"
#include "exports/boundary.h"

using qerlin::exports::AsQBool;
using qerlin::exports::Boundary;

extern "C" {

QERLINUI_API QBool XMLValidate(const char* XML, const char16_t** ErrText) {
  return Boundary(QBool{0},
                  [&] { return AsQBool(qerlin::ValidateXml(false, XML, nullptr, ErrText)); });
}

QERLINUI_API QBool XMLFileValidate(const char16_t* FileName, const char16_t** ErrText) {
  return Boundary(QBool{0},
                  [&] { return AsQBool(qerlin::ValidateXml(true, nullptr, FileName, ErrText)); });
}

QERLINUI_API void XMLValidateBreak(void) {
  Boundary([] { qerlin::BreakXmlValidation(); });
}

QERLINUI_API QBool FileNameValidate(const char16_t* FileName, const char16_t** ErrText) {
  return Boundary(QBool{0}, [&] { return AsQBool(qerlin::ValidateFileName(FileName, ErrText)); });
}

}  // extern "C"
