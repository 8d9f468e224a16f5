// The XML layer's start and stop with its use count and keep flag, what the set-up builds, and
// the shared error list.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/registry.h"
#include "settings/internet_settings.h"
#include "support/test_support.h"
#include "xml/schema_cache.h"
#include "xml/xml_layer.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

using XmlLayer = XmlLayerTest;

// Example: for "C+ K+ C- K-", the count goes to 1 (up), then the flag is set (up), then the count
// drops to 0 but the flag holds the layer (up), then the flag is cleared (down).
TEST_F(XmlLayer, StartsAndStopsByCountedUsersAndTheOneKeepFlag) {
  // Steps: C+ counted start, C- counted stop, K+ keep start, K- keep stop; after each step the
  // layer is up (1) or down (0).
  struct Case {
    const char* name;
    const char* steps;
    const char* upAfter;
  } cases[] = {
      {"counted, keep, counted stop: the keep user is left", "C+ K+ C- K-", "1 1 1 0"},
      {"two keep starts, one keep stop: one flag, no count", "K+ K+ K-", "1 1 0"},
      {"two counted users", "C+ C+ C- C-", "1 1 1 0"},
      {"keep stop on a layer that is down", "K- C+ C-", "0 1 0"},
      {"keep user first, counted user outlives it", "K+ C+ K- C-", "1 1 1 0"},
  };
  for (const Case& c : cases) {
    std::istringstream steps(c.steps);
    std::istringstream expected(c.upAfter);
    std::string step;
    int index = 0;
    // Steps and expected states are read in step, one token from each stream per turn.
    while (steps >> step) {
      if (step == "C+") StartXmlLib(false);
      if (step == "C-") StopXmlLib(false);
      if (step == "K+") StartXmlLib(true);
      if (step == "K-") StopXmlLib(true);
      int up = 0;
      expected >> up;
      EXPECT_EQ(XmlLayerUp(), up == 1) << c.name << ", step " << index << " (" << step << ")";
      ++index;
    }
    // StopEveryUser clears the count and the flag, so no case starts with the previous case's
    // users.
    StopEveryUser();
  }
}

// Once the layer is up, a keep start builds nothing new: the client, the settings and the error
// list are the same objects, and the use count stays 1.
TEST_F(XmlLayer, AKeepStartOnARunningLayerSetsOnlyTheFlag) {
  StartXmlLib(false);
  AddXmlError("line<br>");
  const auto client = XmlHTTP();
  const auto settings = XmlInternetSettings();
  ASSERT_TRUE(client);
  StartXmlLib(true);
  EXPECT_TRUE(XmlLibKeep());
  EXPECT_EQ(XmlLibUseCount(), 1);
  EXPECT_EQ(XmlHTTP(), client);
  EXPECT_EQ(XmlInternetSettings(), settings);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{"line<br>"});
}

TEST_F(XmlLayer, SetUpReadsTheStoredSettingsOnceAndLeavesTheFoldersAlone) {
  settings::THaldenLIBInternetSettings stored;
  stored.FProxy.SetAsString("proxy.example:8080");
  stored.FUseUserProxy = true;
  // The settings are stored in serialized form under the registry key the set-up reads.
  registry_.writeString("Software\\Veskor\\Internet", "Settings", stored.GetasString());
  // The set-up is expected to reset a cancel flag left over from earlier.
  XmlCancelFlag() = true;

  StartXmlLib(true);
  EXPECT_FALSE(XmlCancelFlag());
  // The folders belong to the operations: a set-up points none of them anywhere.
  EXPECT_EQ(BufferDir(), "");
  EXPECT_EQ(XmlHTTP()->ProxyParams().ProxyServer, "proxy.example");
  EXPECT_EQ(XmlHTTP()->ProxyParams().ProxyPort, 8080);

  // Later changes reach the layer only when it is set up again.
  stored.FIgnoreProxy = true;
  registry_.writeString("Software\\Veskor\\Internet", "Settings", stored.GetasString());
  // Here the layer is already up through the keep start, so this counted start re-reads nothing
  // and the old proxy stays.
  StartXmlLib(false);
  EXPECT_EQ(XmlHTTP()->ProxyParams().ProxyServer, "proxy.example");
  StopEveryUser();
  // The folder is given without a trailing slash, but BufferDir returns it with one.
  SetBufferDir("/elsewhere");
  XmlCancelFlag() = true;
  // Neither the tear-down nor the next set-up changes the thread's folders; the flag stays too.
  EXPECT_EQ(BufferDir(), "/elsewhere/");
  StartXmlLib(false);
  // After the new set-up, the stored FIgnoreProxy is applied and the proxy server comes back
  // empty.
  EXPECT_EQ(XmlHTTP()->ProxyParams().ProxyServer, "");
  EXPECT_EQ(BufferDir(), "/elsewhere/");
}

// A registry file that cannot be read, or does not parse, hides the settings the user chose: the
// layer stays down and says why (naming the file) rather than downloading around a proxy.
TEST_F(XmlLayer, ARegistryFileThatTellsNoSettingsKeepsTheLayerDownAndSaysWhy) {
  // Each damage breaks the registry file in its own way; every one must make StartXmlLib throw.
  for (const RegistryDamage& damage : RegistryDamages()) {
    SCOPED_TRACE(damage.name);
    damage.make(registry_.path());
    try {
      StartXmlLib(false);
      ADD_FAILURE() << "the layer started";
    } catch (const std::exception& error) {
      // The message names the file after an opening low quote, followed by the text that describes
      // the damage.
      EXPECT_NE(std::string(error.what()).find("„" + registry_.path() + damage.says),
                std::string::npos)
          << error.what();
    }
    // A failed start leaves no user behind: the layer is down and the count is 0.
    EXPECT_FALSE(XmlLayerUp());
    EXPECT_EQ(XmlLibUseCount(), 0);
    std::filesystem::remove_all(registry_.path());
  }
}

TEST_F(XmlLayer, TheListExistsOnlyWhileTheLayerIsUp) {
  // Errors added while the layer is down are dropped.
  AddXmlError("lost<br>");
  EXPECT_EQ(TakeXmlErrors(), "");
  EXPECT_EQ(XmlErrorCount(), 0);

  StartXmlLib(false);
  AddXmlError("b<br>");
  // InsertXmlError puts its line first, and AddXmlErrorOnce skips a line already present, so three
  // lines remain. Taking them joins each line with CRLF and empties the list.
  InsertXmlError("a<br>");
  AddXmlErrorOnce("b<br>");
  AddXmlErrorOnce("c<br>");
  EXPECT_EQ(XmlErrorCount(), 3);
  EXPECT_EQ(TakeXmlErrors(), "a<br>\r\nb<br>\r\nc<br>\r\n");
  EXPECT_EQ(TakeXmlErrors(), "");
  AddXmlError("d<br>");
  StopXmlLib(false);
  StartXmlLib(false);
  EXPECT_EQ(XmlErrorCount(), 0) << "a new set-up starts with an empty list";
}

TEST_F(XmlLayer, WithoutAConnectionTheLineIsAddedOnce) {
  StartXmlLib(false);
  // The fixture's fake connection state is switched off, so downloads fail without reaching the
  // network.
  facts_->connected = false;
  const std::string target = bufferDir() + "a.xsd";
  for (const char* address :
       {"http://127.0.0.1:9/a.xsd", "http://127.0.0.1:9/b.xsd", "http://127.0.0.1:9/c.xsd"}) {
    EXPECT_FALSE(DownloadFile(address, target));
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  // The general line comes once, followed by one line per address that could not be fetched.
  const std::vector<std::string> expected{
      "Brak aktywanego połączenia z internetem.<br>",
      "Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku "
      "http://127.0.0.1:9/a.xsd!<br>",
      "Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku "
      "http://127.0.0.1:9/b.xsd!<br>",
      "Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku "
      "http://127.0.0.1:9/c.xsd!<br>"};
  EXPECT_EQ(ErrorLines(), expected);
  facts_->connected = true;
  EXPECT_TRUE(CheckInternetConnection());
}

TEST_F(XmlLayer, ReplacedSettingsBringTheirOwnClient) {
  StartXmlLib(false);
  auto own = std::make_unique<settings::THaldenLIBInternetSettings>();
  own->FProxy.SetAsString("other:3128");
  own->FUseUserProxy = true;
  // Replacing the settings builds a new client from them; passing nullptr drops both the settings
  // and the client.
  ReplaceXmlInternetSettings(std::move(own));
  EXPECT_EQ(XmlHTTP()->ProxyParams().ProxyServer, "other");
  ReplaceXmlInternetSettings(nullptr);
  EXPECT_FALSE(XmlHTTP());
  EXPECT_FALSE(XmlInternetSettings());
}

TEST_F(XmlLayer, TheXsdFolderIsBesideTheLibraryThenInTheDataFolderUnlessATestMovesIt) {
  // The fixture points the Xsd folder at its temporary folder, with a trailing slash.
  EXPECT_EQ(XsdFolder(), xsd_.path().string() + "/");
  // std::nullopt drops the test override, so the real choice between the module's Xsd folder and
  // the installed one applies again.
  SetXsdFolderForTesting(std::nullopt);
  EXPECT_EQ(XsdFolder(), ChooseXsdFolder(platform::ModuleFolder() + "/Xsd/", InstalledXsdFolder()));
  EXPECT_EQ(InstalledXsdFolder().substr(0, 1), "/");
  EXPECT_TRUE(InstalledXsdFolder().ends_with("/share/qerlinui/Xsd/")) << InstalledXsdFolder();
}

TEST_F(XmlLayer, TheFolderBesideTheLibraryComesFirstThenTheInstalledOne) {
  const std::string beside = (xsd_.path() / "beside").string() + "/";
  const std::string installed = (xsd_.path() / "installed").string() + "/";
  struct Case {
    bool besideExists, installedExists;
    const std::string& expected;
  };
  // The folder beside the library wins whenever it exists. The installed folder is chosen only
  // when it exists and the other does not. If neither exists, the folder beside the library is
  // returned.
  const Case cases[] = {{true, true, beside},
                        {true, false, beside},
                        {false, true, installed},
                        {false, false, beside}};
  for (const Case& c : cases) {
    // Both folders are removed first, so no case inherits a folder from the one before.
    std::filesystem::remove_all(beside);
    std::filesystem::remove_all(installed);
    if (c.besideExists) std::filesystem::create_directory(beside);
    if (c.installedExists) std::filesystem::create_directory(installed);
    EXPECT_EQ(ChooseXsdFolder(beside, installed), c.expected)
        << "beside " << c.besideExists << ", installed " << c.installedExists;
  }
}

TEST_F(XmlLayer, TheUnitsFinalisationEmptiesTheFolders) {
  StartXmlLib(true);
  SetReadOnlyDir(xsd_.path().string());
  // The finalisation takes down even a layer held by the keep flag, and it empties both folders.
  FinalizeXmlUnit();
  EXPECT_FALSE(XmlLayerUp());
  EXPECT_EQ(BufferDir(), "");
  EXPECT_EQ(ReadOnlyDir(), "");
}

}  // namespace
}  // namespace qerlin::xml::test
