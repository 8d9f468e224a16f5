// The text rules of packaging: form-code scan, safe and fitted file names, size texts and part
// names.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "packaging/document_source.h"
#include "packaging/payload.h"

namespace qerlin {
namespace {

// Every refusal below is compared whole with the scan's refusal text, so a change of wording in
// the scanner must be repeated here; the four refusals about the element share this ending.
const std::string kWithoutFormCode = ", a bramka nie przyjmuje dokumentu bez kodu formularza.";
const std::string kNoElement = "w nagłówku nie ma elementu KodFormularza" + kWithoutFormCode;
const std::string kNoSystemCode =
    "element KodFormularza nie podaje atrybutu kodSystemowy" + kWithoutFormCode;
const std::string kNoSchemaVersion =
    "element KodFormularza nie podaje atrybutu wersjaSchemy" + kWithoutFormCode;
const std::string kEmpty = "element KodFormularza jest pusty" + kWithoutFormCode;
// UTF-16 gets a refusal of its own; UTF-32, EBCDIC and a stray zero byte all get kNotUtf8 instead,
// and an encoding named by the declaration is quoted in a third form.
const std::string kUtf16 =
    "jest zapisany w kodowaniu UTF-16, a bramka przyjmuje dokumenty JPK wyłącznie w kodowaniu "
    "UTF-8.";
const std::string kNotUtf8 =
    "nie jest zapisany w kodowaniu UTF-8, a bramka przyjmuje dokumenty JPK wyłącznie w tym "
    "kodowaniu.";

// One header used across the table; kV7m holds what a correct scan takes from it: the two
// attribute values as written and the element's text.
const std::string kHeader =
    R"~(<KodFormularza kodSystemowy="JPK_V7M (3)" wersjaSchemy="1-0E">JPK_VAT</KodFormularza>)~";
const FormCodeValues kV7m{"JPK_V7M (3)", "1-0E", "JPK_VAT"};

// Puts the header inside a declaration, a namespaced root and Naglowek, with another element after
// it, so the scan must find the header in a realistic place and stop before what follows.
std::string InRoot(const std::string& header) {
  return R"~(<?xml version="1.0" encoding="UTF-8"?><JPK xmlns="http://crd.gov.pl/wzor/2025/12/19/14090/"><Naglowek>)~" +
         header + "<WariantFormularza>3</WariantFormularza></Naglowek></JPK>";
}

// The text's UTF-16 (or, with `unitSize` 4, UTF-32) code units, each the ASCII byte and zeros.
std::string Wide(const std::string& ascii, size_t unitSize, bool bigEndian) {
  std::string bytes;
  for (char c : ascii) {
    std::string unit(unitSize, '\0');
    // Little-endian puts the byte first and big-endian last: "<" with unitSize 2 gives "<\0" or
    // "\0<", and with 4 gives "<\0\0\0" or "\0\0\0<". This is right only for ASCII text, one unit
    // per byte.
    unit[bigEndian ? unitSize - 1 : 0] = c;
    bytes += unit;
  }
  return bytes;
}

// A row of the table. `values` is expected even when the scan refuses, since a refusal still
// reports whatever was read, e.g. the schema version when the system code is missing. An empty
// `refusal` means the header was found.
struct ScanCase {
  const char* what;
  std::string text;
  FormCodeValues values;
  std::string refusal;
};

// What the scan reads, and why it refuses.
const std::vector<ScanCase>& ScanCases() {
  // Built once and shared by the whole-text and piece-by-piece tests; the table holds a case of
  // about two million bytes, so rebuilding it for each use would cost time.
  static const std::vector<ScanCase> cases = [] {
    const std::string doc = InRoot(kHeader);
    // An ASCII text that only names UTF-16 in its declaration; the real UTF-16 and UTF-32 cases
    // are made from it by Wide.
    const std::string utf16 = R"~(<?xml version="1.0" encoding="UTF-16"?><JPK>)~" + kHeader;
    std::vector<ScanCase> c = {
        {"plain header", doc, kV7m, ""},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + doc, kV7m, ""},
        {"prefixed element, attribute names in another case; values keep their case",
         R"~(<tns:JPK><tns:Naglowek><tns:KODFORMULARZA tns:KodSystemowy="JPK_FA (4)" WERSJASCHEMY="1-0">jpk_FA</tns:KODFORMULARZA>)~",
         {"JPK_FA (4)", "1-0", "jpk_FA"},
         ""},
        {"comments, instructions and blanks before and inside the header",
         "\n<?xml version='1.0' encoding='utf-8'?>\n<!-- <KodFormularza kodSystemowy=\"X\"> -->"
         "<?app <KodFormularza>?>\n\t<JPK><!-- a > b --><Naglowek><?app x?>\n" +
             kHeader + "</Naglowek></JPK>",
         kV7m, ""},
        {"a document type with quotes, brackets and a comment in its internal subset",
         R"~(<?xml version="1.0"?><!DOCTYPE JPK [ <!-- ] > " --> <!ENTITY a "b>]"> <!ATTLIST JPK x CDATA '>'> ]><JPK>)~" +
             kHeader,
         kV7m, ""},
        {"an element whose name begins alike is another",
         R"~(<JPK><KodFormularzaDekl kodSystemowy="VAT-7 (23)" wersjaSchemy="1-0E">VAT-7</KodFormularzaDekl>)~" +
             kHeader,
         kV7m, ""},
        {"attributes of another element are not the header's",
         R"~(<JPK kodSystemowy="X" wersjaSchemy="1"><KodFormularza>AB>CD</KodFormularza></JPK>)~",
         {"", "", "AB>CD"},
         kNoSystemCode},
        {"'>' and '<' inside an earlier element's attribute values",
         R"~(<JPK a="><KodFormularza kodSystemowy='A' wersjaSchemy='B'>C</KodFormularza>" b='/>'>)~" +
             kHeader,
         kV7m, ""},
        {"references, CDATA and blanks",
         "<JPK><KodFormularza kodSystemowy=\"JPK_V7M&#32;&#x28;3&#41;\" "
         "wersjaSchemy=\"1-0E\">\n  <![CDATA[JPK_]]>V&#65;T<!-- x "
         "-->&amp;&lt;&unknown;<![CDATA[&lt;]]>\n"
         "</KodFormularza>",
         {"JPK_V7M (3)", "1-0E", "JPK_VAT&<&unknown;&lt;"},
         ""},
        {"references to characters beyond ASCII; others as written",
         R"~(<JPK><KodFormularza kodSystemowy="A" wersjaSchemy="B">&#321;&#x1F600;&#0;&#xD800;&#99999999;</KodFormularza>)~",
         {"A", "B", "\xC5\x81\xF0\x9F\x98\x80&#0;&#xD800;&#99999999;"},
         ""},
        {"blanks inside an attribute value become spaces",
         "<JPK><KodFormularza kodSystemowy=\"JPK_V7M\t(3)\" wersjaSchemy=\"1-0E\">JPK_VAT</"
         "KodFormularza>",
         kV7m, ""},
        {"no kodSystemowy",
         R"~(<JPK><KodFormularza wersjaSchemy="1-0">JPK_VAT</KodFormularza></JPK>)~",
         {"", "1-0", "JPK_VAT"},
         kNoSystemCode},
        {"an empty kodSystemowy",
         R"~(<JPK><KodFormularza kodSystemowy="" wersjaSchemy="1-0">JPK_VAT</KodFormularza>)~",
         {"", "1-0", "JPK_VAT"},
         kNoSystemCode},
        {"no wersjaSchemy",
         R"~(<JPK><KodFormularza kodSystemowy="JPK_VAT (3)">JPK_VAT</KodFormularza></JPK>)~",
         {"JPK_VAT (3)", "", "JPK_VAT"},
         kNoSchemaVersion},
        {"empty element",
         R"~(<JPK><KodFormularza kodSystemowy="A" wersjaSchemy="B"/></JPK>)~",
         {"A", "B", ""},
         kEmpty},
        {"blanks only",
         R"~(<JPK><KodFormularza kodSystemowy="A" wersjaSchemy="B"> </KodFormularza>)~",
         {"A", "B", ""},
         kEmpty},
        {"the document ends after the text",
         R"~(<JPK><KodFormularza kodSystemowy="A" wersjaSchemy="B">T)~",
         {"A", "B", "T"},
         ""},
        {"the text ends at an element inside it",
         R"~(<JPK><KodFormularza kodSystemowy="A" wersjaSchemy="B">T<b>U</b></KodFormularza>)~",
         {"A", "B", "T"},
         ""},
        {"a value longer than 1024 bytes is no value",
         "<JPK><KodFormularza kodSystemowy=\"" + std::string(1025, 'a') +
             "\" wersjaSchemy=\"B\">T</KodFormularza>",
         {"", "B", "T"},
         kNoSystemCode},
        {"no element", R"~(<JPK><Naglowek><Kod>JPK_VAT</Kod></Naglowek></JPK>)~", {}, kNoElement},
        {"the root element ends first", "<JPK/>" + kHeader, {}, kNoElement},
        {"text before the root element", "JPK " + doc, {}, kNoElement},
        {"no XML at all", std::string("PK\x03\x04\x14\0\0\0", 8) + kHeader, {}, kNoElement},
        {"nothing", "", {}, kNoElement},
        {"a name of a million bytes",
         "<JPK><" + std::string(1'000'000, 'p') + ":KodFormularza>T</" +
             std::string(1'000'000, 'p') + ":KodFormularza></JPK>",
         {},
         kNoElement},
        {"UTF-16 with its byte-order mark", "\xFF\xFE" + Wide(utf16, 2, false), {}, kUtf16},
        {"big-endian UTF-16 with its byte-order mark",
         "\xFE\xFF" + Wide(utf16, 2, true),
         {},
         kUtf16},
        {"UTF-16 without a byte-order mark", Wide(utf16, 2, false), {}, kUtf16},
        {"big-endian UTF-16 without a byte-order mark", Wide(utf16, 2, true), {}, kUtf16},
        {"UTF-16 of one character", std::string("<\0", 2), {}, kUtf16},
        {"UTF-32 with its byte-order mark",
         std::string("\xFF\xFE\0\0", 4) + Wide(utf16, 4, false),
         {},
         kNotUtf8},
        {"big-endian UTF-32 with its byte-order mark",
         std::string("\0\0\xFE\xFF", 4) + Wide(utf16, 4, true),
         {},
         kNotUtf8},
        {"UTF-32 without a byte-order mark", Wide(utf16, 4, false), {}, kNotUtf8},
        {"big-endian UTF-32 without a byte-order mark", Wide(utf16, 4, true), {}, kNotUtf8},
        {"EBCDIC", "\x4C\x6F\xA7\x94\x40\xA5\x85\x99", {}, kNotUtf8},
        {"a zero byte before the root element",
         "<?xml version=\"1.0\"?>\n" + std::string(1, '\0') + "<JPK>" + kHeader,
         {},
         kNotUtf8},
        {"UTF-16 named by the declaration of a single-byte text", utf16, {}, kUtf16},
        {"another encoding named by the declaration",
         R"~(<?xml version="1.0" encoding='windows-1250' standalone="yes"?><JPK>)~" + kHeader,
         {},
         "jest zapisany w kodowaniu \"windows-1250\", a bramka przyjmuje dokumenty JPK wyłącznie "
         "w kodowaniu UTF-8."},
        {"UTF8 and utf-8 are UTF-8", R"~(<?xml version="1.0" encoding="UTF8"?><JPK>)~" + kHeader,
         kV7m, ""},
        {"an encoding named by a later instruction is no declaration",
         R"~(<?xml version="1.0"?><?xml-stylesheet encoding="latin2"?><JPK>)~" + kHeader, kV7m, ""},
    };
    // KodFormularza may be the 100th element, not the 101st.
    for (int before : {97, 98, 99}) {
      // The root counts as the first element. With 97 empty elements after it the header is the
      // 99th, and with 98 it is the 100th; both are found. With 99 it is the 101st, past the
      // limit, and the scan refuses with no values.
      std::string text = "<JPK>";
      for (int i = 0; i < before; ++i) text += "<e/>";
      c.push_back({before == 99 ? "the 101st element" : "the 99th or 100th element", text + kHeader,
                   before == 99 ? FormCodeValues{} : kV7m, before == 99 ? kNoElement : ""});
    }
    return c;
  }();
  return cases;
}

// Each field is compared on its own so a failure names the one that differs; found() must agree
// with an empty refusal, and `how` tells the piece size in the split test.
void ExpectScan(const FormCodeScan& scan, const ScanCase& c, const std::string& how) {
  EXPECT_EQ(scan.values.systemCode, c.values.systemCode) << c.what << how;
  EXPECT_EQ(scan.values.schemaVersion, c.values.schemaVersion) << c.what << how;
  EXPECT_EQ(scan.values.formCode, c.values.formCode) << c.what << how;
  EXPECT_EQ(scan.refusal, c.refusal) << c.what << how;
  EXPECT_EQ(scan.found(), c.refusal.empty()) << c.what << how;
}

TEST(FormCodeScan, Table) {
  for (const ScanCase& c : ScanCases()) ExpectScan(ScanFormCode(c.text), c, "");
}

// A file is read in pieces: any cut gives the answer the whole text gives.
TEST(FormCodeScan, PiecesOfAnySizeGiveTheSameAnswer) {
  for (const ScanCase& c : ScanCases()) {
    // Leaves out the case with million-byte names, whose two million bytes fed a byte at a time
    // would take millions of feed calls for each piece size.
    if (c.text.size() > 100'000) continue;
    // Small sizes put cuts at every position inside byte-order marks, multibyte characters,
    // references, and comment and CDATA delimiters; 64 checks a more ordinary read.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}}) {
      FormCodeReader reader;
      for (size_t at = 0; at < c.text.size(); at += piece)
        if (reader.feed(std::string_view(c.text).substr(at, piece))) break;
      ExpectScan(reader.finish(), c, " in pieces of " + std::to_string(piece));
    }
  }
}

// The scan reads no further than it must: the end of the header's text, or a refusal, is its
// end.
TEST(FormCodeScan, ReadsNoFurtherThanTheAnswer) {
  const std::string doc = InRoot(kHeader);
  // Cut just after the "<" of the closing tag. That "<" could still open a comment or CDATA
  // section that continues the text, so the first feed cannot settle the answer and returns false.
  const size_t end = doc.find("</KodFormularza>") + 1;
  FormCodeReader reader;
  EXPECT_FALSE(reader.feed(std::string_view(doc).substr(0, end)));
  // The "/" shows a tag that ends the text, so the answer is settled. Later bytes, even a second
  // header with another kodSystemowy, change nothing.
  EXPECT_TRUE(reader.feed("/"));
  EXPECT_TRUE(reader.feed("KodFormularza><KodFormularza kodSystemowy=\"B\">"));
  ExpectScan(reader.finish(), {"header", doc, kV7m, ""}, "");

  FormCodeReader utf16;
  // The first four bytes are enough to refuse UTF-16: a byte-order mark followed by "<" and a zero
  // byte.
  EXPECT_TRUE(utf16.feed(std::string_view("\xFF\xFE<\0", 4)));
}

// Padding of any length before the header, passed over at a steady pace; the scan asks once per
// MiB whether to go on and ends when told to stop.
TEST(FormCodeScan, PassesOverPaddingOfAnyLengthAndStopsWhenAskedTo) {
  // 8 MiB of comment and 8 MiB of blanks put 16 MiB between the start and the root, so the scan
  // asks once for each MiB it passes.
  const std::string padded = "<?xml version=\"1.0\"?><!--" + std::string(8 << 20, 'x') + "-->" +
                             std::string(8 << 20, ' ') + "<JPK>" + kHeader;
  int asked = 0;
  // The callback answers whether to stop. Returning true after the first MiB makes the scan throw
  // ScanInterrupted at once, so it was asked only once.
  EXPECT_THROW(ScanFormCode(padded,
                            [&] {
                              ++asked;
                              return true;
                            }),
               ScanInterrupted);
  EXPECT_EQ(asked, 1);

  asked = 0;
  const FormCodeScan scan = ScanFormCode(padded, [&] {
    ++asked;
    return false;
  });
  // Told each time to go on, the scan asks 16 times, once per MiB of the 16 MiB padding, and still
  // finds the header after it.
  EXPECT_EQ(asked, 16);
  ExpectScan(scan, {"padded", padded, kV7m, ""}, "");
}

TEST(SanitizeFileName, Table) {
  // Each UTF-16 unit outside the ASCII letters, digits, '.', '-' and '_' is replaced by one '_'.
  // "ó" is two bytes of UTF-8 but one unit, so "Mój plik" becomes "M_j_plik"; the space,
  // backslash, colon, star and question mark are replaced too.
  const std::pair<std::string, std::string> cases[] = {
      {"JPK_VAT-2024.01.xml", "JPK_VAT-2024.01.xml"},
      {"Mój plik.xml", "M_j_plik.xml"},
      {"żółw", "___w"},
      {"a\xF0\x9F\x98\x80"
       "b.xml",
       "a__b.xml"},  // one character, two UTF-16 units
      {"..\\x:y*?", ".._x_y__"},
      {"", ""},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(SanitizeFileName(name), safe) << name;
}

// Each name fits the header's [a-zA-Z0-9_.-]{5,55}, and so do the names of its parts.
TEST(FitFileName, Table) {
  // The stem is cut to at most 51 characters, and the whole name to at most 55. For example, 60
  // 'a' with ".xml_backup" keeps 44 + 11 = 55, and "a." with 60 'e' keeps 53 'e'. A name under
  // five characters is padded with '_' before its extension, so "a.b" becomes "a__.b" and ".xml"
  // becomes "_.xml".
  const std::pair<std::string, std::string> cases[] = {
      {"JPK_VAT.xml", "JPK_VAT.xml"},
      {"jpk_v7m2_valid_deklaracja_sprzedaz_zakupy_osoba_fizyczna_v2.xml",
       "jpk_v7m2_valid_deklaracja_sprzedaz_zakupy_osoba_fiz.xml"},
      {std::string(51, 'a') + ".xml", std::string(51, 'a') + ".xml"},
      {std::string(52, 'a') + ".xml", std::string(51, 'a') + ".xml"},
      {std::string(60, 'a') + ".x", std::string(51, 'a') + ".x"},
      {std::string(60, 'a') + ".xml_backup", std::string(44, 'a') + ".xml_backup"},
      {"a." + std::string(60, 'e'), "a." + std::string(53, 'e')},
      {std::string(60, 'x'), std::string(51, 'x')},
      {"a.b.c.d.e.xml", "a.b.c.d.e.xml"},
      {"a.b", "a__.b"},
      {"ab", "ab___"},
      {".xml", "_.xml"},
      {"....", "..._."},
      {"", "_____"},
  };
  for (const auto& [name, fitted] : cases) {
    EXPECT_EQ(FitFileName(name), fitted) << name;
    // The part names are checked as well: ".zip", ".000" and the three-digit ".214" replace the
    // extension and must also keep the name between 5 and 55 characters.
    for (const std::string& each : {fitted, PartName(fitted, false, 0), PartName(fitted, true, 0),
                                    PartName(fitted, true, 214)}) {
      EXPECT_GE(each.size(), 5u) << name << ": " << each;
      EXPECT_LE(each.size(), 55u) << name << ": " << each;
    }
  }
}

TEST(SizeText, Table) {
  // Sizes up to 1,000,000 bytes are shown in KB (divided by 1024), and larger ones in MB (divided
  // by 1,048,576), with at most one decimal. Thus 1,000,000 is 976.5625 KB, shown as "976.6KB",
  // while 1,000,001 is 0.954 MB, which rounds to "1MB".
  const std::pair<int64_t, std::string> cases[] = {
      {0, "KB"},      // "#.#" shows nothing for zero
      {51, "KB"},     // 0.0498 rounds to nothing
      {52, ".1KB"},   // no digit before the separator
      {256, ".3KB"},  // 0.25: halves round up
      {1023, "1KB"},  // 0.999 rounds to a whole number: no separator
      {1024, "1KB"},
      {1536, "1.5KB"},
      {1'000'000, "976.6KB"},
      {1'000'001, "1MB"},
      {1'310'720, "1.3MB"},  // 1.25
      {10'000'000, "9.5MB"},
      {1'073'741'824, "1024MB"},
      {int64_t{5} * 1024 * 1024 * 1024 + 1, "5120MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(PartName, Table) {
  // Unsplit, the last extension becomes ".zip". Split, it becomes the part's index in at least
  // three digits, so index 1000 gives ".1000". A name without an extension gets one appended.
  struct Case {
    std::string name;
    bool split;
    int64_t index;
    std::string part;
  } cases[] = {
      {"JPK.xml", false, 0, "JPK.zip"}, {"JPK.xml", true, 0, "JPK.000"},
      {"JPK.xml", true, 2, "JPK.002"},  {"JPK.xml", true, 1000, "JPK.1000"},
      {"noext", false, 0, "noext.zip"}, {"noext", true, 7, "noext.007"},
      {"a.b.c", false, 0, "a.b.zip"},   {".xml", false, 0, ".zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(PartName(c.name, c.split, c.index), c.part) << c.name;
}

}  // namespace
}  // namespace qerlin
