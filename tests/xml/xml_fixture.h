// A fixture for the XML layer's tests: the buffer and Xsd folders are fresh folders of the test
// (never the private temporary folder or the folder beside the built library), the machine
// reads as connected unless a test says otherwise, no proxy comes from the environment or the
// registry, and the layer is down at the start and the end of every case.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_facts.h"
#include "settings/internet_settings_registry.h"
#include "support/proxy_free_environment.h"
#include "support/test_support.h"
#include "xml/schema_cache.h"
#include "xml/schema_validation.h"
#include "xml/xml_layer.h"

namespace qerlin::xml::test {

class FakeFacts : public platform::SystemFacts {
 public:
  platform::MemoryStatus memoryStatus() const override { return {}; }
  std::optional<uint64_t> freeDiskSpace(const std::string&) const override { return {}; }
  bool internetConnected() const override { return connected; }
  std::atomic<bool> connected{true};
};

// Brings the layer down whatever users it has.
inline void StopEveryUser() {
  while (XmlLibUseCount() > 0) StopXmlLib(false);
  StopXmlLib(true);
}

// The list's lines, without their CR LF.
inline std::vector<std::string> ErrorLines() {
  std::vector<std::string> lines;
  const std::string text = XmlErrorText();
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A registry file that tells no stored settings: each case makes its damage at the path. Every
// one of them keeps the XML layer down with its reason, since the settings the user chose cannot
// be known.
struct RegistryDamage {
  const char* name;
  std::string says;  // what the reason says after the file's name
  std::function<void(const std::filesystem::path&)> make;
};
inline std::vector<RegistryDamage> RegistryDamages() {
  const std::string notAFile = "”: to nie jest zwykły plik.";
  return {
      {"not an ini file",
       std::string("” jest uszkodzony: to nie jest poprawny plik INI. ") +
           settings::kOpenTheSettingsDialogText,
       [](const std::filesystem::path& at) {
         qerlin::test::WriteFile(at, "[unterminated group\nnot an ini file");
       }},
      {"a folder", notAFile,
       [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
      {"/dev/zero", notAFile,
       [](const std::filesystem::path& at) { std::filesystem::create_symlink("/dev/zero", at); }},
      {"a FIFO", notAFile, [](const std::filesystem::path& at) { mkfifo(at.c_str(), 0600); }},
  };
}

class XmlLayerTest : public qerlin::test::ProxyFreeEnvironment {
 protected:
  void SetUp() override {
    ProxyFreeEnvironment::SetUp();
    platform::ReplaceSystemFacts(facts_);
    SetDefaultBufferDirForTesting(buffer_.path().string());
    SetXsdFolderForTesting(xsd_.path().string());
    SetDownloadLimitForTesting(0);
    SetStreamLimitForTesting(0);
  }
  void TearDown() override {
    StopEveryUser();
    XmlCancelFlag() = false;
    SetBufferDir("");
    SetReadOnlyDir("");
    SetDownloadLimitForTesting(0);
    SetStreamLimitForTesting(0);
    SetXsdFolderForTesting(std::nullopt);
    SetDefaultBufferDirForTesting(std::nullopt);
    platform::ReplaceSystemFacts(nullptr);
    ProxyFreeEnvironment::TearDown();
  }

  // The buffer folder as the layer holds it (with its trailing "/").
  std::string bufferDir() const { return buffer_.path().string() + "/"; }

  std::shared_ptr<FakeFacts> facts_ = std::make_shared<FakeFacts>();
  qerlin::test::TempDir buffer_;
  qerlin::test::TempDir xsd_;
};

}  // namespace qerlin::xml::test
