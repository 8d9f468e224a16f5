// The emulator's own checks: what it accepts and refuses, what it records, and its program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "emulator_session.h"
#include "support/test_timeouts.h"

// Passed to posix_spawn so that the emulator program runs with the test's own environment.
extern char** environ;

namespace qerlin::gateway {
namespace {

// Authorizing data that the verdict must echo back byte for byte.
const std::string kAuthData =
    R"(<podp:DaneAutoryzujace xmlns:podp="http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/">)"
    R"(<podp:NIP>5260250274</podp:NIP><podp:ImiePierwsze>Jan</podp:ImiePierwsze>)"
    R"(<podp:Nazwisko>Kowalski</podp:Nazwisko><podp:DataUrodzenia>1980-05-17</podp:DataUrodzenia>)"
    R"(<podp:Kwota>1234.50</podp:Kwota></podp:DaneAutoryzujace>)";

// Each test gets a fresh emulator. SetUp skips the test when the schema is missing, before
// anything starts. options() describes an unsigned submission with authorizing data, whose session
// key is wrapped for this emulator's gateway key.
class EmulatorChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
    session_ = std::make_unique<EmulatorSession>();
  }

  // Every option not set here keeps the default of HandMadeSubmissionOptions, including the
  // document and file name the tests compare against.
  HandMadeSubmissionOptions options(size_t parts = 1) {
    HandMadeSubmissionOptions o;
    o.partCount = parts;
    o.gatewayCertificatePem = session_->emulator().gatewayKeyCertificatePem();
    o.authData = kAuthData;
    return o;
  }

  GatewayEmulator& emulator() { return session_->emulator(); }
  GatewayCall call_{.testMode = true};
  // Held by pointer so the session starts only after SetUp has found the schema.
  std::unique_ptr<EmulatorSession> session_;
};

TEST_F(EmulatorChecks, AcceptsAnUploadInOneOrSeveralPartsAndHandsOutItsReceipt) {
  // The same document is sent in one part and then in three, each as its own upload with its own
  // reference number.
  for (size_t parts : {size_t{1}, size_t{3}}) {
    HandMadeSubmissionOptions o = options(parts);
    o.document = std::string(R"(<?xml version="1.0"?><JPK><KodUrzedu>1471</KodUrzedu>)") +
                 std::string(20000, 'x') + "</JPK>";
    HandMadeSubmission submission = MakeHandMadeSubmission(o);
    UploadRun run = RunUpload(submission, call_);
    // ASSERT inside the loop ends the whole test, so a failed one-part upload skips the three-part
    // run.
    ASSERT_EQ(run.finish, 200) << parts << ": " << run.errMsg;

    auto verdict = emulator().verdict(run.referenceNumber);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->accepted()) << verdict->description;
    EXPECT_TRUE(verdict->schemaChecked && verdict->schemaValid) << verdict->schemaErrors;
    EXPECT_TRUE(verdict->keyUnwrapped);
    EXPECT_TRUE(verdict->authDataValid);
    EXPECT_FALSE(verdict->isSigned);
    EXPECT_EQ(verdict->authDataXml, kAuthData);
    // The emulator records this query parameter verbatim, and call_ does not enable validation.
    // The signed test below sets it and expects "true".
    EXPECT_EQ(verdict->validateQualifiedSignature, "false");
    ASSERT_EQ(verdict->parts.size(), parts);
    for (const PartRecord& part : verdict->parts) EXPECT_TRUE(part.md5Matches) << part.fileName;
    EXPECT_EQ(verdict->zipEntryName, o.fileName);
    EXPECT_TRUE(verdict->sha256Matches && verdict->sizeMatches);
    EXPECT_EQ(verdict->documentXml, o.document);

    TOutputRec output;
    EXPECT_EQ(GetStatus(call_, output, run.referenceNumber), 200);
    EXPECT_EQ(output.FStatus, 200);
    // The receipt names this upload's reference number and the office code read from the document.
    EXPECT_NE(
        output.FUPO.find("<NumerReferencyjny>" + run.referenceNumber + "</NumerReferencyjny>"),
        std::string::npos);
    EXPECT_NE(output.FUPO.find("<KodUrzedu>1471</KodUrzedu>"), std::string::npos);
  }
}

TEST_F(EmulatorChecks, VerifiesAnEnvelopedSignatureWithTheCertificateItCarries) {
  test::TestCertificate ca = test::MakeCa("Signer CA");
  test::CertificateOptions signerOptions;
  signerOptions.commonName = "Jan Kowalski";
  test::TestCertificate signer = test::IssueCertificate(signerOptions, &ca);
  HandMadeSubmissionOptions o = options();
  // With authorizing data cleared, the signature is the only authorization the header carries.
  o.authData.clear();
  o.signer = &signer;
  HandMadeSubmission submission = MakeHandMadeSubmission(o);

  GatewayCall validating{.testMode = true, .enableValidateSignInTestMode = true};
  UploadRun run = RunUpload(submission, validating);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  auto verdict = emulator().verdict(run.referenceNumber);
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(verdict->isSigned);
  EXPECT_TRUE(verdict->signatureVerified) << verdict->signatureError;
  EXPECT_TRUE(verdict->signatureCoversDocument);
  EXPECT_NE(verdict->signerSubject.find("CN=Jan Kowalski"), std::string::npos)
      << verdict->signerSubject;
  EXPECT_TRUE(verdict->schemaValid) << verdict->schemaErrors;
  EXPECT_EQ(verdict->validateQualifiedSignature, "true");

  // One changed byte in the signed content: the gateway refuses the header.
  std::string tampered = submission.header;
  // The 18 characters replaced are exactly "<DocumentType>JPK<". The header stays well-formed XML,
  // and only the signed content changes.
  tampered.replace(tampered.find("<DocumentType>JPK<"), 18, "<DocumentType>JPKAH<");
  std::optional<nlohmann::ordered_json> answer;
  std::string errMsg;
  // Sent with call_, which does not enable validation, so the refusal does not depend on that
  // flag.
  EXPECT_EQ(SendXML(call_, tampered, answer, errMsg), 120);
  EXPECT_EQ(errMsg, "Podpis dokumentu InitUpload jest nieprawidłowy.");
}

TEST_F(EmulatorChecks, RefusesHeadersTheGatewayWouldRefuse) {
  HandMadeSubmission good = MakeHandMadeSubmission(options());
  HandMadeSubmissionOptions unsignedOptions = options();
  unsignedOptions.authData.clear();
  HandMadeSubmissionOptions foreignKey = options();
  foreignKey.gatewayCertificatePem = test::MakeCa("Someone else").certificatePem();

  std::string noVersion = good.header;
  // The erase length is that of the literal element, so this relies on the header holding exactly
  // that version text.
  noVersion.erase(noVersion.find("<Version>"),
                  std::string("<Version>01.02.01.20160617</Version>").size());
  // A submission of `options()` with one thing changed.
  auto header = [&](const std::function<void(HandMadeSubmissionOptions&)>& change) {
    // Starts from the fixture's options so that each case differs from a good header in one field
    // only.
    HandMadeSubmissionOptions o = options();
    change(o);
    return MakeHandMadeSubmission(o).header;
  };

  // Each case pairs a header with the code its refusal must carry, both as SendXML's result and as
  // the code the emulator records.
  struct Case {
    const char* what;
    std::string header;
    int code;
  } cases[] = {
      {"not XML", "<InitUpload", 100},
      {"schema", noVersion, 140},
      {"neither signature nor authorizing data", MakeHandMadeSubmission(unsignedOptions).header,
       130},
      {"key wrapped for another certificate", MakeHandMadeSubmission(foreignKey).header, 150},
      {"file name of 56 characters",
       header([](auto& o) { o.fileName = std::string(52, 'j') + ".xml"; }), 140},
      {"file name of 4 characters", header([](auto& o) { o.fileName = "j.xm"; }), 140},
      {"file name with a blank", header([](auto& o) { o.fileName = "jpk v7m.xml"; }), 140},
      {"empty form code", header([](auto& o) { o.formCode = o.systemCode = o.schemaVersion = ""; }),
       150},
      {"unknown form code", header([](auto& o) { o.formCode = "JPK_XYZ"; }), 150},
      {"system code of another form", header([](auto& o) { o.systemCode = "JPK_FA (3)"; }), 150},
      {"no schema version", header([](auto& o) { o.schemaVersion = ""; }), 150},
  };
  // For every case, SendXML returns the refusal code and no answer. The emulator records that same
  // refusal, and errMsg carries its message.
  for (const Case& c : cases) {
    std::optional<nlohmann::ordered_json> answer;
    std::string errMsg;
    EXPECT_EQ(SendXML(call_, c.header, answer, errMsg), c.code) << c.what;
    EXPECT_FALSE(answer) << c.what;
    auto refusal = emulator().lastRefusal();
    ASSERT_TRUE(refusal) << c.what;
    EXPECT_EQ(refusal->code, c.code) << c.what;
    EXPECT_EQ(errMsg, refusal->message) << c.what;
  }
  // A refused header creates no upload, so no verdict is recorded.
  EXPECT_TRUE(emulator().verdicts().empty());
}

// The forms of JPK files the gateway takes, each in a version (the header's schema allows any
// text there; the gateway knows its forms).
TEST_F(EmulatorChecks, TakesTheFormsTheGatewayKnows) {
  // Pairs of form code and system code. Each is sent as an otherwise good header, and each must be
  // taken with 200.
  const std::pair<const char*, const char*> forms[] = {
      {"JPK_VAT", "JPK_VAT (3)"}, {"JPK_VAT", "JPK_V7M (2)"},     {"JPK_VAT", "JPK_V7K (1)"},
      {"JPK_FA", "JPK_FA (4)"},   {"JPK_FA_RR", "JPK_FA_RR (1)"}, {"JPK_KR", "JPK_KR (1)"},
      {"JPK_WB", "JPK_WB (1)"},   {"JPK_MAG", "JPK_MAG (1)"},     {"JPK_PKPIR", "JPK_PKPIR (2)"},
      {"JPK_EWP", "JPK_EWP (2)"}, {"JPK_KR_PD", "JPK_KR_PD (1)"}, {"JPK_ST_KR", "JPK_ST_KR (1)"},
  };
  for (const auto& [formCode, systemCode] : forms) {
    HandMadeSubmissionOptions o = options();
    o.formCode = formCode;
    o.systemCode = systemCode;
    std::optional<nlohmann::ordered_json> answer;
    std::string errMsg;
    EXPECT_EQ(SendXML(call_, MakeHandMadeSubmission(o).header, answer, errMsg), 200)
        << systemCode << ": " << errMsg;
  }
}

TEST_F(EmulatorChecks, RefusesPartsThatDoNotMatchTheHeader) {
  // The declared SHA-256 of the document is not that of the entry.
  HandMadeSubmission wrongHash = MakeHandMadeSubmission(options());
  // The default document's hash appears base64-encoded in the header, so replacing it declares the
  // hash of "other" while the parts still carry the real document.
  const std::string realHash =
      platform::Base64Encode(platform::Sha256Of(platform::AsBytes(options().document)));
  wrongHash.header.replace(wrongHash.header.find(realHash), realHash.size(),
                           platform::Base64Encode(platform::Sha256Of(platform::AsBytes("other"))));
  // The parts decrypt, but to no ZIP archive.
  HandMadeSubmissionOptions notZip = options(2);
  // The parts are encrypted from 3000 bytes that are not a ZIP, so they decrypt but yield no
  // archive.
  notZip.archiveOverride = std::string(3000, 'z');

  struct Case {
    const char* what;
    HandMadeSubmission submission;
    int code;
  } cases[] = {
      {"SHA-256", wrongHash, 408},
      {"no ZIP", MakeHandMadeSubmission(notZip), 410},
  };
  // FinishUpload itself returns 200, and the refusal shows only in the status code. No receipt is
  // made, because the emulator writes one only for an accepted verdict.
  for (const Case& c : cases) {
    UploadRun run = RunUpload(c.submission, call_);
    ASSERT_EQ(run.finish, 200) << c.what << ": " << run.errMsg;
    TOutputRec output;
    EXPECT_EQ(GetStatus(call_, output, run.referenceNumber), 200) << c.what;
    EXPECT_EQ(output.FStatus, c.code) << c.what;
    EXPECT_FALSE(output.FStatusText.empty()) << c.what;
    EXPECT_TRUE(output.FUPO.empty()) << c.what;
    EXPECT_FALSE(emulator().verdict(run.referenceNumber)->accepted()) << c.what;
  }
}

TEST_F(EmulatorChecks, StorageKeepsNoPartWhoseBytesDifferFromTheListedMd5) {
  HandMadeSubmission submission = MakeHandMadeSubmission(options(2));
  // This byte changes only the uploaded bytes, while the MD5 listed for the part stays the one
  // declared.
  submission.parts[1].Data[0] ^= 0xff;  // the header still declares the original MD5
  UploadRun run = RunUpload(submission, call_);
  EXPECT_FALSE(run.sent) << "a refused part is not stored";
  EXPECT_EQ(run.errMsg, "Część 2 nie została zapisana: HTTP 400.");
  auto requests = emulator().requests();
  // The log holds the InitUpload first, then the PUT of part 1 and then the PUT of part 2, in the
  // order they arrived.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[2].partIndex, 1);
  EXPECT_EQ(requests[2].status, 400);
  // Nor does the gateway finish an upload that lacks the part.
  std::string errMsg;
  // Every blob name is listed, but the second part was never stored and read. The gateway refuses
  // and names the missing blob in its message.
  EXPECT_EQ(FinishUpload(call_, run.referenceNumber, run.blobNames, errMsg), 400);
  EXPECT_NE(errMsg.find(run.blobNames[1]), std::string::npos) << errMsg;
}

TEST_F(EmulatorChecks, StatusGoesFromUploadThroughProcessingToTheResult) {
  // The expected codes below hold the result back for two status polls after FinishUpload.
  emulator().setScenario("processing");
  HandMadeSubmission submission = MakeHandMadeSubmission(options());
  std::optional<nlohmann::ordered_json> answer;
  std::string errMsg, reference;
  std::vector<std::string> blobs;
  ASSERT_EQ(SendXML(call_, submission.header, answer, errMsg), 200) << errMsg;
  ASSERT_TRUE(SendBlobs(call_, &*answer, submission.parts, reference, errMsg, blobs)) << errMsg;

  std::vector<int> codes;
  auto ask = [&] {
    TOutputRec output;
    EXPECT_EQ(GetStatus(call_, output, reference), 200);
    codes.push_back(output.FStatus);
  };
  ask();
  ASSERT_EQ(FinishUpload(call_, reference, blobs, errMsg), 200) << errMsg;
  ask();
  ask();
  ask();
  EXPECT_EQ(codes, (std::vector<int>{100, 120, 120, 200}));

  TOutputRec unknown;
  // An unknown reference gets HTTP 400, with 300 as the code in the body.
  EXPECT_EQ(GetStatus(call_, unknown, "0123456789abcdef"), 400);
  EXPECT_EQ(unknown.FStatus, 300);
  EXPECT_EQ(unknown.FStatusText, "Nieprawidłowy numer referencyjny.");
}

// Runs the emulator program itself as a child process, with only --dir given.
TEST(EmulatorProgram, WritesItsFilesServesAndStopsOnSigterm) {
  test::TempDir dir;
  const std::string program = test::EmulatorProgram().string();
  const std::string dirText = dir.path().string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--dir"),
                  const_cast<char*>(dirText.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (dir.path() / "stdout.txt").string();
  // The child's stdout goes to a file in the temporary folder, so its per-upload lines stay out of
  // the test's output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // If an ASSERT ends the test before SIGTERM is sent, this destructor kills and reaps a child
  // that is still running. A pid of 0 turns it off.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};

  const auto originFile = dir.path() / "origin";
  // The program writes origin last, by renaming it into place, so once it exists ca.pem and
  // gateway-key.pem are complete.
  test::EventuallyTrue([&] { return std::filesystem::exists(originFile); },
                       std::chrono::seconds(30));
  ASSERT_TRUE(std::filesystem::exists(originFile));
  const std::string origin = test::ReadFile(originFile);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(origin.rfind("https://127.0.0.1:", 0), 0u) << origin;
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "ca.pem"));
  EXPECT_NE(test::ReadFile(dir.path() / "gateway-key.pem").find("BEGIN CERTIFICATE"),
            std::string::npos);

  // Points the library's gateway at the child and trusts its CA. An unknown reference must then be
  // answered, which shows the program serves.
  setenv("QERLINUI_GATEWAY_URL", origin.c_str(), 1);
  ResetTlsTrust();
  AddTrustedCertFile(TrustKind::Gateway, (dir.path() / "ca.pem").string());
  TOutputRec output;
  EXPECT_EQ(GetStatus(GatewayCall{}, output, "unknown"), 400);
  EXPECT_EQ(output.FStatus, 300);
  unsetenv("QERLINUI_GATEWAY_URL");
  ResetTlsTrust();

  // main blocks SIGTERM and waits for it with sigwait, so it must exit normally with status 0.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child is reaped here, so the Reaper has nothing left to do.
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qerlin::gateway
