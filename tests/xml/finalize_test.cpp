// FinalizeDLL releases the XML layer's keep user through the window-aware unit's finaliser.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/module_life.h"
#include "engine/window_aware.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

class FinalizeQerlinUITest : public XmlLayerTest {
 protected:
  void SetUp() override {
    XmlLayerTest::SetUp();
    RestartModuleForTesting();
    // FinalizeModule reaches the layer through this unit, so it is started fresh for each test.
    StartWindowAwareUnit();
  }
  void TearDown() override {
    RestartModuleForTesting();
    ReleaseWindows();
    XmlLayerTest::TearDown();
  }
};

TEST_F(FinalizeQerlinUITest, FinalizeDLLEndsTheKeepUseOfTheXmlLayer) {
  StartXmlLib(true);
  // Ends the keep use begun with true; with no other user, the layer goes down.
  FinalizeModule();
  EXPECT_FALSE(XmlLibKeep());
  EXPECT_FALSE(XmlLayerUp());
}

TEST_F(FinalizeQerlinUITest, ACountedUserKeepsTheLayerUpAfterFinalizeDLL) {
  StartXmlLib(false);
  StartXmlLib(true);
  // Finalising drops only the keep use. The counted use from StartXmlLib(false) holds the layer up
  // until StopXmlLib(false).
  FinalizeModule();
  EXPECT_TRUE(XmlLayerUp());
  StopXmlLib(false);
  EXPECT_FALSE(XmlLayerUp());
}

}  // namespace
}  // namespace qerlin::xml::test
