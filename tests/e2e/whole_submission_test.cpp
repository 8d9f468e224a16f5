// Whole submissions of one and of several documents, from memory and from files, signed or with
// authorizing data, in test and production mode: what the host receives and what the gateway
// found in what it received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "engine/window_aware.h"
#include "submission_fixture.h"

namespace qerlin::test {
namespace {

using ::testing::HasSubstr;

const char* const kAcceptedText = "Przetwarzanie dokumentu zakończone poprawnie, pobierz UPO.";

class WholeSubmission : public SubmissionTest {
 protected:
  // Submits the documents and checks everything the host and the gateway see of a success.
  void SubmitAndCheck(bool testMode, Credential credential,
                      const std::vector<HostDocument>& documents) {
    UseCredential(credential);
    for (const HostDocument& document : documents) Queue(document);
    void* session = Submit(testMode, credential);
    ASSERT_NE(session, nullptr) << LastError().second;
    const std::vector<std::string> numbers = WaitNumbers(session);
    EXPECT_EQ(LastError(), std::make_pair(0, std::string()));

    ASSERT_EQ(numbers.size(), documents.size());
    EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size());
    // The gateway saw the documents in their order, one InitUploadSigned each.
    std::vector<std::string> seen;
    for (const gateway::UploadVerdict& v : emulator().verdicts()) seen.push_back(v.referenceNumber);
    ASSERT_GE(seen.size(), numbers.size());
    EXPECT_EQ(std::vector(seen.end() - static_cast<std::ptrdiff_t>(numbers.size()), seen.end()),
              numbers);
    const auto inits = Requests("POST", "/InitUploadSigned");
    ASSERT_EQ(inits.size(), documents.size());
    for (const auto& init : inits)
      EXPECT_EQ(init.query, testMode ? "enableValidateQualifiedSignature=false" : "");
    EXPECT_EQ(Requests("POST", "/FinishUpload").size(), documents.size());

    const auto finishes = CallbackLog::Instance().Finishes();
    ASSERT_EQ(finishes.size(), documents.size());
    for (size_t i = 0; i < documents.size(); ++i) {
      SCOPED_TRACE("document " + std::to_string(i));
      const CallbackLog::Finish& f = finishes[i];
      EXPECT_EQ(f.session, session);
      EXPECT_EQ(f.referenceNumber, (testMode ? "test:" : "") + numbers[i]);
      EXPECT_EQ(f.status, 200);
      EXPECT_EQ(f.statusText, kAcceptedText);
      EXPECT_THAT(f.upo, HasSubstr("<NumerReferencyjny>" + numbers[i] + "</NumerReferencyjny>"));
      EXPECT_FALSE(f.userBreak);
      EXPECT_EQ(f.err, 0);
      EXPECT_EQ(f.errMsg, "");
      ExpectDeliveredIntact(numbers[i], documents[i], credential, testMode);
    }
    EXPECT_TRUE(platform::TakeRecordedMessageBoxes().empty());
  }
};

TEST_F(WholeSubmission, EveryDocumentArrivesIntactAndIsReportedOnce) {
  struct Case {
    const char* title;
    bool testMode;
    Credential credential;
    std::vector<HostDocument> documents;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"one document in memory, certificate bytes, test mode",
       true,
       Credential::CertBytes,
       {InMemory("JPK_V7M_2026_02.xml", JpkDocument())}},
      {"one file, certificate file, production",
       false,
       Credential::CertFile,
       {InFile("jpk v7m (luty).xml", JpkDocument("Plik."), sdt_JPK, "jpk_v7m__luty_.xml")}},
      {"a document in memory and a file with a byte-order mark, authorizing data, test mode",
       true,
       Credential::AuthData,
       {InMemory("Ewidencja_źródłowa.xml", JpkDocument("Pierwszy."), sdt_JPK,
                 "Ewidencja__r_d_owa.xml"),
        InFile("z_bom.xml", bom + JpkDocument("Drugi, z BOM."))}},
      {"three documents in memory, one JPKAH and one without a name, certificate bytes, production",
       false,
       Credential::CertBytes,
       {InMemory("a.xml", JpkDocument("A")), InMemory("b.xml", JpkDocument("B"), sdt_JPKAH),
        InMemory("", JpkDocument("C"), sdt_JPK, "XMLFile_3.XML")}},
      {"two files, authorizing data, production",
       false,
       Credential::AuthData,
       {InFile("pierwszy.xml", JpkDocument("1")),
        InFile("drugi.xml", JpkDocument("2"), sdt_JPKAH)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    NextCase();
    SubmitAndCheck(c.testMode, c.credential, c.documents);
  }
}

TEST_F(WholeSubmission, ADocumentLargerThanOnePartTravelsInNumberedParts) {
  // Random bytes do not compress, so the archive needs two parts.
  const HostDocument big = InMemory("JPK_duzy.xml", JpkDocumentWithRandomNote(10'500'000));
  SubmitAndCheck(true, Credential::CertBytes, {big});

  const auto verdicts = emulator().verdicts();
  ASSERT_EQ(verdicts.size(), 1u);
  const auto& parts = verdicts[0].parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].fileName, "JPK_duzy.000");
  EXPECT_EQ(parts[1].fileName, "JPK_duzy.001");
  EXPECT_EQ(parts[0].declaredLength, 10'000'016);  // 10,000,000 archive bytes and their padding
  EXPECT_GT(parts[1].declaredLength, 0);
  EXPECT_EQ(Requests("PUT", "/blob/").size(), 2u);
}

// The document with `padding` right after its XML declaration.
std::string PaddedAfterDeclaration(const std::string& padding) {
  std::string text = JpkDocument("Nagłówek daleko od początku.");
  return text.insert(text.find("?>") + 2, padding);
}

// A header the gateway takes, whatever lies before it and however long the document's name:
// the form code is read past any comments, instructions and blanks, and the name is fitted to
// the 5 to 55 characters of the header's schema, its extension kept.
TEST_F(WholeSubmission, AHeaderFarIntoTheFileAndALongNameReachTheGatewayAsItTakesThem) {
  const std::string longName = "jpk_v7m2_valid_deklaracja_sprzedaz_zakupy_osoba_fizyczna_v2.xml";
  const std::string fitted = "jpk_v7m2_valid_deklaracja_sprzedaz_zakupy_osoba_fiz.xml";
  struct Case {
    const char* title;
    HostDocument document;
  };
  const Case cases[] = {
      {"150,000 bytes of comment before the root",
       InFile("komentarz.xml",
              PaddedAfterDeclaration("\n<!--" + std::string(150'000, 'x') + "-->"))},
      {"a processing instruction of 200,000 bytes",
       InFile("instrukcja.xml",
              PaddedAfterDeclaration("\n<?program " + std::string(200'000, 'y') + "?>"))},
      {"5 MB of blanks",
       InFile("odstepy.xml", PaddedAfterDeclaration(std::string(5'000'000, ' ')))},
      {"a file name of 63 characters", InFile(longName, JpkDocument("Plik."), sdt_JPK, fitted)},
      {"a document name of 63 characters",
       InMemory(longName, JpkDocument("Pamięć."), sdt_JPK, fitted)},
      {"a name of 3 characters", InMemory("a.b", JpkDocument("Krótka."), sdt_JPK, "a__.b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    NextCase();
    SubmitAndCheck(true, Credential::CertBytes, {c.document});
  }
}

// Little-endian UTF-16 of a UTF-8 text (big-endian when asked), with or without a byte-order
// mark.
std::string Utf16Bytes(const std::string& utf8, bool bigEndian, bool mark) {
  std::u16string units = platform::Utf8ToUtf16(utf8);
  if (mark) units.insert(units.begin(), u'\uFEFF');
  std::string bytes;
  for (char16_t unit : units) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// A document whose form code cannot be read is refused when it is queued, with the reason, and
// takes the queue with it: nothing reaches the gateway.
TEST_F(WholeSubmission, ADocumentWithoutAFormCodeTheGatewayCanReadIsRefusedWhenQueued) {
  const std::string document = JpkDocument("Kodowanie.");
  std::string declared16 = document;
  declared16.replace(declared16.find("UTF-8"), 5, "UTF-16");
  std::string windows1250 = document;
  windows1250.replace(windows1250.find("UTF-8"), 5, "windows-1250");
  std::string noFormCode = document;
  noFormCode.replace(noFormCode.find("<KodFormularza"), 14, "<Kod");
  noFormCode.replace(noFormCode.find("</KodFormularza>"), 16, "</Kod>");
  std::string noSystemCode = document;
  noSystemCode.replace(noSystemCode.find("kodSystemowy"), 12, "kodSystemu");
  std::string emptyCode = document;
  emptyCode.replace(emptyCode.find(">JPK_VAT<"), 9, "><");
  const std::string utf16 =
      "jest zapisany w kodowaniu UTF-16, a bramka przyjmuje dokumenty JPK wyłącznie w kodowaniu "
      "UTF-8.";
  const std::string withoutCode = ", a bramka nie przyjmuje dokumentu bez kodu formularza.";
  struct Case {
    const char* title;
    std::string bytes;
    bool fromFile;
    std::string reason;
  };
  const Case cases[] = {
      {"UTF-16 with a byte-order mark", Utf16Bytes(declared16, false, true), true, utf16},
      {"big-endian UTF-16 with a byte-order mark", Utf16Bytes(declared16, true, true), true, utf16},
      {"UTF-16 without a byte-order mark", Utf16Bytes(declared16, false, false), true, utf16},
      {"UTF-16 in memory, up to its first zero byte", Utf16Bytes(declared16, false, true), false,
       utf16},
      {"windows-1250", windows1250, true,
       "jest zapisany w kodowaniu \"windows-1250\", a bramka przyjmuje dokumenty JPK wyłącznie w "
       "kodowaniu UTF-8."},
      {"no KodFormularza", noFormCode, false,
       "w nagłówku nie ma elementu KodFormularza" + withoutCode},
      {"no kodSystemowy", noSystemCode, true,
       "element KodFormularza nie podaje atrybutu kodSystemowy" + withoutCode},
      {"an empty KodFormularza", emptyCode, false,
       "element KodFormularza jest pusty" + withoutCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    NextCase();
    UseCredential(Credential::CertBytes);
    Queue(InMemory("pierwszy.xml", JpkDocument("Pierwszy.")));
    std::string refusal;
    if (c.fromFile) {
      const std::filesystem::path file = work() / "odrzucony.xml";
      WriteFile(file, c.bytes);
      EXPECT_EQ(AddXMLJPKFile(platform::Utf8ToUtf16(file.string()).c_str(), sdt_JPK), -1);
      refusal = "Plik \"" + file.string() + "\" nie może zostać wysłany: " + c.reason;
    } else {
      EXPECT_EQ(AddXMLJPK(c.bytes.c_str(), sdt_JPK, u"odrzucony.xml"), -1);
      refusal = "Dokument \"odrzucony.xml\" nie może zostać wysłany: " + c.reason;
    }
    EXPECT_EQ(LastError(), std::make_pair(-1, refusal));
    // The failed add emptied the queue.
    EXPECT_EQ(SignSendJPK(1, RecordProgress, RecordFinish, 0), nullptr);
    EXPECT_EQ(LastError().first, -10010);
    EXPECT_TRUE(emulator().requests().empty());
  }
}

TEST_F(WholeSubmission, TheWaitingExportsSubmitWithoutFinishCallbacks) {
  // SignSendJPKAndWait: the host's progress callback, the numbers when the wait ends.
  UseCredential(Credential::CertFile);
  const HostDocument first = InMemory("czekaj.xml", JpkDocument("Czekaj."));
  Queue(first);
  const char16_t* numbers = nullptr;
  ASSERT_TRUE(SignSendJPKAndWait(1, RecordProgress, &numbers));
  ASSERT_NE(numbers, nullptr);
  const std::string number = platform::Utf16ToUtf8(numbers);
  EXPECT_EQ(platform::SplitLines(number).size(), 1u);
  ExpectDeliveredIntact(number, first, Credential::CertFile, true);
  EXPECT_FALSE(CallbackLog::Instance().Progresses().empty());
  EXPECT_TRUE(CallbackLog::Instance().Finishes().empty());

  // OneSignSendJPK: one file under a caption, its row in the progress window meanwhile.
  const HostDocument second = InFile("jeden.xml", JpkDocument("Jeden."));
  const std::filesystem::path file = work() / "jeden.xml";
  WriteFile(file, second.content);
  ASSERT_TRUE(OneSignSendJPK(0, platform::Utf8ToUtf16(file.string()).c_str(), sdt_JPK, u"Firma"));
  EXPECT_EQ(LastError(), std::make_pair(0, std::string()));
  const auto verdicts = emulator().verdicts();
  ASSERT_EQ(verdicts.size(), 2u);
  ExpectDeliveredIntact(verdicts[1].referenceNumber, second, Credential::CertFile, false);
  EXPECT_EQ(MultiProgressbarFormForTesting(), nullptr);  // the row closed with its session
}

// What the README tells a host without a display: SignSendJPK asks the certificate window even
// with authorizing data set, and that window reads as cancelled; OneSignSendJPK starts without it.
TEST_F(WholeSubmission, WithoutADisplayAuthorizingDataAreSentThroughOneSignSendJPK) {
  ui::SetWindowFactory(nullptr);  // the headless windows
  UseCredential(Credential::AuthData);
  const HostDocument queued = InMemory("w_kolejce.xml", JpkDocument("W kolejce."));
  Queue(queued);
  EXPECT_EQ(SignSendJPK(0, RecordProgress, RecordFinish, 0), nullptr);
  EXPECT_EQ(LastError(), std::make_pair(-1, std::string("Operacja przerwana przez użytkownika.")));
  EXPECT_TRUE(emulator().verdicts().empty());

  // The queue is kept: OneSignSendJPK adds its file to it and sends both.
  const HostDocument file = InFile("bez_ekranu.xml", JpkDocument("Bez ekranu."));
  const std::filesystem::path path = work() / "bez_ekranu.xml";
  WriteFile(path, file.content);
  ASSERT_TRUE(OneSignSendJPK(0, platform::Utf8ToUtf16(path.string()).c_str(), sdt_JPK, u"Firma"));
  EXPECT_EQ(LastError(), std::make_pair(0, std::string()));
  const auto verdicts = emulator().verdicts();
  ASSERT_EQ(verdicts.size(), 2u);
  ExpectDeliveredIntact(verdicts[0].referenceNumber, queued, Credential::AuthData, false);
  ExpectDeliveredIntact(verdicts[1].referenceNumber, file, Credential::AuthData, false);
}

}  // namespace
}  // namespace qerlin::test
