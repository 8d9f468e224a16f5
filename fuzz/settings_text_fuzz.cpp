// The stored text form of the connection settings read from any bytes, both as stored (Base64 of
// the compressed text) and as the text inside it: no fault, and the text form written from what
// was read reads back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text/string_codec.h"
#include "settings/internet_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first byte chooses: the stored value itself, or the lines the value would hold.
  if (data[0] & 1) text = qerlin::platform::EncodeStr(text, false);

  qerlin::settings::THaldenLIBInternetSettings read;
  read.SetasString(text);
  const std::string written = read.GetasString();
  qerlin::settings::THaldenLIBInternetSettings again;
  again.SetasString(written);
  if (again.GetasString() != written) std::abort();
  return 0;
}
