// No failure of the library crosses into the host: every export turns it into its error result
// and the last error. This program replaces the global operator new so that a chosen allocation
// of the calling thread fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "QerlinUI.h"
#include "credentials/engine_lock.h"
#include "engine/window_aware.h"
#include "platform/loop/message_box.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"
#include "ui/windows.h"

namespace {

// Allocation failure of the calling thread: the `failAt`-th allocation from arming fails.
thread_local long tFailAt = 0;
thread_local long tCount = 0;
thread_local bool tFailed = false;

}  // namespace

void* operator new(std::size_t size) {
  if (tFailAt != 0 && ++tCount == tFailAt) {
    tFailed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Out of line, so that the compiler never sees free() meet an inlined operator new.
[[gnu::noinline]] void ReleaseAllocation(void* p) noexcept { std::free(p); }
void operator delete(void* p) noexcept { ReleaseAllocation(p); }
void operator delete[](void* p) noexcept { ReleaseAllocation(p); }
// <new> declares the sized forms only where the compiler's sized deallocation is on (GCC's
// default, not clang's): exported here by hand, or the C++ runtime's would take their calls.
[[gnu::visibility("default")]] void operator delete(void* p, std::size_t) noexcept {
  ReleaseAllocation(p);
}
[[gnu::visibility("default")]] void operator delete[](void* p, std::size_t) noexcept {
  ReleaseAllocation(p);
}

namespace qerlin::test {
namespace {

// Something thrown that is not a std::exception.
struct Oddity {};

// A progress window that keeps its rows but fails when the host changes a caption or the owner.
class FailingProgressWindow : public ui::ProgressWindow {
 public:
  void NewSession(void* session, const std::string&) override { sessions_.push_back(session); }
  bool RemoveSession(void* session) override { return std::erase(sessions_, session) > 0; }
  bool SessionExists(void* session) const override {
    return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
  }
  int SessionCount() const override { return static_cast<int>(sessions_.size()); }
  void SetCaption(void*, const std::string&) override { throw Oddity{}; }
  bool Visible() const override { return true; }
  void Show() override {}
  ui::WindowHandle Owner() const override { return 0; }
  void SetOwner(ui::WindowHandle) override { throw Oddity{}; }
  void PlaceOver(ui::WindowHandle) override {}
  void OnSessionBreak(std::function<void(void*)>) override {}

 private:
  std::vector<void*> sessions_;
};

// The certificate-choice window fails as it is made.
class FailingWindows : public ui::WindowFactory {
 public:
  std::unique_ptr<ui::CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    throw Oddity{};
  }
  std::unique_ptr<ui::ProgressWindow> MakeProgressWindow() override {
    return std::make_unique<FailingProgressWindow>();
  }
};

// No progress window can be made.
class NoProgressWindows : public ui::WindowFactory {
 public:
  std::unique_ptr<ui::CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    throw Oddity{};
  }
  std::unique_ptr<ui::ProgressWindow> MakeProgressWindow() override { throw Oddity{}; }
};

class FailingMessageBoxes : public platform::MessageBoxService {
 public:
  void show(const platform::MessageBoxRecord&) override { throw Oddity{}; }
};

class BoundaryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWindowAwareUnit();
  }
  void TearDown() override {
    ui::SetWindowFactory(nullptr);
    platform::SetMessageBoxService(nullptr);
    EngineTest::TearDown();
    ReleaseWindows();
  }

  static int32_t LastErrorCode() { return JPKGetLastError(nullptr); }

  // A small document file of the test's own.
  std::string DocumentFile() {
    const std::filesystem::path path = dir_.path() / "JPK_dokument.xml";
    WriteFile(path, kSmallJpk);
    return path.string();
  }

  static bool EngineLockIsFree() {
    bool free = false;
    std::thread([&] {
      free = EngineLock().try_lock();
      if (free) EngineLock().unlock();
    }).join();
    return free;
  }

 private:
  TempDir dir_;
};

// Each export reached by a failure that is not a std::exception: its documented error result,
// the last error -1, and nothing left behind.
TEST_F(BoundaryTest, AFailureThatIsNoStdExceptionBecomesTheErrorResult) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<bool()> callGivesItsErrorResult;
  };
  const auto openRow = [] {
    Queue();
    ASSERT_NE(StartSubmission(false, nullptr, nullptr, false), nullptr);
  };
  const auto noArrangement = [] {};
  const Case cases[] = {
      {"SignSendJPK", noArrangement,
       [] { return SignSendJPK(0, RecordProgress, RecordFinish, 0) == nullptr; }},
      {"SignSendJPKAndWait", noArrangement,
       [] { return SignSendJPKAndWait(0, RecordProgress, nullptr) == 0; }},
      {"ShowCertList", noArrangement, [] { return ShowCertList(0) == -1; }},
      {"OneSignSendJPK", noArrangement,
       [this] {
         const std::u16string name = platform::Utf8ToUtf16(DocumentFile());
         return OneSignSendJPK(0, name.c_str(), sdt_JPK, u"Podpis") == 0;
       }},
      {"SetProgressCaption", openRow,
       [] {
         const std::vector<TMainObj*> live = LiveSessions();
         return live.size() == 1 && SetProgressCaption(live.front(), u"Tytuł") == 0;
       }},
      {"SetParentwindowHandle", openRow,
       [] {
         SetParentwindowHandle(42);
         return true;
       }},
      {"PrintUPO", [] { platform::SetMessageBoxService(std::make_shared<FailingMessageBoxes>()); },
       [] { return PrintUPO() == -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ui::SetWindowFactory(std::make_shared<FailingWindows>());
    c.arrange();
    bool errorResult = false;
    try {
      errorResult = c.callGivesItsErrorResult();
    } catch (...) {
      ADD_FAILURE() << "a failure crossed the boundary";
      continue;
    }
    EXPECT_TRUE(errorResult);
    EXPECT_EQ(LastErrorCode(), -1);
    EXPECT_TRUE(EngineLockIsFree());
  }
}

// A start that fails part-way (here: its progress row cannot be made) leaves no session behind
// that would never run; the module ends cleanly.
TEST_F(BoundaryTest, AStartThatFailsPartWayLeavesNoSession) {
  ui::SetWindowFactory(std::make_shared<NoProgressWindows>());
  const std::u16string name = platform::Utf8ToUtf16(DocumentFile());
  EXPECT_EQ(OneSignSendJPK(0, name.c_str(), sdt_JPK, u"Podpis"), 0);
  EXPECT_EQ(LastErrorCode(), -1);
  EXPECT_TRUE(LiveSessions().empty());
}

// Every allocation an export makes on the host's thread, failed in turn: no exception crosses,
// EngineLock is free afterwards, and the module keeps working.
TEST_F(BoundaryTest, EveryExportSurvivesEachOfItsAllocationsFailing) {
  SetStatusQuery([](bool, TOutputRec& output, const std::string&, const std::atomic<bool>&) {
    output.FStatus = 200;
    output.FStatusText = "Przetwarzanie dokumentu zakończone poprawnie";
    return 200;
  });
  const std::string file = DocumentFile();
  const std::u16string wideFile = platform::Utf8ToUtf16(file);
  const uint8_t certBytes[] = {1, 2, 3};
  int marker = 0;
  struct Call {
    const char* name;
    std::function<void()> run;
  };
  const Call calls[] = {
      {"AddXMLJPK", [] { AddXMLJPK(kSmallJpk, sdt_JPK, u"plik.xml"); }},
      {"AddXMLJPKFile", [&] { AddXMLJPKFile(wideFile.c_str(), sdt_JPK); }},
      {"AddXMLJPKFileA", [&] { AddXMLJPKFileA(file.c_str(), sdt_JPKAH); }},
      {"JPKGetLastError",
       [] {
         AddXMLJPK(nullptr, sdt_JPK, nullptr);
         const char16_t* text = nullptr;
         JPKGetLastError(&text);
       }},
      {"SetCert", [&] { SetCert(certBytes, 3, u"hasło"); }},
      {"SetCertA", [&] { SetCertA(certBytes, 3, "haslo"); }},
      {"SetCertFile", [&] { SetCertFile(wideFile.c_str(), u"MFCERT"); }},
      {"SetCertFileA", [] { SetCertFileA("AUTHDATA:NIP=1234563218,KWOTA=1", ""); }},
      {"SetPublicKey", [&] { SetPublicKey(certBytes, 3, u"hasło"); }},
      {"SetPublicKeyA", [&] { SetPublicKeyA(certBytes, 3, "haslo"); }},
      {"SetPublicKeyFile", [&] { SetPublicKeyFile(wideFile.c_str(), u"hasło"); }},
      {"SetPublicKeyFileA", [&] { SetPublicKeyFileA(file.c_str(), "haslo"); }},
      {"GetCertyficate",
       [] {
         SetCertFile(u"AUTHDATA:NIP=1234563218,KWOTA=1", u"");
         const char16_t* text = nullptr;
         GetCertyficate(-1, &text);
         GetCertyficate(0, &text);
       }},
      {"SetProxyParamsHTTP", [] { SetProxyParamsHTTP(u"user", u"secret", u"proxy.local", 3128); }},
      {"SetProxyParamsHTTPA", [] { SetProxyParamsHTTPA("user", "secret", "proxy.local", 3128); }},
      {"SetProxyParamsHTTPS",
       [] { SetProxyParamsHTTPS(u"user", u"secret", u"proxy.local", 3128); }},
      {"SetProxyParamsHTTPSA", [] { SetProxyParamsHTTPSA("user", "secret", "proxy.local", 3128); }},
      {"SetRaportDir", [] { ::SetRaportDir(u"/tmp/raporty"); }},
      {"SetRaportDirA", [] { SetRaportDirA("/tmp/raporty"); }},
      {"SignSendJPK", [] { SignSendJPK(0, nullptr, nullptr, 0); }},
      {"SignSendJPKAndWait", [] { SignSendJPKAndWait(0, nullptr, nullptr); }},
      {"SignSendBreak", [&] { SignSendBreak(&marker); }},
      {"WaitForEnd", [&] { ::WaitForEnd(&marker, nullptr); }},
      {"GetReferenceNumbers", [&] { GetReferenceNumbers(&marker); }},
      {"GetUPO",
       [] {
         const char16_t* upo = nullptr;
         const char16_t* text = nullptr;
         int32_t status = 0;
         GetUPO(0, u"test:0123456789abcdef", &upo, &status, &text);
       }},
      {"BreakGetUPO", [] { BreakGetUPO(u"0123456789abcdef"); }},
      {"PrintUPO", [] { PrintUPO(); }},
      {"ShowCertList", [] { ShowCertList(0); }},
      {"SetParentwindowHandle", [] { SetParentwindowHandle(7); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    for (long failAt = 1;; ++failAt) {
      tCount = 0;
      tFailed = false;
      tFailAt = failAt;
      bool crossed = false;
      try {
        call.run();
      } catch (...) {
        crossed = true;
      }
      tFailAt = 0;
      ASSERT_FALSE(crossed) << "allocation " << failAt << " failed and the failure crossed";
      ASSERT_TRUE(EngineLockIsFree()) << "after allocation " << failAt << " failed";
      if (!tFailed) break;  // the call made fewer allocations: every one has failed once
    }
  }
  // The module still works.
  JPKGetLastError(nullptr);
  EXPECT_EQ(AddXMLJPK(kSmallJpk, sdt_JPK, nullptr), 0);
  EXPECT_EQ(JPKGetLastError(nullptr), 0);
}

}  // namespace
}  // namespace qerlin::test
