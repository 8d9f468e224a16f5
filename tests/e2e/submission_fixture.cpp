/*
 * The shared fixture of the end-to-end submission tests and the document builders they use. SetUp
 * restarts the module as a host would find it, installs a window factory that confirms authorizing
 * data, starts a gateway emulator and loads its key; TearDown undoes the same in reverse. Each
 * case then calls NextCase to pick the emulator's scenario and clear the logs, UseCredential and
 * Queue to prepare the submission, Submit to start it and WaitNumbers to block until it ends.
 * Requests and ExpectDeliveredIntact read what the emulator logged and judged.
 */
#include "submission_fixture.h"

#include <gmock/gmock.h>

#include "engine/engine.h"
#include "engine/module_life.h"
#include "engine/window_aware.h"
#include "platform/crypto/crypto.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/message_box.h"
#include "platform/text/text.h"
#include "support/jpk_generator.h"

namespace qerlin::test {

namespace {

using ::testing::HasSubstr;

constexpr char16_t kCertPassword[] = u"haslo";

// The signing certificate of the tests, made once per process (self-signed: the gateway checks
// the signature against the certificate it carries, and each key pair costs time to make).
const TestCertificate& Signer() {
  // The lambda runs on the first call only, so CertBytes and CertFile hand out the same key pair
  // in every test of the process.
  static const TestCertificate signer = [] {
    CertificateOptions options;
    options.commonName = "Jan Kowalski";
    options.organization = "Przykladowa Spolka";
    return IssueCertificate(options, nullptr);
  }();
  return signer;
}

// A certificate window in which the user confirms the authorizing data.
class AuthDataWindow final : public ui::CertificateChoiceWindow {
 public:
  // Returns at once without showing anything, already confirmed, so no test ever waits on a
  // window.
  ui::CertificateChoice ShowModal(ui::WindowHandle) override {
    ui::CertificateChoice choice;
    choice.confirmed = true;
    choice.certIndex = -1;
    choice.authData.SetAsComma(platform::Utf16ToUtf8(kAuthDataText).substr(9));  // past "AUTHDATA:"
    return choice;
  }
};

// Only the certificate choice window is replaced. Progress windows still come from the factory
// passed in, which is held by reference and must outlive this one.
class AuthDataWindows final : public ui::WindowFactory {
 public:
  explicit AuthDataWindows(ui::WindowFactory& headless) : headless_(headless) {}
  std::unique_ptr<ui::CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    return std::make_unique<AuthDataWindow>();
  }
  std::unique_ptr<ui::ProgressWindow> MakeProgressWindow() override {
    return headless_.MakeProgressWindow();
  }

 private:
  ui::WindowFactory& headless_;
};

// The generator's header with a note in place of the records.
const std::string kDocumentHead = JpkProlog() + JpkHeader() + "  <Uwagi>";
const std::string kDocumentTail = "</Uwagi>\n</JPK>\n";

}  // namespace

const char* CredentialName(Credential credential) {
  switch (credential) {
    case Credential::CertBytes:
      return "certificate bytes";
    case Credential::CertFile:
      return "certificate file";
    case Credential::AuthData:
      return "authorizing data";
    case Credential::None:
      return "nothing";
  }
  return "?";
}

std::string JpkDocument(const std::string& note) { return kDocumentHead + note + kDocumentTail; }

// The phrase is repeated until it reaches the size, then cut to exactly size minus the frame, so
// the whole document is `size` bytes long whenever size is at least the frame. For example, with a
// 300-byte frame and size 1000, the note becomes 700 bytes. The dot replacements below never
// change the length.
std::string JpkDocumentOfSize(size_t size) {
  const size_t frame = kDocumentHead.size() + kDocumentTail.size();
  std::string note;
  while (frame + note.size() < size) note += "Sprzedaż towarów; ";  // multi-byte characters too
  note.resize(size - frame, '.');
  // A cut through a multi-byte character would leave broken UTF-8: end on dots instead.
  while (!note.empty() && (static_cast<unsigned char>(note.back()) & 0x80)) note.back() = '.';
  for (size_t i = note.size(); i > 0 && i + 4 > note.size(); --i)
    if (static_cast<unsigned char>(note[i - 1]) >= 0xC0) note[i - 1] = '.';
  return JpkDocument(note);
}

// The note is not made valid UTF-8. Only NUL, '<' and '&' become 'x', so it cannot close the Uwagi
// element or start an entity. The document is the frame plus randomBytes bytes long.
std::string JpkDocumentWithRandomNote(size_t randomBytes) {
  std::vector<uint8_t> random(randomBytes);
  platform::RandomBytes(random);
  std::string note(random.begin(), random.end());
  for (char& c : note)
    if (c == '\0' || c == '<' || c == '&') c = 'x';
  return JpkDocument(note);
}

void SubmissionTest::SetUp() {
  QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
  // The module as a host finds it after loading: the engine's start-up, then the window-aware
  // unit's, which puts its session classes in place.
  SetMainThreadClass(nullptr);
  SetMainObjClass(nullptr);
  platform::SetLoopBackend(platform::LoopBackend::Std);
  RestartModuleForTesting();
  StartWindowAwareUnit();
  CallbackLog::Instance().Reset();
  platform::TakeRecordedMessageBoxes();
  // The wrapper is built from the factory that is current now, before it is replaced by the next
  // line.
  windows_ = std::make_shared<AuthDataWindows>(ui::CurrentWindowFactory());
  ui::SetWindowFactory(windows_);
  // After the restart, which forgets the trusted certificates.
  gateway_ = std::make_unique<gateway::EmulatorSession>();
  SetPublicKeyFile(platform::Utf8ToUtf16(gateway_->gatewayKeyFile().string()).c_str(), u"");
}

void SubmissionTest::TearDown() {
  // The module is finalized first, while the emulator and the windows it may use still exist.
  FinalizeModule();
  gateway_.reset();
  ReleaseWindows();
  ui::SetWindowFactory(nullptr);
  SetMainThreadClass(nullptr);
  SetMainObjClass(nullptr);
  TakeLastError();
  platform::TakeRecordedMessageBoxes();
  CallbackLog::Instance().Reset();
}

// Lets one test run many cases in a loop: each case sees only its own requests, callbacks, last
// error and message boxes. The Take calls are made to empty those stores, and their results are
// dropped.
void SubmissionTest::NextCase(const std::string& scenario) {
  emulator().setScenario(scenario);
  emulator().clearRequests();
  CallbackLog::Instance().Reset();
  TakeLastError();
  platform::TakeRecordedMessageBoxes();
}

void SubmissionTest::UseCredential(Credential credential) {
  switch (credential) {
    case Credential::CertBytes: {
      // The PKCS#12 is exported with the UTF-8 form of the password and handed to SetCert with the
      // UTF-16 form of the same password.
      const std::vector<uint8_t> p12 = Signer().pkcs12(platform::Utf16ToUtf8(kCertPassword));
      SetCert(p12.data(), static_cast<int32_t>(p12.size()), kCertPassword);
      break;
    }
    case Credential::CertFile: {
      const std::filesystem::path file = work() / "podpis.p12";
      WriteBytes(file, Signer().pkcs12(platform::Utf16ToUtf8(kCertPassword)));
      SetCertFile(platform::Utf8ToUtf16(file.string()).c_str(), kCertPassword);
      break;
    }
    case Credential::AuthData:
      SetCertFile(kAuthDataText, nullptr);
      break;
    case Credential::None:
      // With no certificate set, Submit starts the session through StartSubmission instead of
      // SignSendJPK.
      SetCert(nullptr, 0, nullptr);
      break;
  }
}

// In-memory documents go straight to AddXMLJPK. File documents are first written under
// work()/dokumenti... under work()/dokumenty, so a test can overwrite the file after it was
// queued. A nonzero result fails the test at once.
void SubmissionTest::Queue(const HostDocument& document) {
  if (!document.fromFile) {
    ASSERT_EQ(AddXMLJPK(document.content.c_str(), document.type,
                        platform::Utf8ToUtf16(document.name).c_str()),
              0);
    return;
  }
  const std::filesystem::path folder = work() / "dokumenty";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / document.name;
  WriteFile(file, document.content);
  ASSERT_EQ(AddXMLJPKFile(platform::Utf8ToUtf16(file.string()).c_str(), document.type), 0);
}

void* SubmissionTest::Submit(bool testMode, Credential credential) {
  if (credential == Credential::None)
    return StartSubmission(testMode, RecordProgress, RecordFinish, false);
  return SignSendJPK(testMode ? 1 : 0, RecordProgress, RecordFinish, 0);
}

std::vector<std::string> SubmissionTest::WaitNumbers(void* session) {
  const char16_t* numbers = nullptr;
  // WaitForEnd returns the same text it stores through its out parameter. A null result ends the
  // test case with an empty list.
  const char16_t* returned = ::WaitForEnd(session, &numbers);
  EXPECT_EQ(returned, numbers);
  if (returned == nullptr) {
    ADD_FAILURE() << "no reference-number text for the session";
    return {};
  }
  const std::string text = platform::Utf16ToUtf8(numbers);
  // The text kept by the session must match what WaitForEnd returned, and it holds one reference
  // number per line.
  EXPECT_EQ(platform::Utf16ToUtf8(GetReferenceNumbers(session)), text);
  return platform::SplitLines(text);
}

std::pair<int32_t, std::string> SubmissionTest::LastError() {
  const char16_t* text = nullptr;
  const int32_t code = JPKGetLastError(&text);
  return {code, platform::Utf16ToUtf8(text)};
}

std::vector<gateway::LoggedRequest> SubmissionTest::Requests(const std::string& method,
                                                             const std::string& pathPart) {
  // Matching is on a path substring, so "/Status/" counts status questions for any reference
  // number.
  std::vector<gateway::LoggedRequest> found;
  for (const gateway::LoggedRequest& request : emulator().requests())
    if (request.method == method && request.path.find(pathPart) != std::string::npos)
      found.push_back(request);
  return found;
}

void SubmissionTest::ExpectDeliveredIntact(const std::string& number, const HostDocument& document,
                                           Credential credential, bool testMode) {
  SCOPED_TRACE("document " + document.name);
  std::optional<gateway::UploadVerdict> found = emulator().verdict(number);
  ASSERT_TRUE(found.has_value()) << "the gateway does not know " << number;
  const gateway::UploadVerdict& v = *found;
  const std::string safeName = document.safeName.empty() ? document.name : document.safeName;
  std::string content = document.content;
  // A leading UTF-8 byte-order mark is dropped, since both the declared size and the delivered XML
  // are compared against the content without it.
  if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);

  // The header
  EXPECT_TRUE(v.schemaChecked);
  EXPECT_TRUE(v.schemaValid) << v.schemaErrors;
  EXPECT_TRUE(v.keyUnwrapped);
  // Test mode sends "false" for this setting; production leaves it empty.
  EXPECT_EQ(v.validateQualifiedSignature, testMode ? "false" : "");
  EXPECT_EQ(v.documentType, document.type == sdt_JPKAH ? "JPKAH" : "JPK");
  EXPECT_EQ(v.formCode, "JPK_VAT");
  EXPECT_EQ(v.systemCode, "JPK_V7M (3)");
  EXPECT_EQ(v.schemaVersion, "1-0E");
  EXPECT_EQ(v.documentFileName, safeName);
  EXPECT_EQ(v.declaredSize, static_cast<int64_t>(content.size()));
  if (credential == Credential::AuthData) {
    EXPECT_FALSE(v.isSigned);
    EXPECT_TRUE(v.hasAuthData);
    EXPECT_TRUE(v.authDataValid);
    EXPECT_THAT(v.authDataXml, HasSubstr("5250000127"));
    EXPECT_THAT(v.authDataXml, HasSubstr("Kowalski"));
  } else {
    EXPECT_FALSE(v.hasAuthData);
    EXPECT_TRUE(v.isSigned);
    EXPECT_TRUE(v.signatureVerified) << v.signatureError;
    EXPECT_TRUE(v.signatureCoversDocument);
    EXPECT_THAT(v.signerSubject, HasSubstr("Jan Kowalski"));
  }

  // The parts
  EXPECT_TRUE(v.finished);
  EXPECT_TRUE(v.partsDecrypted);
  EXPECT_TRUE(v.zipValid);
  EXPECT_EQ(v.zipEntryName, safeName);
  EXPECT_TRUE(v.sizeMatches);
  EXPECT_TRUE(v.sha256Matches);
  EXPECT_TRUE(v.documentXml == content) << "the document arrived changed";
  // Each uploaded part must match its own MD5, not only the whole document.
  for (const gateway::PartRecord& part : v.parts) {
    EXPECT_TRUE(part.md5Matches) << part.fileName;
  }
  EXPECT_TRUE(v.accepted()) << v.description;
}

}  // namespace qerlin::test
