// GetUPO and BreakGetUPO against a status query supplied by the test.
#include <gtest/gtest.h>

#include <thread>

#include "support/engine_fixture.h"
#include "support/test_timeouts.h"

namespace qerlin::test {
namespace {

using namespace std::chrono_literals;

// Fixture that replaces the engine's status query with a lambda, so GetUPO and BreakGetUPO run
// without a gateway while the query records in `asked` what it was given.
class StatusExportsTest : public EngineTest {
 protected:
  // The last question the query received: the environment flag and the number as the query saw it.
  struct Asked {
    bool testMode = false;
    std::string number;
  };
  Asked asked;
  // Guards `asked`, which the query writes from whatever thread runs it while the test body reads
  // it afterwards.
  std::mutex askedMutex;

  // Installs a query that answers at once: `http` becomes its return value, and status, text and
  // receipt go into the output record GetUPO reads; the arguments are captured by copy, so the
  // lambda outlives this call.
  void Answer(int32_t http, int32_t status, std::string text, std::string upo) {
    SetStatusQuery([=, this](bool testMode, TOutputRec& out, const std::string& number,
                             const std::atomic<bool>&) {
      {
        std::lock_guard guard(askedMutex);
        asked = {testMode, number};
      }
      out.FStatus = status;
      out.FStatusText = text;
      out.FUPO = upo;
      return http;
    });
  }
  // Installs a query that blocks until its cancel flag is set, for at most 30 seconds, and then
  // returns 0, so only a break can end the question promptly.
  void NeverAnswer() {
    SetStatusQuery([](bool, TOutputRec&, const std::string&, const std::atomic<bool>& cancel) {
      EventuallyTrue([&] { return cancel.load(); }, 30s);  // a gateway that never answers
      return 0;
    });
  }
};

TEST_F(StatusExportsTest, AnAnsweredQuestionReturnsStatusTextAndReceipt) {
  Answer(200, 200, "Przetwarzanie dokumentu zakończone poprawnie", "<Potwierdzenie/>");
  const char16_t* upo = nullptr;
  const char16_t* text = nullptr;
  int32_t status = -1;
  // Mode 0 with a plain number asks with test mode off and passes the number through unchanged.
  EXPECT_TRUE(GetUPO(0, u"REF-1", &upo, &status, &text));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(platform::Utf16ToUtf8(text), "Przetwarzanie dokumentu zakończone poprawnie");
  EXPECT_EQ(platform::Utf16ToUtf8(upo), "<Potwierdzenie/>");
  EXPECT_FALSE(asked.testMode);
  EXPECT_EQ(asked.number, "REF-1");
}

// A TEST: prefix on the number, or a nonzero first argument, turns test mode on; the prefix is
// removed before the query sees the number.
TEST_F(StatusExportsTest, ATestPrefixInAnyCaseSelectsTheTestEnvironment) {
  Answer(200, 120, "w toku", "");
  int32_t status = 0;
  EXPECT_TRUE(GetUPO(0, u"TEST:REF-2", nullptr, &status, nullptr));
  EXPECT_TRUE(asked.testMode);
  EXPECT_EQ(asked.number, "REF-2");
  EXPECT_TRUE(GetUPO(1, u"REF-3", nullptr, &status, nullptr));
  EXPECT_TRUE(asked.testMode);
  EXPECT_EQ(asked.number, "REF-3");
}

// A 400 reply is still an answer, so GetUPO returns true with the gateway's status; a negative
// return from the query makes it false, zeroes status and text, and sets no last error.
TEST_F(StatusExportsTest, ARefusalIsAnAnswerAndAFailureIsNot) {
  Answer(400, 404, "Nie znaleziono", "");
  int32_t status = 0;
  const char16_t* text = nullptr;
  EXPECT_TRUE(GetUPO(0, u"X", nullptr, &status, &text));
  EXPECT_EQ(status, 404);

  Answer(-20000, 77, "half", "u");
  EXPECT_FALSE(GetUPO(0, u"X", nullptr, &status, &text));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(platform::Utf16ToUtf8(text), "");
  const char16_t* err = nullptr;
  EXPECT_EQ(JPKGetLastError(&err), 0);  // a failed question sets no error
}

// A null number never reaches the query, since `asked.number` stays empty, yet status is still
// overwritten from 42 to 0.
TEST_F(StatusExportsTest, ANullNumberAsksNothingAndGivesStatusZero) {
  Answer(200, 200, "", "");
  int32_t status = 42;
  EXPECT_FALSE(GetUPO(1, nullptr, nullptr, &status, nullptr));
  EXPECT_EQ(status, 0);  // written, as every out-parameter is
  EXPECT_EQ(asked.number, "");
}

// With nothing running, breaking all (null) fails with -21 and breaking one number fails with -20;
// the message names the number without its test: prefix.
TEST_F(StatusExportsTest, BreakGetUpoWithNothingRunningReportsItsCodes) {
  const char16_t* err = nullptr;
  EXPECT_FALSE(BreakGetUPO(nullptr));
  EXPECT_EQ(JPKGetLastError(&err), -21);
  EXPECT_EQ(platform::Utf16ToUtf8(err), "Nie znaleziono uruchomionych GetUPO ");
  EXPECT_FALSE(BreakGetUPO(u"test:ABC"));
  EXPECT_EQ(JPKGetLastError(&err), -20);
  EXPECT_EQ(platform::Utf16ToUtf8(err), "Nie znaleziono uruchomionego GetUPO dla numeru ABC.");
}

// GetUPO waits on the host loop, so the posted BreakGetUPO runs during that wait; it matches the
// question for R-9 although its number carries a Test: prefix and the question was asked in mode
// 0. The broken question returns false, clears its outputs and leaves -20100 as the last error.
TEST_F(StatusExportsTest, AQuestionEndedByBreakGetUpoReturnsFalseWithItsError) {
  NeverAnswer();
  bool broke = false;
  // Runs on the host thread inside GetUPO's wait, as a window message would.
  platform::CurrentLoop()->post([&] { broke = BreakGetUPO(u"Test:R-9"); });
  const char16_t* upo = nullptr;
  const char16_t* text = nullptr;
  int32_t status = -1;
  EXPECT_FALSE(GetUPO(0, u"R-9", &upo, &status, &text));
  EXPECT_TRUE(broke);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(platform::Utf16ToUtf8(upo), "");
  const char16_t* err = nullptr;
  EXPECT_EQ(JPKGetLastError(&err), -20100);
  EXPECT_EQ(platform::Utf16ToUtf8(err), "Proces odczytu UPO został przerwany.");
}

// A null argument breaks every running question, and GetUPO accepts null for all three
// out-pointers.
TEST_F(StatusExportsTest, BreakGetUpoForAllEndsTheRunningQuestion) {
  NeverAnswer();
  bool broke = false;
  platform::CurrentLoop()->post([&] { broke = BreakGetUPO(nullptr); });
  EXPECT_FALSE(GetUPO(0, u"R-10", nullptr, nullptr, nullptr));
  EXPECT_TRUE(broke);
}

}  // namespace
}  // namespace qerlin::test
