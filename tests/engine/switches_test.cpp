// Run with host switches on the command line (see CMakeLists.txt): later switches override
// earlier ones and the comparison ignores case.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

namespace qerlin::test {
namespace {

using SwitchesTest = EngineTest;

TEST_F(SwitchesTest, TheSessionTakesTheLastOfEachSwitch) {
  TMainObj* session = CreateMainObj();
  EXPECT_TRUE(session->Thread().FEnableValidateSignInTestMode);
  EXPECT_EQ(session->Thread().FSavetoFile, "");
  FreeSession(session);
}

}  // namespace
}  // namespace qerlin::test
