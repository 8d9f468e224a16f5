// The compressed string codec of stored settings: a text's UTF-16LE code units in one zlib
// stream, written as upper-case hexadecimal or as one line of Base64.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qerlin::platform {

// A text that DecodeStr cannot read back; the message says why ("HexToBin Error" for hex
// digits that run out early).
class DecodeStrError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Largest text DecodeStr gives back, in UTF-16 bytes: far above any stored setting, far below
// what a crafted value could inflate to.
inline constexpr size_t kDecodeStrLimit = size_t{16} * 1024 * 1024;

// `text` (UTF-8) compressed and encoded; empty for an empty text.
std::string EncodeStr(std::string_view text, bool asHex);

// The exact reverse of EncodeStr (UTF-8 out; an empty text gives an empty one). Hex digits of
// either case are read up to the first character that is not one, and a final odd digit is
// ignored. Throws DecodeStrError for hex that ends early, for text that is not Base64, for data
// that is not one zlib stream, and for output past `limit` bytes.
std::string DecodeStr(std::string_view text, bool asHex, size_t limit = kDecodeStrLimit);

}  // namespace qerlin::platform
