// The form-code scan: the values of a document that the InitUpload header names its schema by.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace qerlin {

struct FormCodeValues {
  std::string systemCode, schemaVersion, formCode;
};

// Raised by ReadFormCode when it was asked to stop.
class ScanInterrupted : public std::runtime_error {
 public:
  ScanInterrupted() : std::runtime_error("form-code scan interrupted") {}
};

// Scans a document's text for the kodSystemowy and wersjaSchemy attributes and the text of the
// KodFormularza element (names matched without regard to ASCII case). Values not found stay
// empty; true when all three were found. The scan takes time linear in `count`; `interrupted`,
// when given, is asked once per MiB scanned and ends the scan with ScanInterrupted when it
// answers true.
bool ReadFormCode(const char* bytes, size_t count, FormCodeValues& values,
                  const std::function<bool()>& interrupted = {});

}  // namespace qerlin
