// The form-code scan over any bytes: no fault, and the same result whether or not it is asked
// to stop along the way (and told to go on).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "packaging/form_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  qerlin::FormCodeValues plain;
  const bool found = qerlin::ReadFormCode(bytes, size, plain);
  qerlin::FormCodeValues asked;
  const bool foundAsked = qerlin::ReadFormCode(bytes, size, asked, [] { return false; });
  if (found != foundAsked || plain.formCode != asked.formCode ||
      plain.systemCode != asked.systemCode || plain.schemaVersion != asked.schemaVersion)
    std::abort();
  return 0;
}
