// Breaking a two-document submission off at each step, by the progress callback's flag or by
// SignSendBreak on the host thread: the numbers kept, what reached the gateway, and the finish
// callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/engine.h"
#include "platform/loop/event_loop.h"
#include "submission_fixture.h"
#include "support/test_timeouts.h"

namespace qerlin::test {
namespace {

using namespace std::chrono_literals;

const char* const kBreakText = "Wysyłanie zostało przerwane na życzenie użytkownika.";

enum class BreakBy { Flag, HostSignSendBreak };

struct BreakCase {
  std::string step;  // the step text's start
  int document;      // its "(i)" suffix; -1: any
  int occurrence;    // the how-many-th progress call with that text
  BreakBy by;
  std::string scenario;
  std::vector<int> kept;     // documents whose numbers are kept
  size_t headers, finishes;  // requests the gateway received
  size_t maxStatusQuestions;
};

class SubmissionBreaks : public SubmissionTest {
 protected:
  // Breaks at the progress call the case names.
  void BreakAt(const BreakCase& c) {
    auto seen = std::make_shared<int>(0);
    auto host = platform::CurrentLoop();
    CallbackLog::Instance().onProgress = [c, seen, host](CallbackLog::Progress& p,
                                                         QBool* userBreak) {
      if (p.text.rfind(c.step, 0) != 0) return;
      if (c.document >= 0 && !p.text.ends_with("(" + std::to_string(c.document) + ")")) return;
      if (++*seen != c.occurrence) return;
      if (c.by == BreakBy::Flag) {
        *userBreak = 1;
        return;
      }
      // The host thread asks for the break (its WaitForEnd turns the loop meanwhile).
      void* session = p.session;
      host->post([session] { SignSendBreak(session); });
      EventuallyTrue([session] { return InBreakList(session); }, 5s);
    };
  }
};

TEST_F(SubmissionBreaks, ABreakAtEachStepKeepsTheNumbersGatheredSoFar) {
  const BreakCase cases[] = {
      {"Obliczanie skrótu", 0, 1, BreakBy::Flag, "ok", {}, 0, 0, 0},
      {"Kompresowanie danych", 1, 1, BreakBy::HostSignSendBreak, "ok", {0}, 1, 1, 0},
      {"Podpisywanie", 1, 1, BreakBy::Flag, "ok", {0}, 1, 1, 0},
      {"Wysyłanie nagłówka", 1, 1, BreakBy::HostSignSendBreak, "ok", {0}, 1, 1, 0},
      // Right after "Wysyłanie pliku" of the second document: its number is not kept.
      {"Wysyłanie pliku", 1, 1, BreakBy::Flag, "ok", {0}, 2, 1, 0},
      // During its upload: the number is kept, the upload is not finished.
      {"Wysyłanie pliku", 1, 2, BreakBy::HostSignSendBreak, "ok", {0, 1}, 2, 1, 0},
      {"Finalizacja", 1, 1, BreakBy::Flag, "ok", {0, 1}, 2, 1, 0},
      // After the last document: no status is asked.
      {"Czytanie statusu wysłanych danych",
       -1,
       1,
       BreakBy::HostSignSendBreak,
       "ok",
       {0, 1},
       2,
       2,
       0},
      // While the worker waits for the first status answer: the second is not asked.
      {"Czytanie statusu wysłanych danych", -1, 2, BreakBy::Flag, "status-slow", {0, 1}, 2, 2, 1},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.step + " of document " + std::to_string(c.document) + ", call " +
                 std::to_string(c.occurrence) +
                 (c.by == BreakBy::Flag ? ", flag" : ", SignSendBreak"));
    NextCase(c.scenario);
    UseCredential(Credential::CertBytes);
    Queue(InMemory("a.xml", JpkDocument("A")));
    Queue(InMemory("b.xml", JpkDocument("B")));
    BreakAt(c);
    void* session = Submit(/*testMode=*/true, Credential::CertBytes);
    ASSERT_NE(session, nullptr);
    const std::vector<std::string> numbers = WaitNumbers(session);

    EXPECT_EQ(LastError(), std::make_pair(-101, std::string(kBreakText)));
    ASSERT_EQ(numbers.size(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) {
      auto verdict = emulator().verdict(numbers[i]);
      ASSERT_TRUE(verdict.has_value());
      EXPECT_EQ(verdict->documentFileName, c.kept[i] == 0 ? "a.xml" : "b.xml");
    }
    EXPECT_EQ(Requests("POST", "/InitUploadSigned").size(), c.headers);
    EXPECT_EQ(Requests("POST", "/FinishUpload").size(), c.finishes);
    // The question already under way may or may not have reached the gateway.
    EXPECT_LE(Requests("GET", "/Status/").size(), c.maxStatusQuestions);

    // One finish callback per kept number (or one without a number), each with the break.
    const auto finishes = CallbackLog::Instance().Finishes();
    ASSERT_EQ(finishes.size(), std::max<size_t>(1, numbers.size()));
    for (size_t i = 0; i < finishes.size(); ++i) {
      EXPECT_EQ(finishes[i].referenceNumber, numbers.empty() ? "" : "test:" + numbers[i]);
      EXPECT_EQ(finishes[i].status, 0);
      EXPECT_EQ(finishes[i].statusText, "");
      EXPECT_EQ(finishes[i].upo, "");
      EXPECT_TRUE(finishes[i].userBreak);
      EXPECT_EQ(finishes[i].err, -101);
      EXPECT_EQ(finishes[i].errMsg, kBreakText);
    }
  }
}

}  // namespace
}  // namespace qerlin::test
