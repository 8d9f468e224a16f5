// The stored connection settings and their hand-over to the gateway clients' proxy records: what
// one run of the settings hook hands over for each kind of stored settings, system proxy and
// earlier host setting, and what confirming the dialog stores.
#include "settings/internet_settings_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "platform/files/registry.h"
#include "platform/text/string_codec.h"
#include "settings/internet_settings.h"
#include "settings/proxy_address.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"
#include "support/proxy_free_environment.h"
#include "support/test_support.h"

namespace qerlin::settings {
namespace {

namespace fs = std::filesystem;

using Record = test::ProxyRecord;
const Record kNone{};
Record Proxy(std::string host, int32_t port, std::string user = "", std::string password = "",
             std::string noProxy = "", std::string scheme = "") {
  return {true,
          std::move(host),
          port,
          std::move(user),
          std::move(password),
          std::move(noProxy),
          std::move(scheme),
          ""};
}
Record Refused(std::string why) {
  Record r;
  r.enabled = true;
  r.refusal = std::move(why);
  return r;
}

// The stored settings' text form.
std::string Stored(const std::string& proxy, bool useUserProxy, bool ignoreProxy = false,
                   const std::string& user = "jan", const std::string& password = "tajne") {
  THaldenLIBInternetSettings settings;
  settings.FProxy.SetAsString(proxy);
  settings.FUserName = user;
  settings.FPassword = password;
  settings.FUseUserProxy = useUserProxy;
  settings.FIgnoreProxy = ignoreProxy;
  return settings.GetasString();
}

enum class HostSetter { None, Http, Https };

class StoredSettings : public test::ProxyFreeEnvironment {
 protected:
  void SetUp() override {
    test::ProxyFreeEnvironment::SetUp();
    ResetProxyParams();
    FinalizeInternetSettings();
  }
  void TearDown() override {
    FinalizeInternetSettings();
    ResetProxyParams();
    test::ProxyFreeEnvironment::TearDown();
  }

  void Store(const std::string& text) { registry_.writeString(kInternetKey, kSettingsValue, text); }
  void SystemProxy(const std::string& enable, const std::string& server) {
    registry_.writeString(kSystemProxyKey, "ProxyEnable", enable);
    registry_.writeString(kSystemProxyKey, "ProxyServer", server);
  }
  static void HostSets(HostSetter setter) {
    if (setter == HostSetter::Http) SetProxyParams(false, "host", "hostpass", "hostproxy", 1);
    if (setter == HostSetter::Https) SetProxyParams(true, "host", "hostpass", "hostproxy", 2);
  }
  std::string Decoded() {
    return platform::DecodeStr(*registry_.readString(kInternetKey, kSettingsValue), false);
  }
};

TEST_F(StoredSettings, OneLoadHandsOverWhatTheStoredSettingsAndTheHostLeaveToIt) {
  const std::string own = Stored("proxy.lan:8080", true);
  const std::string system = Stored("proxy.lan:8080", false);
  struct Case {
    const char* title;
    std::function<void()> arrange;
    HostSetter host;
    Record http, https;
  } cases[] = {
      {"no stored value", [] {}, HostSetter::None, kNone, kNone},
      {"own proxy for both", [&] { Store(own); }, HostSetter::None,
       Proxy("proxy.lan", 8080, "jan", "tajne"), Proxy("proxy.lan", 8080, "jan", "tajne")},
      {"own proxy with an HTTPS pair of its own",
       [this] { Store(Stored("http=a:1;https=b:2", true)); }, HostSetter::None,
       Proxy("a", 1, "jan", "tajne"), Proxy("b", 2, "jan", "tajne")},
      {"own proxy whose port is no number", [this] { Store(Stored("http=a:x1;https=b", true)); },
       HostSetter::None, Refused(kBadProxyPortText), Refused(kBadProxyPortText)},
      {"own proxy without a port", [this] { Store(Stored("a", true)); }, HostSetter::None,
       Refused(kBadProxyPortText), Refused(kBadProxyPortText)},
      {"own proxy whose address has a path", [this] { Store(Stored("a/x:1", true)); },
       HostSetter::None, Refused(kBadProxyHostText), Refused(kBadProxyHostText)},
      {"own proxy stored without an HTTPS part serves HTTPS with its HTTP pair",
       [this] { Store(Stored("http=a:1;https=", true)); }, HostSetter::None,
       Proxy("a", 1, "jan", "tajne"), Proxy("a", 1, "jan", "tajne")},
      {"own proxy at an IPv6 address", [this] { Store(Stored("[::1]:19003", true)); },
       HostSetter::None, Proxy("[::1]", 19003, "jan", "tajne"),
       Proxy("[::1]", 19003, "jan", "tajne")},
      {"own proxy, the host set the HTTP proxy", [&] { Store(own); }, HostSetter::Http,
       Proxy("hostproxy", 1, "host", "hostpass"), kNone},
      {"own proxy, the host set only the HTTPS proxy", [&] { Store(own); }, HostSetter::Https,
       Proxy("proxy.lan", 8080, "jan", "tajne"), Proxy("proxy.lan", 8080, "jan", "tajne")},
      {"\"Bez proxy\"", [this] { Store(Stored("proxy.lan:8080", true, true)); }, HostSetter::None,
       kNone, kNone},
      {"system proxy, none in the environment", [&] { Store(system); }, HostSetter::None, kNone,
       kNone},
      {"system proxy switched off in the registry",
       [&] {
         Store(system);
         SystemProxy("0", "sys:3128");
       },
       HostSetter::None, kNone, kNone},
      {"system proxy: the own proxy's credentials stay away from another server",
       [&] {
         Store(system);
         SystemProxy("1", "http=sys:3128;https=proxy.lan:8080");
       },
       HostSetter::None, Proxy("sys", 3128), Proxy("proxy.lan", 8080, "jan", "tajne")},
      {"system proxy from the environment, with its no_proxy",
       [&] {
         Store(system);
         setenv("http_proxy", "http://env.lan:3128/", 1);
         setenv("no_proxy", "localhost,.lan", 1);
       },
       HostSetter::None, Proxy("env.lan", 3128, "", "", "localhost,.lan", "http"),
       Proxy("env.lan", 3128, "", "", "localhost,.lan", "http")},
      {"system proxy from the environment: its scheme and the credentials in its address",
       [&] {
         Store(system);
         setenv("https_proxy", "socks5h://ewa:p%40ss@env.lan:1080", 1);
       },
       HostSetter::None, Proxy("env.lan", 1080, "ewa", "p@ss", "", "socks5h"),
       Proxy("env.lan", 1080, "ewa", "p@ss", "", "socks5h")},
      {"system proxy from the environment in a scheme libcurl does not speak",
       [&] {
         Store(system);
         setenv("http_proxy", "http://env.lan:3128", 1);
         setenv("https_proxy", "ftp://env.lan:21", 1);
       },
       HostSetter::None, Proxy("env.lan", 3128, "", "", "", "http"),
       Refused("Nieobsługiwany rodzaj serwera proxy w zmiennej https_proxy (obsługiwane: http, "
               "https, socks4, socks4a, socks5, socks5h).")},
      {"system proxy, the host set the HTTPS proxy",
       [&] {
         Store(system);
         SystemProxy("1", "sys:3128");
       },
       HostSetter::Https, kNone, Proxy("hostproxy", 2, "host", "hostpass")},
      {"system proxy, the host set only the HTTP proxy",
       [&] {
         Store(system);
         SystemProxy("1", "sys:3128");
       },
       HostSetter::Http, Proxy("sys", 3128), Proxy("sys", 3128)},
      {"a value that does not decode", [this] { Store("bm90IHpsaWI="); }, HostSetter::None, kNone,
       kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    c.arrange();
    HostSets(c.host);
    LoadInternetSettings();
    EXPECT_EQ(test::ProxyRecordOf(false), c.http);
    EXPECT_EQ(test::ProxyRecordOf(true), c.https);
    EXPECT_TRUE(registry_.keyExists(kVeskorKey));
    TearDown();
  }
}

TEST_F(StoredSettings, ALaterChangeOfTheValueWaitsForTheDialogsConfirmation) {
  Store(Stored("first:1", true));
  LoadInternetSettings();
  Store(Stored("second:2", true));
  LoadInternetSettings();
  EXPECT_EQ(test::ProxyRecordOf(false), Proxy("first", 1, "jan", "tajne"));
  // The module's settings follow the registry; only the hand-over waits.
  EXPECT_EQ(LibInternetSettingsAsString(), Stored("second:2", true));

  StoreInternetSettings(Stored("third:3", true, false, "ewa", "inne"));
  EXPECT_EQ(test::ProxyRecordOf(false), Proxy("third", 3, "ewa", "inne"));
  EXPECT_EQ(test::ProxyRecordOf(true), Proxy("third", 3, "ewa", "inne"));
  EXPECT_EQ(Decoded(),
            "WSDLLocation=\r\nWSDLService=\r\nWSDLPort=\r\nProxy=third:3\r\nUserName=ewa\r\n"
            "Password=inne\r\nUseUserProxy=1\r\n");

  // Confirming "Bez proxy" stores it (the own proxy kept in the text) and takes back what was
  // handed over: requests go direct.
  StoreInternetSettings(Stored("third:3", true, true, "ewa", "inne"));
  EXPECT_EQ(test::ProxyRecordOf(false), kNone);
  EXPECT_EQ(test::ProxyRecordOf(true), kNone);
  EXPECT_NE(Decoded().find("UseUserProxy=1\r\nIgnoreProxy=1\r\n"), std::string::npos);
}

// No proxy is a choice of its own: "Bez proxy", or the system's proxy while the system names
// none. Confirmed in the dialog, it takes back what hand-overs set, so that the next request goes
// direct; a proxy the host set stays. The settings hook hands no proxy over for "Bez proxy",
// whatever the environment names.
TEST_F(StoredSettings, ConfirmingNoProxyTakesBackWhatWasHandedOverAndLeavesTheHostsProxy) {
  const std::string own = Stored("proxy.lan:8080", true);
  const std::string bezProxy = Stored("proxy.lan:8080", true, true);
  const std::string system = Stored("proxy.lan:8080", false);
  struct Case {
    const char* title;
    std::function<void()> arrange;
    std::string confirmed;
    Record http, https;
  } cases[] = {
      {"the stored own proxy handed over by a request's load",
       [&] {
         Store(own);
         LoadInternetSettings();
       },
       bezProxy, kNone, kNone},
      {"the own proxy confirmed in the dialog over the host's",
       [&] {
         HostSets(HostSetter::Http);
         StoreInternetSettings(own);
       },
       bezProxy, kNone, kNone},
      {"the host's HTTP proxy, which kept the stored own proxy back",
       [&] {
         HostSets(HostSetter::Http);
         Store(own);
         LoadInternetSettings();
       },
       bezProxy, Proxy("hostproxy", 1, "host", "hostpass"), kNone},
      {"the system's proxy chosen while the system names none",
       [&] {
         Store(own);
         LoadInternetSettings();
       },
       system, kNone, kNone},
      {"\"Bez proxy\" while the environment names a proxy",
       [&] {
         setenv("http_proxy", "http://env.lan:3128", 1);
         Store(bezProxy);
         LoadInternetSettings();
         // The load before the dialog showed handed nothing over.
         EXPECT_EQ(test::ProxyRecordOf(false), kNone);
         EXPECT_EQ(test::ProxyRecordOf(true), kNone);
       },
       bezProxy, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    c.arrange();
    StoreInternetSettings(c.confirmed);
    EXPECT_EQ(test::ProxyRecordOf(false), c.http);
    EXPECT_EQ(test::ProxyRecordOf(true), c.https);
    // The next request's load keeps it so.
    LoadInternetSettings();
    EXPECT_EQ(test::ProxyRecordOf(false), c.http);
    EXPECT_EQ(test::ProxyRecordOf(true), c.https);
    TearDown();
  }
}

TEST_F(StoredSettings, AMissingValueKeepsTheSettingsTheModuleHas) {
  Store(Stored("kept:1", true));
  LoadInternetSettings();
  fs::remove(registry_.path());
  LoadInternetSettings();
  EXPECT_EQ(LibInternetSettingsAsString(), Stored("kept:1", true));
  EXPECT_TRUE(registry_.keyExists(kVeskorKey));
  EXPECT_FALSE(registry_.keyExists(kInternetKey));
}

// A file that does not parse, or whose value is no text, hides the user's choice: requests that
// would take the stored settings fail with a text that names the file and the way out, rather
// than going direct. The file stays as it is until the dialog is confirmed.
TEST_F(StoredSettings, ADamagedFileFailsTheHookUntilTheDialogIsConfirmed) {
  const std::string own = Stored("a:1", true);
  struct Case {
    const char* title;
    std::string damaged;  // the file's text
    bool setAside;        // confirming the dialog moves the file aside (it does not parse)
  } cases[] = {
      {"a stray line before the first group",
       "stray line\n[Software\\Veskor\\Internet]\nSettings=" + own + "\n", true},
      {"a line that is no INI",
       "[Software\\Veskor\\Internet]\nSettings=" + own + "\nthis line is no INI\n", true},
      {"a value that is no text", "[Software\\Veskor\\Internet]\nSettings=\xC5" + own + "\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    fs::create_directories(fs::path(registry_.path()).parent_path());
    test::WriteFile(registry_.path(), c.damaged);
    try {
      LoadInternetSettings();
      ADD_FAILURE() << "the hook read the damaged file";
    } catch (const std::runtime_error& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("„" + registry_.path() + "”"), std::string::npos) << text;
      EXPECT_NE(text.find(" jest uszkodzon"), std::string::npos) << text;
      EXPECT_NE(text.find(kOpenTheSettingsDialogText), std::string::npos) << text;
    }
    EXPECT_EQ(test::ProxyRecordOf(false), kNone);
    EXPECT_EQ(test::ProxyRecordOf(true), kNone);
    EXPECT_EQ(test::ReadFile(registry_.path()), c.damaged);

    // The dialog opens over it: nothing is handed over, the file stays.
    LoadInternetSettingsForDialog();
    EXPECT_EQ(test::ProxyRecordOf(true), kNone);
    EXPECT_EQ(test::ReadFile(registry_.path()), c.damaged);

    StoreInternetSettings(Stored("b:2", true));
    EXPECT_EQ(fs::exists(registry_.path() + ".damaged"), c.setAside);
    if (c.setAside) {
      EXPECT_EQ(test::ReadFile(registry_.path() + ".damaged"), c.damaged);
    }
    EXPECT_NE(Decoded().find("Proxy=b:2\r\n"), std::string::npos);
    EXPECT_EQ(test::ProxyRecordOf(true), Proxy("b", 2, "jan", "tajne"));
    LoadInternetSettings();
    fs::remove(registry_.path() + ".damaged");
    TearDown();
  }
}

// Once both records are in force, no stored settings can change them (only the dialog's
// confirmation does): a file damaged then fails nothing.
TEST_F(StoredSettings, ADamagedFileFailsNothingThatTheStoredSettingsCannotReach) {
  const std::string damaged = "stray line\n[Software\\Veskor\\Internet]\nSettings=x\n";
  struct Case {
    const char* title;
    std::function<void()> before;
    Record http, https;
  } cases[] = {
      {"handed over before the damage",
       [this] {
         Store(Stored("a:1", true));
         LoadInternetSettings();
       },
       Proxy("a", 1, "jan", "tajne"), Proxy("a", 1, "jan", "tajne")},
      {"both set by the host",
       [] {
         HostSets(HostSetter::Http);
         HostSets(HostSetter::Https);
       },
       Proxy("hostproxy", 1, "host", "hostpass"), Proxy("hostproxy", 2, "host", "hostpass")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    c.before();
    test::WriteFile(registry_.path(), damaged);
    EXPECT_NO_THROW(LoadInternetSettings());
    EXPECT_EQ(test::ProxyRecordOf(false), c.http);
    EXPECT_EQ(test::ProxyRecordOf(true), c.https);
    EXPECT_EQ(test::ReadFile(registry_.path()), damaged);
    TearDown();
  }
  // One record in force leaves the other to the stored settings: the hook fails.
  test::WriteFile(registry_.path(), damaged);
  HostSets(HostSetter::Http);
  EXPECT_THROW(LoadInternetSettings(), std::runtime_error);
  EXPECT_EQ(test::ProxyRecordOf(true), kNone);
}

TEST_F(StoredSettings, AStoreThatCannotWriteChangesNothing) {
  Store(Stored("a:1", true));
  LoadInternetSettings();
  fs::remove(registry_.path());
  fs::create_directory(registry_.path());  // a folder in the file's place
  EXPECT_THROW(StoreInternetSettings(Stored("b:2", true)), std::runtime_error);
  EXPECT_EQ(LibInternetSettingsAsString(), Stored("a:1", true));
  EXPECT_EQ(test::ProxyRecordOf(false), Proxy("a", 1, "jan", "tajne"));
  // The hook reports the file it cannot read to its caller while the stored settings could
  // still be handed over.
  ResetProxyParams();
  EXPECT_THROW(LoadInternetSettings(), std::runtime_error);
  fs::remove(registry_.path());
}

// The hook runs on the sessions' threads under the settings lock: a FIFO in the file's place is
// refused at once with its reason (a read that waited would hold every session and FinalizeDLL).
TEST_F(StoredSettings, AFifoInTheFilesPlaceIsRefusedWithItsReason) {
  fs::create_directories(fs::path(registry_.path()).parent_path());
  ASSERT_EQ(mkfifo(registry_.path().c_str(), 0600), 0);
  try {
    LoadInternetSettings();
    ADD_FAILURE() << "the FIFO was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Nie można odczytać pliku rejestru „" + registry_.path() +
                                         "”: to nie jest zwykły plik.");
  }
  EXPECT_EQ(test::ProxyRecordOf(true), kNone);
  EXPECT_THROW(StoreInternetSettings(Stored("a:1", true)), std::runtime_error);
  EXPECT_EQ(fs::status(registry_.path()).type(), fs::file_type::fifo);
  fs::remove(registry_.path());
}

TEST_F(StoredSettings, TheFinaliserRemovesTheHookAndTheSettings) {
  Store(Stored("a:1", true));
  SetLoadInternetSettingsProc(LoadInternetSettings);
  CallLoadInternetSettingsProc();
  EXPECT_EQ(LibInternetSettingsAsString(), Stored("a:1", true));
  FinalizeInternetSettings();
  EXPECT_EQ(LibInternetSettingsAsString(), "");
  ResetProxyParams();
  CallLoadInternetSettingsProc();
  EXPECT_EQ(test::ProxyRecordOf(false), kNone);
}

}  // namespace
}  // namespace qerlin::settings
