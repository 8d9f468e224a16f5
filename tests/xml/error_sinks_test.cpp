// The generic formatter and the two sinks that turn library diagnostics into report lines.
#include "xml/error_sinks.h"

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/libraries/xml.h"
#include "platform/text/format_settings.h"
#include "xml/outside_documents.h"
#include "xml/work_scope.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

// Hands XmlFormatMessage a va_list, the way a library callback gets one. va_end runs on both paths
// because the formatter can throw XmlFormatError.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    std::string text = XmlFormatMessage(format, args);
    va_end(args);
    return text;
  } catch (...) {
    va_end(args);
    throw;
  }
}

// Sets a comma as the process's decimal separator for each test, since the %g rows expect "1,5".
// TearDown restores whatever ReplaceProcessFormatSettings returned.
class DecimalComma : public testing::Test {
 protected:
  void SetUp() override {
    platform::FormatSettings settings;
    settings.DecimalSeparator = ",";
    saved_ = platform::ReplaceProcessFormatSettings(settings);
  }
  void TearDown() override { platform::ReplaceProcessFormatSettings(saved_); }
  std::optional<platform::FormatSettings> saved_;
};

using XmlFormatMessageTest = DecimalComma;

TEST_F(XmlFormatMessageTest, WritesTheKnownConversions) {
  // %x is upper case and padded to eight digits, \n becomes \r\n, and a null %s writes nothing. %g
  // writes 0.0001 plainly but 0.00001 as "1E-5". It writes 15 integer digits plainly but 1e15 as
  // "1E15", and 2/3 to 15 significant digits.
  struct Case {
    std::string got;
    std::string expected;
  } cases[] = {
      {Format("%s:%d: %s", "plik.xml", 12, "tekst\n"), "plik.xml:12: tekst\r\n"},
      {Format("%x|%x", 255u, 0xDEADBEEFu), "000000FF|DEADBEEF"},
      {Format("%i %d %u", -5, INT32_MIN, 4294967295u), "-5 -2147483648 4294967295"},
      {Format("100%% %s", "pewne"), "100% pewne"},
      {Format("a\nb"), "a\r\nb"},
      {Format("%s", static_cast<const char*>(nullptr)), ""},
      {Format("%g", 1.5), "1,5"},
      {Format("%g", 0.0001), "0,0001"},
      {Format("%g", 0.00001), "1E-5"},
      {Format("%g", 123456789012345.0), "123456789012345"},
      {Format("%g", 1e15), "1E15"},
      {Format("%g", 2.0 / 3.0), "0,666666666666667"},
      {Format("%g", -250.0), "-250"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST_F(XmlFormatMessageTest, RefusesFlagsWidthsPrecisionsAndLengthModifiers) {
  for (const char* format : {"%5d", "%ld", "%.3s", "%-s", "%c", "%p", "%lu", "end %"}) {
    try {
      // Two long arguments are passed, so a format that did read arguments would find them. Each
      // format, a lone trailing % included, must throw with that exact text.
      Format(format, 1L, 2L);
      ADD_FAILURE() << format << " was accepted";
    } catch (const XmlFormatError& error) {
      EXPECT_STREQ(error.what(), "Unsupported Format Specifier") << format;
    }
  }
}

using GenericSink = XmlLayerTest;

TEST_F(GenericSink, OneEscapedLinePerCallWithoutItsFinalLineBreaks) {
  // Before StartXmlLib this call is dropped and leaves no line.
  XmlGenericErrorSink(nullptr, "%s", "lost while the layer is down\n");
  StartXmlLib(false);
  XmlGenericErrorSink(nullptr, "%s:%d: %s", "plik.xml", 12, "element <Kwota> & \"x\"\n");
  // The final line break is removed and "<br>" added, so a lone "\n" becomes just "<br>". The
  // characters <, >, & and " are escaped.
  XmlGenericErrorSink(nullptr, "%s", "\n");
  const std::vector<std::string> expected{
      "plik.xml:12: element &lt;Kwota&gt; &amp; &quot;x&quot;<br>", "<br>"};
  EXPECT_EQ(ErrorLines(), expected);
}

TEST_F(GenericSink, AFormatFailureEndsTheOperationAfterTheLibraryCall) {
  StartXmlLib(false);
  // Inside the scope, the bad format neither throws during the library call nor leaves a line.
  // RaiseRecorded throws it afterwards and then forgets it.
  XmlWorkScope scope(EntityPolicy::OutsideDocument);
  // libxml2 calls the thread's handler through its macro, as its own code does.
  xmlGenericError(xmlGenericErrorContext, "%ld entries\n", 3L);
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_THROW(scope.RaiseRecorded(), XmlFormatError);
  EXPECT_NO_THROW(scope.RaiseRecorded()) << "raised once";
}

TEST_F(GenericSink, ParserMessagesOfADocumentReadWithoutQuietOptionsBecomeLines) {
  StartXmlLib(false);
  // Options 0 sets no quiet flags, so the parser's messages reach the generic sink.
  EXPECT_FALSE(ReadOutsideMemory("<a><b></a>", 0));
  // libxml2 writes one diagnostic in several calls: several lines.
  const std::vector<std::string> lines = ErrorLines();
  ASSERT_GT(lines.size(), 1u);
  EXPECT_EQ(lines.front(), "Entity: line 1: <br>");
  size_t mismatches = 0;
  for (const std::string& line : lines) {
    mismatches += line.find("Opening and ending tag mismatch") != std::string::npos;
    EXPECT_TRUE(line.ends_with("<br>")) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  EXPECT_EQ(mismatches, 1u);
  // Outside the layer's work the thread's handler is libxml2's own again.
  EXPECT_NE(xmlGenericError, XmlGenericErrorSink);
}

using StructuredSink = XmlLayerTest;

xmlError Record(const char* file, int line, int column, const char* message,
                const char* str1 = nullptr, const char* str2 = nullptr,
                const char* str3 = nullptr) {
  // Value-initialised, so unset fields are zero. line and int2 carry the position. The string
  // fields point at the caller's strings and are not copies.
  xmlError error{};
  error.file = const_cast<char*>(file);
  error.line = line;
  error.int2 = column;
  error.message = const_cast<char*>(message);
  error.str1 = const_cast<char*>(str1);
  error.str2 = const_cast<char*>(str2);
  error.str3 = const_cast<char*>(str3);
  return error;
}

TEST_F(StructuredSink, ShowsThePositionOnlyWhenItChanges) {
  StartXmlLib(false);
  const std::string red = "<font color=\"red\">";
  // The rows run in order against one sink. File and position head a line only when they differ
  // from the last ones shown. A message keeps its own \n before "<br>", and str1 gives the value
  // part. str2 and str3 add a reason and a further line. A record with an empty message and no
  // str1 gives no line, and a null file counts as a change, shown empty.
  struct Case {
    xmlError error;
    std::string line;  // empty: no line
  } cases[] = {
      {Record("a.xml", 3, 5, "m1\n"),
       "Plik: a.xml<br>" + red + "linia: 3   kolumna: 5</font> <br>m1\n<br>"},
      {Record("a.xml", 3, 5, "m2\n"), "m2\n<br>"},
      {Record("a.xml", 3, 5, "", ""), "Wartość: " + red + "\"\"</font><br>"},
      {Record("a.xml", 3, 5, "m3", "<v>", "", "x&y"),
       "Wartość: " + red + "&lt;v&gt;</font>   Powód błędu: \"\"<br>  x&amp;y<br>m3<br>"},
      {Record("a.xml", 4, 5, "", "1"),
       red + "linia: 4   kolumna: 5</font>   Wartość: " + red + "1</font><br>"},
      {Record("a.xml", 4, 5, ""), ""},
      {Record(nullptr, 4, 5, "m4"), "Plik: <br>" + red + "linia: 4   kolumna: 5</font> <br>m4<br>"},
      {Record("<b>.xml", 4, 5, "m5"),
       "Plik: &lt;b&gt;.xml<br>" + red + "linia: 4   kolumna: 5</font> <br>m5<br>"},
  };
  std::vector<std::string> expected;
  for (Case& c : cases) {
    // The sink takes a non-const pointer, hence the loop over mutable cases.
    XmlStructuredErrorSink(nullptr, &c.error);
    if (!c.line.empty()) expected.push_back(c.line);
  }
  EXPECT_EQ(ErrorLines(), expected);

  // Emptying the list forgets the position, so the next line shows it again.
  ClearXmlErrors();
  xmlError again = Record("<b>.xml", 4, 5, "m6");
  XmlStructuredErrorSink(nullptr, &again);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{"Plik: &lt;b&gt;.xml<br>" + red +
                                                   "linia: 4   kolumna: 5</font> <br>m6<br>"});
}

TEST_F(StructuredSink, SchemaValidationErrorsArriveAsLines) {
  StartXmlLib(false);
  const std::string schemaText =
      "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
      "<xs:element name='Kwota' type='xs:decimal'/></xs:schema>";
  platform::XmlSchemaParserCtxtPtr parser(
      xmlSchemaNewMemParserCtxt(schemaText.data(), static_cast<int>(schemaText.size())));
  // Both the schema parser and the validator report through the structured sink.
  xmlSchemaSetParserStructuredErrors(parser.get(), XmlStructuredErrorSink, nullptr);
  platform::XmlSchemaPtr schema(xmlSchemaParse(parser.get()));
  ASSERT_TRUE(schema);
  // The name given here, dok.xml, is what the line shows after "Plik:".
  platform::XmlDocPtr doc = ReadOutsideMemory("<Kwota>12,5<!-- < --></Kwota>", 0, "dok.xml");
  ASSERT_TRUE(doc);
  platform::XmlSchemaValidCtxtPtr valid(xmlSchemaNewValidCtxt(schema.get()));
  xmlSchemaSetValidStructuredErrors(valid.get(), XmlStructuredErrorSink, nullptr);
  // A positive result means the document broke the schema. "12,5" is not an xs:decimal, and the
  // quotes around it come out as &#39;.
  EXPECT_GT(xmlSchemaValidateDoc(valid.get(), doc.get()), 0);
  const std::vector<std::string> lines = ErrorLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Plik: dok.xml<br><font color=\"red\">linia: 1")) << lines[0];
  EXPECT_NE(lines[0].find("&#39;12,5&#39;"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("<br>"));
}

}  // namespace
}  // namespace qerlin::xml::test
