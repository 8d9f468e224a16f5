// The validation exports: a document in memory or in a file checked against its schema, the
// break of a running check, and the check of a file's name.
#include <optional>
#include <string>

#include "QerlinUI.h"
#include "engine/xml_validation.h"
#include "exports/boundary.h"
#include "exports/handed_texts.h"

using qerlin::exports::AsQBool;
using qerlin::exports::Boundary;
using qerlin::exports::HandOutUtf8;
using qerlin::exports::TextKind;
using qerlin::exports::WriteEmpty;

namespace {

// Runs a check and hands its report (when it made one) to ErrText.
template <typename Check>
QBool CheckWithReport(const char16_t** ErrText, Check check) {
  WriteEmpty(ErrText);
  return Boundary(QBool{0}, [&] {
    std::optional<std::string> report;
    const bool passed = check(report);
    if (report && ErrText) *ErrText = HandOutUtf8(TextKind::Validation, *report);
    return AsQBool(passed);
  });
}

}  // namespace

extern "C" {

QERLINUI_API QBool XMLValidate(const char* XML, const char16_t** ErrText) {
  return CheckWithReport(
      ErrText, [&](auto& report) { return qerlin::ValidateXml(false, XML, nullptr, report); });
}

QERLINUI_API QBool XMLFileValidate(const char16_t* FileName, const char16_t** ErrText) {
  return CheckWithReport(
      ErrText, [&](auto& report) { return qerlin::ValidateXml(true, nullptr, FileName, report); });
}

QERLINUI_API void XMLValidateBreak(void) {
  Boundary([] { qerlin::BreakXmlValidation(); });
}

QERLINUI_API QBool FileNameValidate(const char16_t* FileName, const char16_t** ErrText) {
  return CheckWithReport(ErrText,
                         [&](auto& report) { return qerlin::ValidateFileName(FileName, report); });
}

}  // extern "C"
