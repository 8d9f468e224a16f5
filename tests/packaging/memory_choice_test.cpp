// Where in-memory content is held while it is packaged: memory, or a private temporary file when
// physical memory is short and the temporary volume has room.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "fake_worker.h"
#include "package_check.h"
#include "packaging/payload.h"
#include "platform/system_facts.h"

namespace qerlin {
namespace {

namespace fs = std::filesystem;
using test::FakeWorker;

// Fixes the memory and free disk space that the packaging sees through platform::SystemFacts, and
// records every path whose free space is asked for. The list is mutable so the const query can add
// to it, and locked so additions and reads do not overlap.
class FakeFacts final : public platform::SystemFacts {
 public:
  FakeFacts(uint64_t physical, std::optional<uint64_t> disk, uint64_t virtualSpace) : disk_(disk) {
    memory_.availablePhysical = physical;
    memory_.availableVirtual = virtualSpace;
  }
  platform::MemoryStatus memoryStatus() const override { return memory_; }
  std::optional<uint64_t> freeDiskSpace(const std::string& path) const override {
    std::lock_guard guard(mutex_);
    askedPaths_.push_back(path);
    return disk_;
  }
  bool internetConnected() const override { return false; }
  std::vector<std::string> askedPaths() const {
    std::lock_guard guard(mutex_);
    return askedPaths_;
  }

 private:
  platform::MemoryStatus memory_;
  std::optional<uint64_t> disk_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> askedPaths_;
};

// Installs a provider for one scope and puts back the previous one when the scope ends, even when
// an ASSERT leaves the case early, so no other test sees the fake.
class FactsGuard {
 public:
  explicit FactsGuard(std::shared_ptr<const platform::SystemFacts> facts)
      : previous_(platform::ReplaceSystemFacts(std::move(facts))) {}
  ~FactsGuard() { platform::ReplaceSystemFacts(previous_); }

 private:
  std::shared_ptr<const platform::SystemFacts> previous_;
};

// Temporary files of the library that this process holds open (other test processes may use
// the same folder at the same time, so the folder's listing would not do).
std::vector<std::string> OpenTempFiles() {
  // Lists this process's descriptors through /proc/self/fd and keeps those whose targets lie in
  // the private temporary folder and begin with "tmp".
  const std::string prefix = platform::PrivateTempDir() + "/tmp";
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind(prefix, 0) == 0) found.push_back(target.string());
  }
  return found;
}

TDataRecInt DocumentInMemory(std::string data) {
  TDataRecInt document;
  document.InMemory = true;
  document.Filename = "JPK.xml";
  document.Data = std::move(data);
  return document;
}

struct Observed {
  std::set<std::string> tempFiles;
  bool privateMode = true;
};

void Watch(FakeWorker& worker, Observed& observed) {
  // Progress notifications are the only moments the test gets control during packaging; at each
  // one it notes the open temporary files, and any whose permission bits are not owner read and
  // write only.
  worker.onNotify = [&observed](FakeWorker&) {
    for (const auto& path : OpenTempFiles()) {
      observed.tempFiles.insert(path);
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) != 0600)
        observed.privateMode = false;
    }
  };
}

TEST(MemoryChoice, EachBranch) {
  const std::string xml = test::MakeJpkXml(5000);
  const uint64_t size = xml.size();
  // The rows trace the thresholds. Memory is enough when physical memory exceeds the size.
  // Otherwise a temporary file is used when free disk exceeds the size plus a tenth: for 5,000
  // bytes, 5,501 picks the file and 5,500 does not. Failing that, address space above the size
  // keeps the content in memory; with none of these, packaging refuses.
  struct Case {
    const char* what;
    uint64_t physical;
    std::optional<uint64_t> disk;
    uint64_t virtualSpace;
    bool tempFile;
    bool fails;
  } cases[] = {
      {"physical memory suffices", size + 1, 0, 0, false, false},
      {"temporary file", size, size + size / 10 + 1, 0, true, false},
      {"no room on disk, address space suffices", size, size + size / 10, size + 1, false, false},
      {"disk space unknown, address space suffices", 0, std::nullopt, size + 1, false, false},
      {"nothing suffices", size, size + size / 10, size, false, true},
  };
  for (const auto& c : cases) {
    auto facts = std::make_shared<FakeFacts>(c.physical, c.disk, c.virtualSpace);
    FactsGuard guard(facts);
    SessionCipher cipher = SessionCipher::Generate();
    FakeWorker worker;
    Observed observed;
    Watch(worker, observed);
    auto packaged = PackageDocument(worker, DocumentInMemory(xml), 0, cipher, std::nullopt);
    if (c.fails) {
      EXPECT_FALSE(packaged) << c.what;
      EXPECT_EQ(worker.errorCode, -1);
      const std::string message =
          "Zbyt mało pamięci na przetworzenie danych o wielkości: " + std::to_string(size) + "B!";
      EXPECT_EQ(worker.error, message);
      EXPECT_EQ(worker.errorText, "Kompresowanie: " + message);
      // The refusal comes before any progress notification, and the step's prefix appears only in
      // the session error text.
      EXPECT_TRUE(worker.notifications.empty());
    } else {
      ASSERT_TRUE(packaged) << c.what << ": " << worker.errorText;
      test::ZipEntryRead entry = test::ReadSingleEntry(test::DecryptAndJoin(*packaged, cipher));
      EXPECT_TRUE(entry.content == xml) << c.what;
    }
    EXPECT_EQ(observed.tempFiles.size(), c.tempFile ? 1u : 0u) << c.what;
    EXPECT_TRUE(observed.privateMode) << c.what;
    for (const auto& path : observed.tempFiles)
      EXPECT_FALSE(fs::exists(path)) << c.what << ": " << path << " left behind";
    // Disk space is asked for only when physical memory falls short, and then just once, for the
    // private temporary folder.
    if (c.physical <= size) {
      EXPECT_EQ(facts->askedPaths(), std::vector<std::string>{platform::PrivateTempDir()});
    } else {
      EXPECT_TRUE(facts->askedPaths().empty());
    }
  }
}

TEST(MemoryChoice, TemporaryFileGoesAfterABreak) {
  const std::string xml = test::MakeJpkXml(20'000);
  // No physical memory and a tebibyte of disk always choose the temporary file. With 1000-byte
  // reads each step gives several notifications, and the break comes at the first read of the
  // named step.
  FactsGuard guard(std::make_shared<FakeFacts>(0, uint64_t{1} << 40, 0));
  PackagingOptions options;
  options.readSize = 1000;
  for (const char* step : {"Obliczanie skrótu", "Kompresowanie danych"}) {
    SessionCipher cipher = SessionCipher::Generate();
    FakeWorker worker;
    Observed observed;
    worker.onNotify = [&](FakeWorker& w) {
      for (const auto& path : OpenTempFiles()) observed.tempFiles.insert(path);
      if (w.rec.ErrMsg.rfind(step, 0) == 0 && w.rec.FFilePosition > 0) w.rec.UserBreak = true;
    };
    EXPECT_FALSE(PackageDocument(worker, DocumentInMemory(xml), 0, cipher, std::nullopt, options));
    ASSERT_EQ(observed.tempFiles.size(), 1u) << step;
    EXPECT_FALSE(fs::exists(*observed.tempFiles.begin())) << step;
    // After the break the file is neither on disk nor held open.
    EXPECT_TRUE(OpenTempFiles().empty()) << step;
  }
}

}  // namespace
}  // namespace qerlin
