// One status question shared by its thread, its waiter and BreakGetUPO: an answer and an ending
// from outside exclude each other, whichever comes first.
#include <gtest/gtest.h>

#include <thread>

#include "engine/status_thread.h"

namespace qerlin::test {
namespace {

TOutputRec Question() {
  TOutputRec output;
  output.FReferenceNumbers = "R-1";
  return output;
}

TOutputRec Answer() {
  TOutputRec answer;
  answer.FReferenceNumbers = "R-1";
  answer.FStatus = 200;
  answer.FStatusText = "Przetworzono";
  answer.FUPO = "<UPO/>";
  return answer;
}

TEST(StatusQuestion, AnAnswerAndABreakExcludeEachOtherInEitherOrder) {
  {
    StatusQuestion answeredFirst(true, Question());
    answeredFirst.Publish(200, Answer());
    EXPECT_FALSE(answeredFirst.End(/*byBreak=*/true));  // too late: the answer stands
    EXPECT_TRUE(answeredFirst.Ended());
    EXPECT_FALSE(answeredFirst.IsBreak());
    EXPECT_EQ(answeredFirst.ExitCode(), 200);
    EXPECT_EQ(answeredFirst.Output().FUPO, "<UPO/>");
    EXPECT_FALSE(answeredFirst.cancel);
  }
  {
    StatusQuestion brokenFirst(true, Question());
    EXPECT_TRUE(brokenFirst.End(/*byBreak=*/true));
    brokenFirst.Publish(200, Answer());  // the late answer is dropped
    EXPECT_TRUE(brokenFirst.Ended());
    EXPECT_TRUE(brokenFirst.IsBreak());
    EXPECT_EQ(brokenFirst.ExitCode(), 0);
    EXPECT_EQ(brokenFirst.Output().FUPO, "");
    EXPECT_TRUE(brokenFirst.cancel);
  }
}

TEST(StatusQuestion, ABreakLandingAsTheAnswerArrivesNeverMixesThem) {
  for (int round = 0; round < 200; ++round) {
    StatusQuestion question(true, Question());
    bool ended = false;
    std::thread answering([&] { question.Publish(200, Answer()); });
    std::thread breaking([&] { ended = question.End(/*byBreak=*/true); });
    answering.join();
    breaking.join();
    // Either the break won (no answer, -20100 for GetUPO) or the answer did (no break).
    ASSERT_TRUE(question.Ended());
    EXPECT_EQ(question.IsBreak(), ended);
    if (ended) {
      EXPECT_EQ(question.ExitCode(), 0);
      EXPECT_EQ(question.Output().FUPO, "");
    } else {
      EXPECT_EQ(question.ExitCode(), 200);
      EXPECT_EQ(question.Output().FUPO, "<UPO/>");
    }
  }
}

}  // namespace
}  // namespace qerlin::test
