// The form-code scan over any bytes: no fault, and the same answer whether the bytes come whole
// or in pieces (of sizes the input picks), and whether or not the scan is asked along the way to
// go on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "packaging/form_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const qerlin::FormCodeScan whole = qerlin::ScanFormCode(bytes);

  qerlin::FormCodeReader reader([] { return false; });
  size_t at = 0;
  for (size_t piece = 1; at < bytes.size(); piece = piece % 7 + 1) {
    const size_t count = std::min(bytes.size() - at, piece + (data[at] & 0x3F));
    if (reader.feed(bytes.substr(at, count))) break;
    at += count;
  }
  const qerlin::FormCodeScan pieces = reader.finish();
  if (whole.refusal != pieces.refusal || whole.values.formCode != pieces.values.formCode ||
      whole.values.systemCode != pieces.values.systemCode ||
      whole.values.schemaVersion != pieces.values.schemaVersion)
    std::abort();
  return 0;
}
