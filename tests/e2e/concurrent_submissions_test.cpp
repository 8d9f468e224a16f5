// Three submissions at once, each with its own documents, credentials and host callbacks, while
// the host thread keeps changing the report directory: each ends on its own with its own
// numbers, every document arrives intact, and progress callbacks (and the finish callbacks of a
// session that asked for synchronous finishing) never run at the same time.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "engine/engine.h"
#include "platform/loop/event_loop.h"
#include "submission_fixture.h"
#include "support/test_timeouts.h"

namespace qerlin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one session's callbacks saw.
struct SessionLog {
  std::mutex mutex;
  std::set<void*> progressSessions, finishSessions;
  size_t progressCalls = 0;
  std::vector<std::string> finishNumbers;
  std::vector<int32_t> finishErrors;
  Clock::time_point firstProgress{}, firstFinish{};
};

std::array<SessionLog, 3> logs;
// Progress callbacks, and the finish callbacks of a session that asked for synchronous
// finishing, run one at a time.
std::atomic<int> serialInside{0};
std::atomic<bool> serialOverlapped{false};
constexpr bool kSyncFinish[3] = {false, false, true};

void EnterSerial() {
  if (serialInside.fetch_add(1) != 0) serialOverlapped = true;
}
void LeaveSerial() {
  std::this_thread::sleep_for(20us);  // a host that takes its time
  serialInside.fetch_sub(1);
}

template <int N>
void Progress(void* session, int64_t, int64_t, int64_t, int64_t, QBool*, int32_t, const char16_t*) {
  EnterSerial();
  {
    std::lock_guard guard(logs[N].mutex);
    if (logs[N].progressCalls++ == 0) logs[N].firstProgress = Clock::now();
    logs[N].progressSessions.insert(session);
  }
  LeaveSerial();
}

template <int N>
void Finish(void* session, const char16_t* number, int32_t, const char16_t*, const char16_t*, QBool,
            int32_t err, const char16_t*) {
  if (kSyncFinish[N]) EnterSerial();
  {
    std::lock_guard guard(logs[N].mutex);
    if (logs[N].finishNumbers.empty()) logs[N].firstFinish = Clock::now();
    logs[N].finishSessions.insert(session);
    logs[N].finishNumbers.push_back(platform::Utf16ToUtf8(number));
    logs[N].finishErrors.push_back(err);
  }
  if (kSyncFinish[N]) LeaveSerial();
}

struct Plan {
  bool testMode;
  Credential credential;
  std::vector<HostDocument> documents;
  TProgressProc progress;
  TFinishProc finish;
};

class ConcurrentSubmissions : public SubmissionTest {};

TEST_F(ConcurrentSubmissions, ThreeSessionsRunSideBySideEachWithItsOwnCallbacksAndNumbers) {
  // Documents large enough that the sessions' work overlaps.
  const std::vector<Plan> plans = {
      {true,
       Credential::CertBytes,
       {InMemory("pierwsza_a.xml", JpkDocumentWithRandomNote(2'000'000)),
        InMemory("pierwsza_b.xml", JpkDocumentWithRandomNote(1'000'000))},
       Progress<0>,
       Finish<0>},
      {false,
       Credential::AuthData,
       {InFile("druga.xml", JpkDocumentWithRandomNote(2'500'000))},
       Progress<1>,
       Finish<1>},
      {true,
       Credential::CertFile,
       {InFile("trzecia_a.xml", JpkDocumentWithRandomNote(1'500'000)),
        InMemory("trzecia_b.xml", JpkDocumentWithRandomNote(1'500'000), sdt_JPKAH)},
       Progress<2>,
       Finish<2>},
  };
  const std::filesystem::path reports = work() / "raporty";
  std::filesystem::create_directories(reports);
  const std::u16string reportsText = platform::Utf8ToUtf16(reports.string());

  std::vector<void*> sessions;
  for (const Plan& plan : plans) {
    UseCredential(plan.credential);
    for (const HostDocument& document : plan.documents) Queue(document);
    const size_t k = sessions.size();
    void* session =
        SignSendJPK(plan.testMode ? 1 : 0, plan.progress, plan.finish, kSyncFinish[k] ? 1 : 0);
    ASSERT_NE(session, nullptr) << LastError().second;
    sessions.push_back(session);
  }

  // The host turns its loop and changes the report directory meanwhile.
  auto loop = platform::CurrentLoop();
  // Its own limit, scaled, and below ctest's 300 s also under ThreadSanitizer (x5).
  const auto deadline = Clock::now() + Scaled(30s);
  for (bool on = true;; on = !on) {
    ::SetRaportDir(on ? reportsText.c_str() : nullptr);
    bool running = false;
    for (void* session : sessions) running = running || IsMainObjAlive(session);
    if (!running) break;
    ASSERT_LT(Clock::now(), deadline) << "the sessions did not end";
    loop->iterateBlocking(1ms);
  }
  ::SetRaportDir(nullptr);

  EXPECT_FALSE(serialOverlapped);
  EXPECT_EQ(LastError().first, 0);
  std::set<std::string> allNumbers;
  size_t documentCount = 0;
  Clock::time_point lastStart{}, firstEnd = Clock::time_point::max();
  for (size_t k = 0; k < plans.size(); ++k) {
    SCOPED_TRACE("session " + std::to_string(k));
    const Plan& plan = plans[k];
    const std::vector<std::string> numbers = WaitNumbers(sessions[k]);
    ASSERT_EQ(numbers.size(), plan.documents.size());
    SessionLog& log = logs[k];
    std::lock_guard guard(log.mutex);
    // Its own callbacks, for itself only.
    EXPECT_EQ(log.progressSessions, std::set<void*>{sessions[k]});
    EXPECT_EQ(log.finishSessions, std::set<void*>{sessions[k]});
    ASSERT_EQ(log.finishNumbers.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(log.finishNumbers[i], (plan.testMode ? "test:" : "") + numbers[i]);
      EXPECT_EQ(log.finishErrors[i], 0);
      ExpectDeliveredIntact(numbers[i], plan.documents[i], plan.credential, plan.testMode);
      allNumbers.insert(numbers[i]);
    }
    documentCount += numbers.size();
    lastStart = std::max(lastStart, log.firstProgress);
    firstEnd = std::min(firstEnd, log.firstFinish);
  }
  EXPECT_EQ(allNumbers.size(), documentCount);
  // All three were at work together before the first of them reached its end.
  EXPECT_LT(lastStart, firstEnd);

  // Whatever the report directory received while it was set belongs to these documents.
  std::set<std::string> allowed = {"Initupload_.xml"};
  for (const Plan& plan : plans)
    for (const HostDocument& document : plan.documents) {
      allowed.insert(document.name + ".zip");
      allowed.insert(document.name + ".zip.aes");
    }
  for (const auto& entry : std::filesystem::directory_iterator(reports))
    EXPECT_TRUE(allowed.count(entry.path().filename().string())) << entry.path();
}

}  // namespace
}  // namespace qerlin::test
