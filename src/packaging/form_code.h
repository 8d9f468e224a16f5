// The form-code scan: the values of a document that the InitUpload header names its schema by.
#pragma once

#include <cstddef>
#include <string>

namespace qerlin {

struct FormCodeValues {
  std::string systemCode, schemaVersion, formCode;
};

// Scans a document's text for the kodSystemowy and wersjaSchemy attributes and the text of the
// KodFormularza element (names matched without regard to ASCII case). Values not found stay
// empty; true when all three were found.
bool ReadFormCode(const char* bytes, size_t count, FormCodeValues& values);

}  // namespace qerlin
