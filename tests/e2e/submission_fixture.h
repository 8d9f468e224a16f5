// Whole submissions through the exports against the gateway emulator: the real pipeline, the
// real status questions and the window-aware session classes, as a host sees them after loading
// the module.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QerlinUI.h"
#include "emulator_session.h"
#include "support/engine_fixture.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "ui/windows.h"

namespace qerlin::test {

// How the host authorises a submission.
enum class Credential {
  CertBytes,  // SetCert with a PKCS#12
  CertFile,   // SetCertFile with a PKCS#12 file
  AuthData,   // authorizing data ("AUTHDATA:" form of SetCertFile, confirmed in the window)
  None,       // nothing chosen
};
const char* CredentialName(Credential credential);

// One document as the host queues it.
struct HostDocument {
  std::string name;     // the name given with AddXMLJPK, or the file's name
  std::string content;  // its bytes
  bool fromFile = false;
  TDocumentType type = sdt_JPK;
  std::string safeName;  // the name the gateway must see; empty: `name`
};
inline HostDocument InMemory(std::string name, std::string content, TDocumentType type = sdt_JPK,
                             std::string safeName = {}) {
  return {std::move(name), std::move(content), false, type, std::move(safeName)};
}
inline HostDocument InFile(std::string name, std::string content, TDocumentType type = sdt_JPK,
                           std::string safeName = {}) {
  return {std::move(name), std::move(content), true, type, std::move(safeName)};
}

// A small JPK_V7M document with `note` as the text of its last element.
std::string JpkDocument(const std::string& note = "Uwagi do ewidencji.");
// A JPK document of exactly `size` bytes (a note of repeated text fills it up).
std::string JpkDocumentOfSize(size_t size);
// A JPK document whose note holds `randomBytes` random bytes (no NUL, '<' or '&'), so that its
// archive is about as large as the document.
std::string JpkDocumentWithRandomNote(size_t randomBytes);

// The authorizing data the tests use, in comma text.
inline constexpr char16_t kAuthDataText[] =
    u"AUTHDATA:NIP=5250000127,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17,KWOTA="
    u"100.00";

class SubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  gateway::GatewayEmulator& emulator() { return gateway_->emulator(); }
  const std::filesystem::path& work() const { return work_.path(); }

  // Sets the module's credentials for the next submission.
  void UseCredential(Credential credential);
  // Queues a document the way the host would (file documents are written to the work folder).
  void Queue(const HostDocument& document);
  // SignSendJPK with the recording callbacks; for Credential::None the engine's start, which
  // SignSendJPK reaches once a choice is at hand (no window stands for "nothing chosen").
  void* Submit(bool testMode, Credential credential);
  // WaitForEnd: the session's reference numbers, one per line.
  static std::vector<std::string> WaitNumbers(void* session);
  // JPKGetLastError as code and UTF-8 text.
  static std::pair<int32_t, std::string> LastError();
  // Resets what the previous case of a table left behind (callbacks, requests, errors, boxes).
  void NextCase(const std::string& scenario = "ok");

  // The gateway's view of one document: every byte arrived and checks out.
  void ExpectDeliveredIntact(const std::string& number, const HostDocument& document,
                             Credential credential, bool testMode);
  // The requests of a method and path suffix the emulator received.
  std::vector<gateway::LoggedRequest> Requests(const std::string& method,
                                               const std::string& pathPart);

  TempDir work_;
  std::unique_ptr<gateway::EmulatorSession> gateway_;
  std::shared_ptr<ui::WindowFactory> windows_;
};

// Split of a CR LF-joined text.

}  // namespace qerlin::test
