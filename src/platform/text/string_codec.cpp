/*
 * Packs text for storage and reads it back: EncodeStr turns UTF-8 into little-endian UTF-16 bytes,
 * deflates them with zlib and writes uppercase hex or Base64, and DecodeStr undoes each step in
 * reverse order. Empty text maps to empty text without compression, and every decoding failure is
 * a DecodeStrError. Intermediate plain buffers are wiped after use.
 */
#include "platform/text/string_codec.h"

#include <cstdint>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/data/zlib_stream.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

std::vector<uint8_t> HexToBytes(std::string_view text) {
  // An odd final digit is ignored, since only size / 2 pairs are read.
  const size_t expected = text.size() / 2;
  // One digit alone is no byte at all: nothing can be read from it.
  if (expected == 0) throw DecodeStrError("HexToBin Error");
  std::vector<uint8_t> bytes;
  bytes.reserve(expected);
  for (size_t i = 0; i < expected; ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = HexDigitValue(text[2 * i + 1]);
    // A non-hex digit stops the loop, and the short result is then reported as an error.
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  if (bytes.size() < expected) throw DecodeStrError("HexToBin Error");
  return bytes;
}

std::string BytesToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

std::string EncodeStr(std::string_view text, bool asHex) {
  if (text.empty()) return {};
  const std::u16string units = Utf8ToUtf16(text);
  std::vector<uint8_t> plain;
  plain.reserve(units.size() * 2);
  // Each UTF-16 unit goes in as two bytes, low byte first.
  for (char16_t unit : units) {
    plain.push_back(static_cast<uint8_t>(unit & 0xFF));
    plain.push_back(static_cast<uint8_t>(unit >> 8));
  }
  const std::vector<uint8_t> packed = DeflateZlib(plain);
  WipeBytes(plain);
  return asHex ? BytesToHex(packed) : Base64Encode(packed);
}

std::string DecodeStr(std::string_view text, bool asHex, size_t limit) {
  if (text.empty()) return {};
  std::vector<uint8_t> packed;
  if (asHex) {
    packed = HexToBytes(text);
  } else {
    std::optional<Bytes> decoded = Base64Decode(text);
    if (!decoded) throw DecodeStrError("Invalid Base64 text");
    packed = std::move(*decoded);
  }
  std::vector<uint8_t> plain;
  // `limit` caps the inflated size; partial output is wiped before either error is thrown.
  switch (InflateZlib(packed, plain, limit)) {
    case InflateOutcome::Complete:
      break;
    case InflateOutcome::Corrupt:
      WipeBytes(plain);
      throw DecodeStrError("Invalid compressed data");
    case InflateOutcome::TooLarge:
      WipeBytes(plain);
      throw DecodeStrError("Decoded text is larger than " + std::to_string(limit) + " bytes");
  }
  std::u16string units;
  units.reserve(plain.size() / 2);
  // An odd last byte is dropped, since units are built only from full pairs.
  for (size_t i = 0; i + 1 < plain.size(); i += 2)
    units += static_cast<char16_t>(plain[i] | plain[i + 1] << 8);
  WipeBytes(plain);
  std::string result = Utf16ToUtf8(units);
  // The UTF-16 copy is wiped too, leaving only the returned UTF-8 string.
  WipeBytes({reinterpret_cast<uint8_t*>(units.data()), units.size() * sizeof(char16_t)});
  return result;
}

}  // namespace qerlin::platform
