/*
 * Tests EncodeStr and DecodeStr, which turn text into its UTF-16LE units, pack them into one zlib
 * stream and write it as hex or as one-line Base64, then reverse the steps. Round trips cover
 * ASCII, CRLF pairs, accented letters, characters outside the basic plane and a 100000-character
 * text. Exact outputs are checked against DeflateZlib and Base64Encode. The tests also cover
 * lenient hex reading, the DecodeStrError cases and the limit on decoded size.
 */
#include "platform/text/string_codec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/data/zlib_stream.h"

namespace qerlin::platform {
namespace {

// Two upper-case digits per byte, high nibble first: byte 0x3D gives "3D".
std::string AsHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(StringCodec, RoundTripsEveryKindOfTextInBothForms) {
  const std::string texts[] = {
      "a",
      "WSDLLocation=\r\nProxy=a:8080\r\n",
      "Zażółć gęślą jaźń",
      "\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E outside the basic plane",
      std::string(100000, 'x'),
  };
  for (const std::string& text : texts) {
    for (bool asHex : {false, true}) {
      const std::string encoded = EncodeStr(text, asHex);
      // One character already gives non-empty output, since every non-empty text becomes a zlib
      // stream.
      ASSERT_FALSE(encoded.empty());
      EXPECT_EQ(DecodeStr(encoded, asHex), text) << text.substr(0, 40) << " hex=" << asHex;
    }
  }
  // Empty text maps to an empty string in both directions and both forms, not to an encoded empty
  // stream.
  EXPECT_EQ(EncodeStr("", true), "");
  EXPECT_EQ(EncodeStr("", false), "");
  EXPECT_EQ(DecodeStr("", true), "");
  EXPECT_EQ(DecodeStr("", false), "");
}

TEST(StringCodec, CompressesTheUtf16LeUnitsIntoOneZlibStream) {
  // "ą😀": U+0105, then a surrogate pair; no byte-order mark, no terminator.
  const std::vector<uint8_t> units = {0x05, 0x01, 0x3D, 0xD8, 0x00, 0xDE};
  // These six bytes are the UTF-8 of the two characters described above. The expected hex is built
  // separately from the hand-written units.
  const std::string hex = EncodeStr("\xC4\x85\xF0\x9F\x98\x80", true);
  EXPECT_EQ(hex, AsHex(DeflateZlib(units)));
  // An even length holding only 0-9 and A-F means two upper-case digits for each packed byte.
  EXPECT_EQ(hex.size() % 2, 0u);
  for (char c : hex)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));

  const std::string base64 = EncodeStr("\xC4\x85\xF0\x9F\x98\x80", false);
  EXPECT_EQ(base64, Base64Encode(DeflateZlib(units)));
  // One line even for a text whose Base64 runs far past 76 characters.
  EXPECT_EQ(EncodeStr(std::string(5000, '\x01'), false).find_first_of("\r\n"), std::string::npos);
}

TEST(StringCodec, ReadsHexOfEitherCaseAndIgnoresAFinalOddDigit) {
  const std::string hex = EncodeStr("Proxy=a:1", true);
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Lower-case hex decodes to the same text.
  EXPECT_EQ(DecodeStr(lower, true), "Proxy=a:1");
  // An extra final digit without a partner is dropped, not refused.
  EXPECT_EQ(DecodeStr(hex + "F", true), "Proxy=a:1");
}

TEST(StringCodec, RefusesWhatItCannotReadBack) {
  const std::string hex = EncodeStr("Proxy=a:1", true);
  const std::string base64 = EncodeStr("Proxy=a:1", false);
  struct Case {
    std::string text;
    bool asHex;
    const char* message;  // nullptr: any
  } cases[] = {
      {hex.substr(0, 10) + "G" + hex.substr(11), true, "HexToBin Error"},
      {hex.substr(0, 4) + " " + hex.substr(5), true, "HexToBin Error"},
      {"7", true, "HexToBin Error"},
      {"ZZ", true, "HexToBin Error"},
      {hex.substr(0, hex.size() / 2), true, nullptr},  // a stream cut short
      {"00112233", true, nullptr},                     // no zlib stream
      {"not*base64!", false, nullptr},
      {"QUJD", false, nullptr},  // Base64 of "ABC", no zlib stream
      {base64.substr(0, 8), false, nullptr},
  };
  // Every case must throw DecodeStrError, and a return without one is recorded as a failure. The
  // four cases with bad hex digits, a lone digit or a space fail with "HexToBin Error". The others
  // fail while reading Base64 or inflating, with any message.
  for (const Case& c : cases) {
    try {
      DecodeStr(c.text, c.asHex);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const DecodeStrError& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message) << c.text;
      }
    }
  }
}

TEST(StringCodec, ATextThatWouldInflatePastTheLimitIsRefused) {
  // Seventeen megabytes of UTF-16 fit in a few dozen kilobytes of stored text.
  const std::vector<uint8_t> zeros(kDecodeStrLimit + 1024 * 1024, 0);
  const std::string bomb = Base64Encode(DeflateZlib(zeros));
  // The stored text stays under 64 KiB, so the refusal must come from the inflated size, not from
  // the input size.
  EXPECT_LT(bomb.size(), 64u * 1024);
  EXPECT_THROW(DecodeStr(bomb, false), DecodeStrError);
  // The limit counts UTF-16 bytes: six characters are twelve.
  EXPECT_THROW(DecodeStr(EncodeStr("abcdef", true), true, 11), DecodeStrError);
  EXPECT_EQ(DecodeStr(EncodeStr("abcdef", true), true, 12), "abcdef");
}

}  // namespace
}  // namespace qerlin::platform
