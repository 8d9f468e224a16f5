// Sessions on their worker threads: progress, finish callbacks, breaks, the end-of-session
// order, and freeing, with pipelines supplied by the tests.
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <set>
#include <thread>

#include "engine/module.h"
#include "platform/loop/stop_path.h"
#include "support/engine_fixture.h"
#include "support/loop_turns.h"
#include "support/test_timeouts.h"

namespace qerlin::test {
namespace {

using namespace std::chrono_literals;

class SessionTest : public EngineTest {};

TEST_F(SessionTest, ASessionWithNumbersReportsEachAndIsFreedByItsTimer) {
  SetScript([](ScriptedThread& t) {
    t.FProgressRec.FilesCount = 2;
    t.NotifyProgress();
    t.AddReferenceNumber("A-1");
    t.AddReferenceNumber("B-2");
  });
  SetStatusQuery(
      [](bool testMode, TOutputRec& out, const std::string& number, const std::atomic<bool>&) {
        out.FStatus = number == "A-1" ? 200 : 120;
        out.FStatusText = (testMode ? "test " : "") + number;
        out.FUPO = number == "A-1" ? "<UPO/>" : "";
        return 200;
      });
  Queue();
  Queue();
  TMainObj* session = Start(/*testMode=*/true);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(PendingEmpty());
  const std::optional<std::u16string> numbers = WaitForEnd(session);
  EXPECT_FALSE(IsMainObjAlive(session));
  ASSERT_TRUE(numbers);
  EXPECT_EQ(platform::Utf16ToUtf8(*numbers), "A-1\r\nB-2");
  EXPECT_EQ(GetReferenceNumbers(session), numbers);  // still answers once freed

  auto finishes = CallbackLog::Instance().Finishes();
  ASSERT_EQ(finishes.size(), 2u);
  EXPECT_EQ(finishes[0].referenceNumber, "test:A-1");
  EXPECT_EQ(finishes[0].status, 200);
  EXPECT_EQ(finishes[0].upo, "<UPO/>");
  EXPECT_EQ(finishes[1].referenceNumber, "test:B-2");
  EXPECT_EQ(finishes[1].status, 120);
  EXPECT_EQ(finishes[1].upo, "");  // the first answer's receipt is never reported for B
  EXPECT_EQ(finishes[1].session, session);
}

TEST_F(SessionTest, ASessionWhoseDocumentsAllFailStillEndsWithOneFinishCallback) {
  SetScript([](ScriptedThread& t) { t.SetSessionError(-4, "SendXML: 500: awaria"); });
  Queue();
  TMainObj* session = Start(/*testMode=*/true);
  ASSERT_NE(session, nullptr);
  WaitForEnd(session);
  auto finishes = CallbackLog::Instance().Finishes();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].referenceNumber, "");  // no "test:" on an empty number
  EXPECT_EQ(finishes[0].status, 0);
  EXPECT_EQ(finishes[0].err, -4);
  EXPECT_EQ(finishes[0].errMsg, "SendXML: 500: awaria");
  // An empty entry, not a missing one.
  const char16_t* stored = GetReferenceNumbers(session);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(platform::Utf16ToUtf8(stored), "");
  const char16_t* text = nullptr;
  EXPECT_EQ(JPKGetLastError(&text), -4);
  EXPECT_EQ(platform::Utf16ToUtf8(text), "SendXML: 500: awaria");
}

TEST_F(SessionTest, AFailureThePipelineDidNotCatchEndsTheSessionAsAFailure) {
  struct Case {
    std::function<void()> fail;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("unexpected"); }, "unexpected"},
      {[] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {[] { throw 42; }, "Nieznany błąd."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CallbackLog::Instance().Reset();
    SetScript([&c](ScriptedThread& t) {
      t.AddReferenceNumber("R-1");
      c.fail();
    });
    Queue();
    TMainObj* session = Start();
    WaitForEnd(session);
    EXPECT_EQ(platform::Utf16ToUtf8(GetReferenceNumbers(session)), "R-1");
    auto finishes = CallbackLog::Instance().Finishes();
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].err, -1);
    EXPECT_EQ(finishes[0].errMsg, c.text);
    const char16_t* text = nullptr;
    EXPECT_EQ(JPKGetLastError(&text), -1);
    EXPECT_EQ(platform::Utf16ToUtf8(text), c.text);
  }
}

TEST_F(SessionTest, AnUncaughtFailureKeepsTheErrorOfTheStepThatFailedFirst) {
  SetScript([](ScriptedThread& t) {
    t.SetSessionError(-5, "SendBlobs: awaria");
    throw std::runtime_error("later");
  });
  Queue();
  WaitForEnd(Start());
  auto finishes = CallbackLog::Instance().Finishes();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].err, -5);
  EXPECT_EQ(finishes[0].errMsg, "SendBlobs: awaria");
}

// A session that cannot take its credentials does not start, and says why.
TEST_F(SessionTest, ASessionThatCannotStartLeavesItsReasonInTheLastError) {
  SetCredentialsProvider([](bool, TSignAndSendParams&) { throw std::bad_alloc(); });
  Queue();
  EXPECT_EQ(Start(), nullptr);
  EXPECT_TRUE(LiveSessions().empty());
  const TLastErrorRec error = TakeLastError();
  EXPECT_EQ(error.ErrCode, -1);
  EXPECT_EQ(error.ErrText, std::bad_alloc().what());
  RestartModuleForTesting();  // the module's own provider again
}

TEST_F(SessionTest, NumbersAreNullWhileTheSessionRuns) {
  Latch release;
  SetScript([&](ScriptedThread&) { release.Wait(); });
  Queue();
  TMainObj* session = Start();
  EXPECT_EQ(GetReferenceNumbers(session), nullptr);
  const char16_t* refs = u"x";
  const char16_t* err = u"x";
  EXPECT_EQ(session->GetReferenceNumbers(&refs, &err), 0);
  EXPECT_EQ(refs, nullptr);
  EXPECT_EQ(err, nullptr);
  release.Open();
  WaitForEnd(session);
  EXPECT_NE(GetReferenceNumbers(session), nullptr);
}

TEST_F(SessionTest, TheTimerFreesTheSessionOnlyWhileTheHostPumps) {
  SetScript([](ScriptedThread& t) { t.AddReferenceNumber("N-1"); });
  Queue();
  TMainObj* session = Start();
  // Finish callbacks and numbers arrive without the host pumping.
  EventuallyTrue([] { return !CallbackLog::Instance().Finishes().empty(); }, 10s);
  ASSERT_EQ(CallbackLog::Instance().Finishes().size(), 1u);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(IsMainObjAlive(session));
  EXPECT_TRUE(TurnUntil(
      *platform::CurrentLoop(), [&] { return !IsMainObjAlive(session); }, 10s));
}

TEST_F(SessionTest, BreakBeforeTheFirstProgressCallTakesEffectThere) {
  Latch started, release;
  std::vector<bool> seen;
  SetScript([&](ScriptedThread& t) {
    started.Open();
    release.Wait();
    seen.push_back(t.FProgressRec.UserBreak);
    t.NotifyProgress();
    seen.push_back(t.FProgressRec.UserBreak);
  });
  Queue();
  TMainObj* session = Start();
  started.Wait();
  SignSendBreak(session);
  release.Open();
  WaitForEnd(session);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  auto finishes = CallbackLog::Instance().Finishes();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_TRUE(finishes[0].userBreak);
  EXPECT_EQ(finishes[0].err, -101);
  EXPECT_EQ(finishes[0].errMsg, "Wysyłanie zostało przerwane na życzenie użytkownika.");
}

// A session that is always made in the same storage while that storage is free, so that a
// session freed and the next one made share their address as a freed heap block may.
class PinnedSession : public TMainObj {
 public:
  static std::unique_ptr<TMainObj> Create() {
    std::unique_ptr<PinnedSession> session(new PinnedSession());
    session->CreateThread();
    return session;
  }
  static void* operator new(std::size_t size) {
    if (size > sizeof(storage_) || inUse_) return ::operator new(size);
    inUse_ = true;
    return storage_;
  }
  // GCC at -Og follows the storage's address into the global delete and warns of a mismatch
  // that the comparison rules out.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
  static void operator delete(void* p) {
    if (p == storage_) {
      inUse_ = false;
      return;
    }
    ::operator delete(p);
  }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  static void* Address() { return storage_; }

 private:
  PinnedSession() = default;
  alignas(std::max_align_t) static inline unsigned char storage_[sizeof(TMainObj) + 64];
  static inline bool inUse_ = false;
};

TEST_F(SessionTest, AStaleBreakForAReusedAddressDoesNotStopANewSession) {
  SetMainObjClass([] { return PinnedSession::Create(); });
  SetScript([](ScriptedThread& t) {
    t.NotifyProgress();
    if (!t.FProgressRec.UserBreak) t.AddReferenceNumber("OK");
  });
  // A session that never ran leaves its address; a break request names it.
  TMainObj* probe = CreateMainObj();
  ASSERT_EQ(static_cast<void*>(probe), PinnedSession::Address());
  FreeSession(probe);
  SignSendBreak(PinnedSession::Address());
  // The next session gets that address; the stale request must not stop it.
  Queue();
  TMainObj* session = Start();
  ASSERT_EQ(static_cast<void*>(session), PinnedSession::Address());
  EXPECT_FALSE(InBreakList(session));
  WaitForEnd(session);
  EXPECT_EQ(platform::Utf16ToUtf8(GetReferenceNumbers(session)), "OK");
}

TEST_F(SessionTest, TheHostCanBreakFromItsProgressCallbackAndTheFlagIsNeverReset) {
  std::vector<bool> seen;
  CallbackLog::Instance().onProgress = [](CallbackLog::Progress& p, QBool* userBreak) {
    *userBreak = p.currentFile == 1 ? 1 : 0;  // asks to stop once, then tries to undo it
  };
  SetScript([&](ScriptedThread& t) {
    t.FProgressRec.CurrentFile = 1;
    t.NotifyProgress();
    seen.push_back(t.FProgressRec.UserBreak);
    t.FProgressRec.CurrentFile = 2;
    t.NotifyProgress();
    seen.push_back(t.FProgressRec.UserBreak);
  });
  Queue();
  WaitForEnd(Start());
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
}

TEST_F(SessionTest, ProgressReportsPositionPlusOffsetAndTheStepText) {
  SetScript([](ScriptedThread& t) {
    t.FProgressRec = {};
    t.FProgressRec.FilesCount = 2;
    t.FProgressRec.CurrentFile = 1;
    t.FProgressRec.FileSize = 1000;
    t.FProgressRec.FFilePosition = 30;
    t.FProgressRec.OffsetPosition = 400;
    t.ReportStep("Finalizacja");
  });
  Queue();
  TMainObj* session = Start();
  WaitForEnd(session);
  auto progress = CallbackLog::Instance().Progresses();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().position, 430);
  EXPECT_EQ(progress.back().fileSize, 1000);
  EXPECT_EQ(progress.back().text, "Finalizacja");
  EXPECT_EQ(progress.back().session, session);
}

TEST_F(SessionTest, StepTextsCarryTheDocumentIndexOnlyWithSeveralDocuments) {
  SetScript([](ScriptedThread& t) {
    for (int i = 0; i < t.FSignAndSendParams.DataInRecCount; ++i) {
      t.CurrentDocument = i;
      t.ReportStep("Podpisywanie");
    }
  });
  Queue();
  WaitForEnd(Start());
  Queue();
  Queue();
  WaitForEnd(Start());
  std::vector<std::string> texts;
  for (const auto& p : CallbackLog::Instance().Progresses()) texts.push_back(p.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Podpisywanie", "Podpisywanie(0)", "Podpisywanie(1)"}));
}

TEST_F(SessionTest, UploadPositionNeverMovesBack) {
  std::vector<int64_t> positions;
  SetScript([&](ScriptedThread& t) {
    t.FProgressRec.FFilePosition = 0;
    t.UploadPosition(100, 0);
    t.UploadPosition(50, 0);  // a retried part reports less: the position stays
    t.UploadPosition(30, 1);  // next part: counts on from the previous part's end
    positions.push_back(t.FProgressRec.FFilePosition);
  });
  Queue();
  WaitForEnd(Start());
  EXPECT_EQ(positions, (std::vector<int64_t>{130}));
}

TEST_F(SessionTest, ProgressCallbacksOfTwoSessionsNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  CallbackLog::Instance().onProgress = [&](CallbackLog::Progress&, QBool*) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(100us);
    inside.fetch_sub(1);
  };
  SetScript([](ScriptedThread& t) {
    for (int i = 0; i < 200; ++i) t.NotifyProgress();
  });
  Queue();
  TMainObj* first = Start();
  Queue();
  TMainObj* second = Start();
  WaitForEnd(first);
  WaitForEnd(second);
  EXPECT_FALSE(overlapped);
  EXPECT_GE(CallbackLog::Instance().Progresses().size(), 400u);
}

TEST_F(SessionTest, NoNewSessionTakesAnAddressThatKeysStoredNumbers) {
  SetScript([](ScriptedThread& t) { t.AddReferenceNumber("X"); });
  std::set<void*> finished;
  for (int i = 0; i < 20; ++i) {
    Queue();
    TMainObj* session = Start();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(finished.count(session), 0u) << "address reused at round " << i;
    WaitForEnd(session);
    finished.insert(session);
  }
  EXPECT_EQ(ReferenceNumberCount(), 20u);
}

TEST_F(SessionTest, TheOldestStoredEntryIsDroppedPastTheCap) {
  SetReferenceNumberCap(3);
  SetScript([](ScriptedThread& t) { t.AddReferenceNumber("N"); });
  std::vector<void*> sessions;
  for (int i = 0; i < 5; ++i) {
    Queue();
    TMainObj* session = Start();
    WaitForEnd(session);
    sessions.push_back(session);
  }
  // More than three held: the first is dropped before each further append.
  EXPECT_EQ(ReferenceNumberCount(), 4u);
  EXPECT_EQ(GetReferenceNumbers(sessions[0]), nullptr);
  EXPECT_NE(GetReferenceNumbers(sessions[4]), nullptr);
}

TEST_F(SessionTest, ABreakWhileWaitingForAStatusEndsItAndReportsTheRestWithoutAsking) {
  std::atomic<int> asked{0};
  SetStatusQuery([&](bool, TOutputRec&, const std::string&, const std::atomic<bool>& cancel) {
    ++asked;
    EventuallyTrue([&] { return cancel.load(); }, 30s);  // a gateway that never answers
    return 0;
  });
  CallbackLog::Instance().onProgress = [](CallbackLog::Progress&, QBool* userBreak) {
    *userBreak = 1;
  };
  SetScript([](ScriptedThread& t) {
    t.AddReferenceNumber("A");
    t.AddReferenceNumber("B");
  });
  Queue();
  TMainObj* session = Start();
  WaitForEnd(session);
  EXPECT_EQ(asked.load(), 1);
  auto finishes = CallbackLog::Instance().Finishes();
  ASSERT_EQ(finishes.size(), 2u);
  for (const auto& f : finishes) {
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.err, -101);
  }
}

TEST_F(SessionTest, AFailedStatusQuestionGivesStatusZeroAndEmptyTexts) {
  SetStatusQuery([](bool, TOutputRec& out, const std::string&, const std::atomic<bool>&) {
    out.FStatus = 999;
    out.FStatusText = "half-read";
    return -20000;
  });
  SetScript([](ScriptedThread& t) { t.AddReferenceNumber("A"); });
  Queue();
  WaitForEnd(Start());
  auto finishes = CallbackLog::Instance().Finishes();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].status, 0);
  EXPECT_EQ(finishes[0].statusText, "");
  EXPECT_EQ(finishes[0].err, 0);
}

TEST_F(SessionTest, FinalizeDllStopsARunningWorkerAndCallsTheHostNoMore) {
  Latch reported;
  std::atomic<int> calls{0};
  std::atomic<bool> workerSawTheStop{false};
  std::atomic<bool> calledAfterTheWorkerSawTheStop{false};
  // A call already on its way when the stop came may still reach the host; one that the worker
  // makes after it saw the stop may not.
  CallbackLog::Instance().onProgress = [&](CallbackLog::Progress&, QBool*) {
    if (workerSawTheStop) calledAfterTheWorkerSawTheStop = true;
    if (++calls == 1) reported.Open();
  };
  SetScript([&](ScriptedThread& t) {
    const auto end = std::chrono::steady_clock::now() + Scaled(30s);
    while (!t.stopRequested() && std::chrono::steady_clock::now() < end) {
      t.NotifyProgress();
      std::this_thread::sleep_for(1ms);
    }
    workerSawTheStop = t.stopRequested();
    t.NotifyProgress();  // after the stop: must not reach the host
    t.AddReferenceNumber("late");
  });
  Queue();
  TMainObj* session = Start();
  reported.Wait();
  FinalizeDLL();
  EXPECT_FALSE(IsMainObjAlive(session));
  EXPECT_TRUE(workerSawTheStop);
  EXPECT_FALSE(calledAfterTheWorkerSawTheStop);
  EXPECT_TRUE(CallbackLog::Instance().Finishes().empty());
  // The thread that started it reads that it was stopped, not that it ended well.
  const TLastErrorRec error = TakeLastError();
  EXPECT_EQ(error.ErrCode, -1);
  EXPECT_EQ(error.ErrText,
            "Wysyłanie zostało przerwane: biblioteka jest zamykana (FinalizeDLL albo koniec "
            "programu).");
}

// However a session's steps take the stop (a transfer cancelled under them, the break flag the
// stop raises), its starter reads that the module stopped it: never a network failure the host
// might answer by sending again, nor a break nobody made; also once the next load has begun.
TEST_F(SessionTest, ASessionTheModuleStoppedReportsTheStopWhateverItsStepsSaid) {
  const struct {
    const char* what;
    std::function<void(ScriptedThread&)> takeTheStop;
  } cases[] = {
      {"a cancelled transfer",
       [](ScriptedThread& t) { t.SetSessionError(-4, "SendXML: -4: Transfer cancelled"); }},
      {"the break flag", [](ScriptedThread& t) { t.progress().UserBreak = true; }},
      {"the step's own stop text",
       [](ScriptedThread& t) {
         t.SetSessionError(-1, "Obliczanie skrótu: przerwane przez użytkownika");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Latch running;
    SetScript([&](ScriptedThread& t) {
      running.Open();
      const auto end = std::chrono::steady_clock::now() + Scaled(30s);
      while (!t.stopRequested() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
      c.takeTheStop(t);
    });
    Queue();
    Start();
    running.Wait();
    FinalizeModule();
    // Read as a host reads it whose other thread began the next load first.
    RestartModuleForTesting();
    const TLastErrorRec error = TakeLastError();
    EXPECT_EQ(error.ErrCode, -1);
    EXPECT_EQ(error.ErrText,
              "Wysyłanie zostało przerwane: biblioteka jest zamykana (FinalizeDLL albo koniec "
              "programu).");
  }
}

// The stop that comes while the host is already being told the session's number (its finish
// callback runs) does not turn the session into a stopped one: it ended as the callback says.
TEST_F(SessionTest, ASessionWhoseNumberReachedTheHostIsNotReportedAsStopped) {
  Latch inFinish, finalizing;
  CallbackLog::Instance().onFinish = [&](CallbackLog::Finish&) {
    inFinish.Open();
    finalizing.Wait();
  };
  SetScript([](ScriptedThread& t) { t.AddReferenceNumber("R-1"); });
  Queue();
  Start(false, false, true);
  inFinish.Wait();
  std::thread finalize([] { FinalizeModule(); });
  // The stop reaches the worker while its callback still runs.
  ASSERT_TRUE(EventuallyTrue([] { return platform::StopPathClosed(); }, 30s));
  finalizing.Open();
  finalize.join();
  EXPECT_EQ(TakeLastError().ErrCode, 0);
  ASSERT_EQ(CallbackLog::Instance().Finishes().size(), 1u);
  RestartModuleForTesting();
}

// A FinalizeDLL on another thread that forgets the stored numbers and the last errors once the
// session has ended takes neither from a host thread already waiting for that session: reading
// no numbers and no error would tell the host a finished submission failed without a reason,
// and an empty text with no error that a failed one went through.
TEST_F(SessionTest, AWaitThatBeganBeforeFinalizeDllStillReadsWhatASessionThatEndedLeft) {
  struct Case {
    const char* name;
    const char* number;  // null: the session fails
    TLastErrorRec error;
  };
  const Case cases[] = {
      {"numbered", "R-1", {}},
      {"failed", nullptr, {-4, "SendXML: 500: awaria"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Latch inFinish, finalizing, finalized;
    const std::shared_ptr<platform::EventLoop> waiterLoop = platform::CurrentLoop();
    CallbackLog::Instance().onFinish = [&](CallbackLog::Finish&) {
      // The waiting thread reads only once FinalizeDLL has returned.
      waiterLoop->post([&] { finalized.Wait(); });
      inFinish.Open();
      finalizing.Wait();
    };
    SetScript([&](ScriptedThread& t) {
      if (c.number != nullptr) t.AddReferenceNumber(c.number);
      else t.SetSessionError(c.error.ErrCode, c.error.ErrText);
    });
    Queue();
    TMainObj* session = Start();
    std::thread finalize([&] {
      inFinish.Wait();
      std::thread stop([] { FinalizeModule(); });
      EventuallyTrue([] { return platform::StopPathClosed(); }, 30s);
      finalizing.Open();
      stop.join();
      finalized.Open();
    });
    const std::optional<std::u16string> numbers = WaitForEnd(session);
    finalize.join();
    const TLastErrorRec error = TakeLastError();
    EXPECT_EQ(numbers, std::optional<std::u16string>(
                           platform::Utf8ToUtf16(c.number != nullptr ? c.number : "")));
    EXPECT_EQ(error.ErrCode, c.error.ErrCode);
    EXPECT_EQ(error.ErrText, c.error.ErrText);
    EXPECT_FALSE(FindReferenceNumbers(session)) << "FinalizeDLL forgets the stored numbers";
    RestartModuleForTesting();
    CallbackLog::Instance().onFinish = {};
  }
}

// A progress callback that stalls holds no lock of the library's: another session starts, the
// credentials can be read and set, and FinalizeDLL ends within its bound, all while it stalls.
TEST_F(SessionTest, AStalledProgressCallbackDelaysNeitherOtherCallsNorFinalizeDll) {
  platform::SetWorkEndBoundForTesting(200ms);
  Latch stalled, release;
  std::atomic<bool> released{false};
  CallbackLog::Instance().onProgress = [&](CallbackLog::Progress&, QBool*) {
    stalled.Open();
    release.Wait();
  };
  SetScript([](ScriptedThread& t) { t.NotifyProgress(); });
  Queue();
  Start();
  stalled.Wait();
  {
    // What the credential exports take.
    std::unique_lock credentials(EngineLock(), std::try_to_lock);
    EXPECT_TRUE(credentials.owns_lock());
  }
  SetScript(nullptr);
  Queue();
  EXPECT_NE(Start(false, false, false), nullptr);
  FinalizeModule();
  EXPECT_FALSE(released) << "FinalizeDLL waited for the host's callback";
  released = true;
  release.Open();
  platform::SetWorkEndBoundForTesting(std::nullopt);
  // The stalled worker ends on its own; the next load goes on without it.
  RestartModuleForTesting();
}

// A worker that FinalizeDLL gave up on, and that ends while the next load runs, writes nothing
// into it: the starter's last error stays that of its session in the new load.
TEST_F(SessionTest, AWorkerOfTheLastLoadWritesNoLastErrorIntoTheNext) {
  platform::SetWorkEndBoundForTesting(100ms);
  Latch inFinish, release;
  CallbackLog::Instance().onFinish = [&](CallbackLog::Finish&) {
    inFinish.Open();
    release.Wait();
  };
  SetScript([](ScriptedThread& t) { t.SetSessionError(-7, "a failure of the last load"); });
  Queue();
  Start(false, false, true);
  inFinish.Wait();
  FinalizeModule();
  RestartModuleForTesting();
  CallbackLog::Instance().onFinish = [&](CallbackLog::Finish&) {};
  SetScript([&](ScriptedThread& t) { t.AddReferenceNumber("NEW"); });
  Queue();
  TMainObj* next = Start(false, false, false);
  ASSERT_NE(next, nullptr);
  WaitForEnd(next);
  release.Open();
  // The late worker ends (its callback returned) without touching this thread's error.
  ASSERT_TRUE(EventuallyTrue([] { return platform::RegisteredWorkCount() == 0; }, 30s));
  EXPECT_EQ(TakeLastError().ErrCode, 0);
  platform::SetWorkEndBoundForTesting(std::nullopt);
}

// A host callback may end the worker's thread, as an interpreter ends the threads that call
// into it: the session ends there, its starter stops waiting and reads why.
TEST_F(SessionTest, ACallbackThatEndsTheWorkersThreadEndsTheSessionWithItsReason) {
  CallbackLog::Instance().onProgress = [](CallbackLog::Progress&, QBool*) {
    pthread_exit(nullptr);
  };
  SetScript([](ScriptedThread& t) { t.NotifyProgress(); });
  Queue();
  TMainObj* session = Start();
  ASSERT_NE(session, nullptr);
  WaitForEnd(session);
  const TLastErrorRec error = TakeLastError();
  EXPECT_EQ(error.ErrCode, -1);
  EXPECT_EQ(error.ErrText,
            "Wysyłanie zostało przerwane: program zakończył wątek wysyłania w swojej funkcji "
            "zwrotnej.");
}

TEST_F(SessionTest, ASessionFromTheFactoryReadsTheHostSwitches) {
  TMainObj* session = CreateMainObj();
  // The test program is started without switches (a separate test passes them).
  EXPECT_FALSE(session->Thread().FEnableValidateSignInTestMode);
  EXPECT_EQ(session->Thread().FSavetoFile, "");
  FreeSession(session);
}

// ---- Work that outlives the stop's bound (a fault of the library's) ----

// A worker that stays past the bound: FinalizeDLL and the next load go on without it, and what it
// still uses lives until it ends (AddressSanitizer sees any use after free). It frees its session
// itself, and then the module state of its load goes.
TEST_F(SessionTest, AWorkerThatOutlivesTheBoundKeepsItsSessionAndLoadUntilItEnds) {
  platform::SetWorkEndBoundForTesting(100ms);
  Latch running, release;
  std::atomic<bool> freed{false};
  struct NotingThread : ScriptedThread {
    NotingThread(TMainObj& session, Script script, std::atomic<bool>& freed)
        : ScriptedThread(session, std::move(script)), freed_(freed) {}
    NotingThread(const NotingThread&) = delete;
    NotingThread& operator=(const NotingThread&) = delete;
    ~NotingThread() override { freed_ = true; }
    std::atomic<bool>& freed_;
  };
  SetMainThreadClass([&](TMainObj& session) {
    return std::make_unique<NotingThread>(
        session,
        [&](ScriptedThread& t) {
          running.Open();
          release.Wait();  // deaf to the stop
          // Its session, its load's state (breaks, stored numbers) and its settings.
          t.ReportStep("Wysyłanie nagłówka");
          EXPECT_FALSE(InBreakList(t.session().SessionID()));
          t.AddReferenceNumber("late");
        },
        freed);
  });
  Queue();
  TMainObj* session = Start();
  running.Wait();
  const std::weak_ptr<Module> lastLoad = CurrentModule();
  FinalizeModule();
  EXPECT_FALSE(IsMainObjAlive(session));
  EXPECT_FALSE(freed);
  // The next load renews the module state while the worker still holds the last one.
  RestartModuleForTesting();
  EXPECT_FALSE(lastLoad.expired());
  release.Open();
  EXPECT_TRUE(EventuallyTrue([&] { return freed && lastLoad.expired(); }, 30s));
  // Its numbers went to its own load, not to this one.
  EXPECT_FALSE(FindReferenceNumbers(session).has_value());
  platform::SetWorkEndBoundForTesting(std::nullopt);
}

// A call of another thread that never leaves the last load: the first call of the next load
// waits for it only until the bound, and the late call keeps the state it is in.
TEST_F(SessionTest, TheNextLoadWaitsForALateCallOfTheLastOnlyUntilTheBound) {
  platform::SetWorkEndBoundForTesting(100ms);
  Latch inside, leave;
  std::thread late([&] {
    ASSERT_TRUE(EnterModule());
    Module& load = TheModule();
    inside.Open();
    leave.Wait();
    std::lock_guard guard(load.pendingMutex);  // its load's state is still there
    EXPECT_TRUE(load.pending.empty());
    LeaveModule();
  });
  inside.Wait();
  FinalizeModule();
  // The first call after FinalizeDLL starts the next load (it would wait for ever before).
  EXPECT_TRUE(EnterModule());
  LeaveModule();
  leave.Open();
  late.join();
  platform::SetWorkEndBoundForTesting(std::nullopt);
}

}  // namespace
}  // namespace qerlin::test
