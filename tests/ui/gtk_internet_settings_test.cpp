// The proxy-settings dialog under a display: which controls each of the three choices and "Tak
// samo jak dla http" enable and what they show, and what the export stores and hands over when
// the user confirms or cancels (clicks are scheduled into the loop that the modal dialog turns).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "QerlinUI.h"
#include "gtk_test_support.h"
#include "platform/files/registry.h"
#include "platform/loop/message_box.h"
#include "platform/text/string_codec.h"
#include "settings/internet_settings.h"
#include "settings/internet_settings_registry.h"
#include "settings/proxy_params.h"
#include "support/proxy_free_environment.h"
#include "support/test_support.h"
#include "ui/gtk/gtk_internet_settings_view.h"
#include "ui/internet_settings_form.h"
#include "ui/windows.h"

namespace qerlin::test {
namespace {

using settings::THaldenLIBInternetSettings;
using ui::SettingsControl;
using ui::SettingsEdit;
using ui::SettingsRadio;
using ui::gtk::GtkInternetSettingsView;

// The fourteen controls whose enabled state ShownBy records; the expected sets below are subsets
// of this list.
constexpr SettingsControl kAllControls[] = {
    SettingsControl::LEAdresHTTP, SettingsControl::LEPortHTTP,      SettingsControl::LEAdresHTTPS,
    SettingsControl::LEPortHTTPS, SettingsControl::cb_SameSettings, SettingsControl::LEUser,
    SettingsControl::LEPass,      SettingsControl::Label1,          SettingsControl::Label2,
    SettingsControl::lAdresHTTPs, SettingsControl::lPortHTTPs,      SettingsControl::Label3,
    SettingsControl::Label4,      SettingsControl::GBDodatkowe};
// The order of these six edits fixes the order of Shown::texts and of every expected text vector:
// HTTP address, HTTP port, HTTPS address, HTTPS port, user, password.
constexpr SettingsEdit kAllEdits[] = {SettingsEdit::LEAdresHTTP,  SettingsEdit::LEPortHTTP,
                                      SettingsEdit::LEAdresHTTPS, SettingsEdit::LEPortHTTPS,
                                      SettingsEdit::LEUser,       SettingsEdit::LEPass};
// ShownBy requires exactly one of these three radio buttons to be checked.
constexpr SettingsRadio kAllRadios[] = {SettingsRadio::RBNoProxy, SettingsRadio::RBProxySystem,
                                        SettingsRadio::RBSetProxyApp};

// Expected for "Bez proxy" and for the system proxy: none of the fourteen controls is enabled, so
// the shown values can only be read.
const std::set<SettingsControl> kNothingEnabled;
// Expected for an own proxy with "Tak samo jak dla http" unticked: all fourteen controls are
// enabled.
const std::set<SettingsControl> kOwnSplitEnabled(std::begin(kAllControls), std::end(kAllControls));
// Expected for an own proxy with the box ticked: the two HTTPS edits and their two labels are
// removed, leaving ten. The lambda copies kOwnSplitEnabled, which is defined earlier in this file
// and so is already built when this runs.
const std::set<SettingsControl> kOwnSameEnabled = [] {
  std::set<SettingsControl> enabled = kOwnSplitEnabled;
  for (SettingsControl https : {SettingsControl::LEAdresHTTPS, SettingsControl::LEPortHTTPS,
                                SettingsControl::lAdresHTTPs, SettingsControl::lPortHTTPs})
    enabled.erase(https);
  return enabled;
}();

// The proxy text goes through SetAsString, so a per-protocol form such as "http=a:1;https=b:2" is
// parsed as well. The cases read the flags this way: useUserProxy true shows the own proxy, false
// the system one, and ignoreProxy true shows "Bez proxy" whatever the other flag says.
THaldenLIBInternetSettings Settings(const std::string& proxy, bool useUserProxy,
                                    bool ignoreProxy = false) {
  THaldenLIBInternetSettings settings;
  settings.FProxy.SetAsString(proxy);
  settings.FUserName = "jan";
  settings.FPassword = "tajne";
  settings.FUseUserProxy = useUserProxy;
  settings.FIgnoreProxy = ignoreProxy;
  return settings;
}

// What the dialog shows.
struct Shown {
  // The checked radio button; it stays RBNoProxy only if none is checked, which ShownBy also
  // reports as a failure.
  SettingsRadio radio;
  // The members of kAllControls that are enabled.
  std::set<SettingsControl> enabled;
  std::vector<std::string> texts;  // in the order of kAllEdits
  // Whether "Tak samo jak dla http" is ticked.
  bool same;
};

// Reads everything from the view rather than from the form's settings, so the tests check what the
// user would see. When several radios are checked, the last one in kAllRadios wins, and the count
// check flags the case.
Shown ShownBy(GtkInternetSettingsView& view) {
  Shown shown{SettingsRadio::RBNoProxy, {}, {}, view.SameSettings()};
  int checked = 0;
  for (SettingsRadio radio : kAllRadios) {
    if (!view.RadioChecked(radio)) continue;
    shown.radio = radio;
    ++checked;
  }
  EXPECT_EQ(checked, 1) << "radio buttons checked";
  for (SettingsControl control : kAllControls)
    if (view.control(control).Enabled()) shown.enabled.insert(control);
  for (SettingsEdit edit : kAllEdits) shown.texts.push_back(view.Text(edit));
  return shown;
}

// Without proxy variables and without a registry file; proxy records and the module's settings
// as after a load of the library.
class ProxyDialog : public ProxyFreeEnvironment {
 protected:
  // If there is no display the fixture skips here, before it touches the environment;
  // ProxyDialogExport::SetUp checks IsSkipped for this reason.
  void SetUp() override {
    QERLIN_REQUIRE_DISPLAY();
    ProxyFreeEnvironment::SetUp();
    ResetProxyParams();
    settings::FinalizeInternetSettings();
  }
  // Removes the factory that ProxyDialogExport installs, then undoes SetUp in reverse order, so
  // later tests again see records and settings as after a load.
  void TearDown() override {
    ui::SetWindowFactory(nullptr);
    settings::FinalizeInternetSettings();
    ResetProxyParams();
    ProxyFreeEnvironment::TearDown();
    Settle();
  }

  // Writes the settings text to the place the dialog's load reads from, so the next dialog starts
  // from these settings.
  void Store(const THaldenLIBInternetSettings& settings) {
    registry_.writeString(settings::kInternetKey, settings::kSettingsValue, settings.GetasString());
  }
  // "(none)" means the value is absent, which is different from an empty stored text; the
  // refused-input and failed-store tests depend on this difference.
  std::string StoredText() {
    const auto value = registry_.readString(settings::kInternetKey, settings::kSettingsValue);
    return value ? platform::DecodeStr(*value, false) : "(none)";
  }
};

TEST_F(ProxyDialog, EachChoiceEnablesItsControlsAndShowsItsProxy) {
  using View = GtkInternetSettingsView;
  // Returns an action that clicks the given radio button after the form has loaded its settings.
  auto click = [](SettingsRadio radio) { return [radio](View& v) { v.radio(radio).Click(); }; };
  // A single click flips the box from whatever state the load chose, so the same action unticks
  // after "a:1" and ticks after a split HTTP/HTTPS pair.
  auto toggleSame = [](View& v) { v.sameSettings().Click(); };
  auto nothing = [](View&) {};
  // A per-protocol ProxyServer entry. The case expects s/1 in the HTTP fields, t/2 in the HTTPS
  // fields, and the box unticked.
  auto systemInRegistry = [this] {
    registry_.writeString(settings::kSystemProxyKey, "ProxyEnable", "1");
    registry_.writeString(settings::kSystemProxyKey, "ProxyServer", "http=s:1;https=t:2");
  };
  // An HTTP-only variable. The case expects sys.lan/3128 in the HTTP fields only, with the box
  // ticked.
  auto systemInEnvironment = [] { setenv("http_proxy", "http://sys.lan:3128", 1); };
  // What "a:1" with the box ticked shows: the HTTPS pair stays blank and the stored user and
  // password are filled in.
  const std::vector<std::string> own = {"a", "1", "", "", "jan", "tajne"};
  const std::vector<std::string> empty(6, "");
  // system runs before the form is built so that the load can see it; act runs after
  // SetInternetSettings. In the "same settings ticked" case the HTTPS texts b/2 stay in the fields
  // even though those fields become disabled.
  struct Case {
    const char* title;
    THaldenLIBInternetSettings settings;
    std::function<void()> system;
    std::function<void(View&)> act;
    Shown shown;
  } cases[] = {
      {"own proxy, same settings",
       Settings("a:1", true),
       [] {},
       nothing,
       {SettingsRadio::RBSetProxyApp, kOwnSameEnabled, own, true}},
      {"own proxy with an HTTPS pair",
       Settings("http=a:1;https=b:2", true),
       [] {},
       nothing,
       {SettingsRadio::RBSetProxyApp,
        kOwnSplitEnabled,
        {"a", "1", "b", "2", "jan", "tajne"},
        false}},
      {"own proxy, same settings unticked",
       Settings("a:1", true),
       [] {},
       toggleSame,
       {SettingsRadio::RBSetProxyApp, kOwnSplitEnabled, own, false}},
      {"own proxy, same settings ticked",
       Settings("http=a:1;https=b:2", true),
       [] {},
       toggleSame,
       {SettingsRadio::RBSetProxyApp, kOwnSameEnabled, {"a", "1", "b", "2", "jan", "tajne"}, true}},
      {"own proxy, then \"Bez proxy\"",
       Settings("a:1", true),
       [] {},
       click(SettingsRadio::RBNoProxy),
       {SettingsRadio::RBNoProxy, kNothingEnabled, empty, true}},
      {"own proxy, then the system's",
       Settings("a:1", true),
       systemInEnvironment,
       click(SettingsRadio::RBProxySystem),
       {SettingsRadio::RBProxySystem, kNothingEnabled, {"sys.lan", "3128", "", "", "", ""}, true}},
      {"system proxy from the registry",
       Settings("a:1", false),
       systemInRegistry,
       nothing,
       {SettingsRadio::RBProxySystem, kNothingEnabled, {"s", "1", "t", "2", "", ""}, false}},
      {"system proxy, then the own one",
       Settings("a:1", false),
       systemInRegistry,
       click(SettingsRadio::RBSetProxyApp),
       {SettingsRadio::RBSetProxyApp, kOwnSameEnabled, own, true}},
      {"\"Bez proxy\"",
       Settings("a:1", true, true),
       [] {},
       nothing,
       {SettingsRadio::RBNoProxy, kNothingEnabled, empty, true}},
      {"\"Bez proxy\", then the own proxy",
       Settings("a:1", true, true),
       [] {},
       click(SettingsRadio::RBSetProxyApp),
       {SettingsRadio::RBSetProxyApp, kOwnSameEnabled, own, true}},
      {"nothing stored, no system proxy",
       THaldenLIBInternetSettings(),
       [] {},
       nothing,
       {SettingsRadio::RBProxySystem, kNothingEnabled, empty, false}},
  };
  // Each case calls ProxyFreeEnvironment::SetUp again, dropping the proxy variables and registry
  // entries that the previous case's system step wrote.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ProxyFreeEnvironment::SetUp();
    c.system();
    // The form takes ownership of the view; the reference stays valid only as long as the form,
    // which lives for one iteration.
    auto owned = std::make_unique<View>();
    View& view = *owned;
    ui::THaldenLIBInternetSettingsForm form(std::move(owned));
    // Loads the case's settings into the controls. The form is never shown modally here, so act
    // drives the controls directly.
    form.SetInternetSettings(&c.settings);
    c.act(view);
    const Shown shown = ShownBy(view);
    EXPECT_EQ(shown.radio, c.shown.radio);
    EXPECT_EQ(shown.enabled, c.shown.enabled);
    EXPECT_EQ(shown.texts, c.shown.texts);
    EXPECT_EQ(shown.same, c.shown.same);
    // The password never shows.
    GtkEntry* password = GTK_ENTRY(view.edit(SettingsEdit::LEPass).widget());
    // The password entry hides its text and masks each character with '*'.
    EXPECT_FALSE(gtk_entry_get_visibility(password));
    EXPECT_EQ(gtk_entry_get_invisible_char(password), gunichar{'*'});
  }
}

// Loading "a:1" ticks the box, so the click below unticks it and enables the HTTPS fields. The
// HTTP values and credentials typed before the click must survive it.
TEST_F(ProxyDialog, TickingSameSettingsKeepsWhatWasTyped) {
  auto owned = std::make_unique<GtkInternetSettingsView>();
  GtkInternetSettingsView& view = *owned;
  ui::THaldenLIBInternetSettingsForm form(std::move(owned));
  const THaldenLIBInternetSettings stored = Settings("a:1", true);
  form.SetInternetSettings(&stored);
  view.SetText(SettingsEdit::LEAdresHTTP, "typed.lan");
  view.SetText(SettingsEdit::LEPortHTTP, "3128");
  view.SetText(SettingsEdit::LEUser, "ewa");
  view.SetText(SettingsEdit::LEPass, "inne");
  view.sameSettings().Click();
  view.SetText(SettingsEdit::LEAdresHTTPS, "secure.lan");
  view.SetText(SettingsEdit::LEPortHTTPS, "3129");
  EXPECT_EQ(ShownBy(view).texts,
            (std::vector<std::string>{"typed.lan", "3128", "secure.lan", "3129", "ewa", "inne"}));
  // OK is clicked on a form that is not running modally; the result is then read back with
  // InternetSettings.
  view.ok().Click();
  // With an HTTPS pair that differs from the HTTP pair, the proxy is written in the per-protocol
  // form.
  EXPECT_EQ(form.InternetSettings().FProxy.AsString(), "http=typed.lan:3128;https=secure.lan:3129");
  EXPECT_EQ(form.InternetSettings().FUserName, "ewa");
  EXPECT_EQ(form.InternetSettings().FPassword, "inne");
}

// A window factory whose proxy-settings dialog the test can reach while it runs modally.
class DialogWindows final : public ui::WindowFactory {
 public:
  // Each call builds a new HeadlessWindowFactory, so only the proxy dialog gets GTK controls.
  std::unique_ptr<ui::CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    return ui::HeadlessWindowFactory().MakeCertificateChoiceWindow();
  }
  std::unique_ptr<ui::ProgressWindow> MakeProgressWindow() override {
    return ui::HeadlessWindowFactory().MakeProgressWindow();
  }
  // Records a non-owning pointer to the view it hands out, so that RunDialog's action can reach
  // the dialog while InternetSettingsForm is blocked on it.
  std::unique_ptr<ui::InternetSettingsView> MakeInternetSettingsView() override {
    auto view = std::make_unique<GtkInternetSettingsView>();
    shown = view.get();
    return view;
  }
  // Not owning; it is valid while the form made from this view is alive, and RunDialog clears it
  // before each run.
  GtkInternetSettingsView* shown = nullptr;
};

// Opens the dialog through the exported InternetSettingsForm, with the window factory replaced by
// windows_.
class ProxyDialogExport : public ProxyDialog {
 protected:
  void SetUp() override {
    ProxyDialog::SetUp();
    // A fixture skipped for lack of a display installs no factory.
    if (IsSkipped()) return;
    ui::SetWindowFactory(windows_);
  }
  // InternetSettingsForm with `act` run on the shown dialog.
  void RunDialog(std::function<void(GtkInternetSettingsView&)> act, uintptr_t parent = 0) {
    windows_->shown = nullptr;
    Later([this, act] {
      ASSERT_NE(windows_->shown, nullptr);
      act(*windows_->shown);
    });
    // A case that fails before it closes the dialog must not leave it waiting for ever.
    expired_ = false;
    // The limit is ten seconds, scaled by Scaled. When the watchdog fires it marks the run expired
    // and hides the form so InternetSettingsForm can return.
    const guint watchdog = g_timeout_add(
        static_cast<guint>(Scaled(std::chrono::seconds(10)).count()),
        [](gpointer self) -> gboolean {
          auto* test = static_cast<ProxyDialogExport*>(self);
          test->expired_ = true;
          if (test->windows_->shown) test->windows_->shown->form().Hide();
          // The watchdog fires once; its source is gone after this.
          return G_SOURCE_REMOVE;
        },
        this);
    // parent is the handle of the owning window, or 0; the frame test checks that the dialog's
    // owner equals the handle passed.
    InternetSettingsForm(parent);
    // Removes the watchdog only if it has not fired: a fired watchdog has already removed its own
    // source, and GLib complains about removing a source that no longer exists.
    if (!expired_) g_source_remove(watchdog);
    EXPECT_FALSE(expired_) << "the dialog was still open at the watchdog's limit";
    const char16_t* text = nullptr;
    // Every run must leave the export's last error at 0, including runs that cancel or refuse
    // input.
    EXPECT_EQ(JPKGetLastError(&text), 0);
  }

  // Set only by the watchdog and reset at the start of each RunDialog.
  bool expired_ = false;

  std::shared_ptr<DialogWindows> windows_ = std::make_shared<DialogWindows>();
};

using Record = ProxyRecord;

// Before the dialog runs, the host sets its own HTTP proxy record. After "Zapamiętaj", both
// records must hold the dialog's values, not the host's.
TEST_F(ProxyDialogExport, ZapamietajStoresTheSettingsAndHandsThemOverAlthoughTheHostSetOne) {
  struct Case {
    const char* title;
    // Loading "a:1" ticks the box, so when this is true the action clicks once to untick it and
    // fills the HTTPS pair.
    bool ownHttps;  // "Tak samo jak dla http" unticked
    std::string proxyLine;
    Record https;
  } cases[] = {
      {"an HTTPS proxy of its own",
       true,
       "Proxy=http=proxy.lan:8080;https=secure.lan:8443",
       {true, "secure.lan", 8443, "ewa", "inne", "", "", ""}},
      {"the same proxy for HTTPS",
       false,
       "Proxy=proxy.lan:8080",
       {true, "proxy.lan", 8080, "ewa", "inne", "", "", ""}},
  };
  // Each case starts from a clean environment and cleared records, with "a:1" stored for the load.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ProxyFreeEnvironment::SetUp();
    ResetProxyParams();
    Store(Settings("a:1", true));
    SetProxyParamsHTTP(u"host", u"hostpass", u"hostproxy", 1);  // the load hands nothing over
    RunDialog([&](GtkInternetSettingsView& view) {
      view.SetText(SettingsEdit::LEAdresHTTP, "proxy.lan");
      view.SetText(SettingsEdit::LEPortHTTP, "8080");
      if (c.ownHttps) {
        view.sameSettings().Click();
        view.SetText(SettingsEdit::LEAdresHTTPS, "secure.lan");
        view.SetText(SettingsEdit::LEPortHTTPS, "8443");
      }
      view.SetText(SettingsEdit::LEUser, "ewa");
      view.SetText(SettingsEdit::LEPass, "inne");
      view.ok().Click();
    });
    // The stored text is CRLF-separated key=value lines with the three WSDL keys empty.
    // IgnoreProxy is written only when it is set, as the "Bez proxy" test shows.
    EXPECT_EQ(StoredText(), "WSDLLocation=\r\nWSDLService=\r\nWSDLPort=\r\n" + c.proxyLine +
                                "\r\nUserName=ewa\r\nPassword=inne\r\nUseUserProxy=1\r\n");
    EXPECT_EQ(ProxyRecordOf(false), (Record{true, "proxy.lan", 8080, "ewa", "inne", "", "", ""}));
    // With the box ticked, the HTTPS record repeats the HTTP proxy and its credentials.
    EXPECT_EQ(ProxyRecordOf(true), c.https);
  }
}

// "Bez proxy" keeps Proxy=a:1 and the credentials in the file and adds IgnoreProxy=1, while both
// proxy records are emptied.
TEST_F(ProxyDialogExport, BezProxyKeepsTheEarlierProxyStoredButNoLongerInForce) {
  Store(Settings("a:1", true));
  RunDialog([](GtkInternetSettingsView& view) {
    // Handed over by the load before the dialog showed.
    EXPECT_EQ(ProxyRecordOf(false), (Record{true, "a", 1, "jan", "tajne", "", "", ""}));
    view.radio(SettingsRadio::RBNoProxy).Click();
    view.ok().Click();
  });
  EXPECT_EQ(StoredText(),
            "WSDLLocation=\r\nWSDLService=\r\nWSDLPort=\r\nProxy=a:1\r\nUserName=jan\r\n"
            "Password=tajne\r\nUseUserProxy=1\r\nIgnoreProxy=1\r\n");
  // "Bez proxy" is handed over too: the requests go direct.
  EXPECT_EQ(ProxyRecordOf(false), Record{});
  EXPECT_EQ(ProxyRecordOf(true), Record{});
}

// The action changes the choice and a field before cancelling. Neither way of cancelling may write
// the file, change the records, or change the module's settings.
TEST_F(ProxyDialogExport, CancellingLeavesTheFileAndTheProxyRecordsAsTheLoadLeftThem) {
  struct Case {
    const char* how;
    std::function<void(GtkInternetSettingsView&)> cancel;
  } cases[] = {
      {"Anuluj", [](GtkInternetSettingsView& v) { v.cancel().Click(); }},
      {"the close box",
       [](GtkInternetSettingsView& v) { gtk_window_close(GTK_WINDOW(v.form().widget())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ProxyFreeEnvironment::SetUp();
    ResetProxyParams();
    Store(Settings("a:1", true));
    // The key is created before the file is read, so the byte comparison covers a file that holds
    // it as well.
    registry_.createKey(settings::kVeskorKey);
    const std::string before = ReadFile(registry_.path());
    RunDialog([&](GtkInternetSettingsView& view) {
      view.radio(SettingsRadio::RBSetProxyApp).Click();
      view.SetText(SettingsEdit::LEAdresHTTP, "changed.lan");
      view.radio(SettingsRadio::RBNoProxy).Click();
      c.cancel(view);
    });
    EXPECT_EQ(ReadFile(registry_.path()), before);
    EXPECT_EQ(ProxyRecordOf(false), (Record{true, "a", 1, "jan", "tajne", "", "", ""}));
    // The module's settings text still equals what was stored before the dialog opened.
    EXPECT_EQ(settings::LibInternetSettingsAsString(), Settings("a:1", true).GetasString());
  }
}

// A user who fills only the HTTP fields gets that proxy for HTTPS too: the box starts ticked.
TEST_F(ProxyDialogExport, OnlyTheHttpFieldsFilledServeHttpsToo) {
  bool startedTicked = false;
  RunDialog([&](GtkInternetSettingsView& view) {
    view.radio(SettingsRadio::RBSetProxyApp).Click();
    // Read right after the own-proxy choice, before anything is typed, on a store that holds
    // nothing.
    startedTicked = view.SameSettings();
    view.SetText(SettingsEdit::LEAdresHTTP, "proxy.lan");
    view.SetText(SettingsEdit::LEPortHTTP, "8080");
    view.ok().Click();
  });
  EXPECT_TRUE(startedTicked);
  // The HTTPS record gets the HTTP address with empty credentials, because no user or password was
  // typed.
  EXPECT_EQ(ProxyRecordOf(true), (Record{true, "proxy.lan", 8080, "", "", "", "", ""}));
}

// What names no usable proxy is refused with a message box, and the dialog stays open for the
// user to mend it; nothing is stored.
TEST_F(ProxyDialogExport, FieldsThatNameNoUsableProxyAreRefusedAndTheDialogStaysOpen) {
  // Expected for an address that is neither a host name nor an IP address, as with "cafe:babe" and
  // "a..b".
  constexpr char kNoAddress[] =
      "Pole „Adres http” nie zawiera poprawnego adresu serwera proxy: wpisz nazwę hosta albo "
      "adres IP.";
  // Expected when the address field carries a port, whether or not the port field is filled.
  constexpr char kPortInAddress[] =
      "Pole „Adres http” zawiera numer portu: wpisz w nim sam adres serwera proxy, a numer "
      "portu w polu „Port http”.";
  // message is the text of the one message box that each refused OK must raise.
  struct Case {
    const char* address;
    const char* port;
    // The case with CR LF in the password is refused: written into the CRLF-separated stored text,
    // the CR LF would start a line of its own.
    const char* password;
    const char* message;
    // The HTTPS pair of its own ("Tak samo jak dla http" unticked), when given.
    const char* httpsAddress = nullptr;
    const char* httpsPort = nullptr;
  } cases[] = {
      {"proxy.lan", "", "tajne", "Pole „Port http” musi zawierać liczbę od 1 do 65535."},
      {"proxy.lan", "0", "tajne", "Pole „Port http” musi zawierać liczbę od 1 do 65535."},
      {"proxy.lan", "-1", "tajne", "Pole „Port http” musi zawierać liczbę od 1 do 65535."},
      {"proxy.lan", "80a", "tajne", "Pole „Port http” musi zawierać liczbę od 1 do 65535."},
      {"proxy.lan", "65536", "tajne", "Pole „Port http” musi zawierać liczbę od 1 do 65535."},
      {"127.0.0.1/x", "3128", "tajne",
       "Pole „Adres http” nie zawiera poprawnego adresu serwera proxy: wpisz nazwę hosta albo "
       "adres IP."},
      {"", "3128", "tajne",
       "Pole „Adres http” nie zawiera poprawnego adresu serwera proxy: wpisz nazwę hosta albo "
       "adres IP."},
      {"proxy.lan", "3128", "p\r\nIgnoreProxy=1", "Pole „Hasło” zawiera znaki sterujące."},
      // Taken for IPv6 once (hex digits, dots and colons) and stored as "[10.0.0.1:3128]:3128".
      {"10.0.0.1:3128", "3128", "tajne", kPortInAddress},
      {"10.0.0.1:3128", "", "tajne", kPortInAddress},
      {"proxy.lan:8080", "8080", "tajne", kPortInAddress},
      {"[::1]:3128", "3128", "tajne", kPortInAddress},
      {"cafe:babe", "3128", "tajne", kNoAddress},
      {"a..b", "3128", "tajne", kNoAddress},
      {"proxy.lan", "3128", "tajne",
       "Pole „Adres https” zawiera numer portu: wpisz w nim sam adres serwera proxy, a numer "
       "portu w polu „Port https”.",
       "10.0.0.2:3129", "3129"},
      {"proxy.lan", "3128", "tajne",
       "Pole „Adres https” nie zawiera poprawnego adresu serwera proxy: wpisz nazwę hosta albo "
       "adres IP.",
       "a..b", "3129"},
  };
  // The test reads the message boxes back with TakeRecordedMessageBoxes instead of showing them.
  platform::SetMessageBoxService(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + std::string(" ") + c.port);
    // Drops any boxes left over from the previous case, so the count below covers this case only.
    platform::TakeRecordedMessageBoxes();
    bool stayedOpen = false;
    RunDialog([&](GtkInternetSettingsView& view) {
      view.radio(SettingsRadio::RBSetProxyApp).Click();
      view.SetText(SettingsEdit::LEAdresHTTP, c.address);
      view.SetText(SettingsEdit::LEPortHTTP, c.port);
      view.SetText(SettingsEdit::LEPass, c.password);
      if (c.httpsAddress) {
        view.sameSettings().Click();
        view.SetText(SettingsEdit::LEAdresHTTPS, c.httpsAddress);
        view.SetText(SettingsEdit::LEPortHTTPS, c.httpsPort);
      }
      view.ok().Click();
      // The dialog is refused, not closed: it is still visible and has no modal result.
      stayedOpen =
          view.form().Visible() && view.form().GetModalResult() == ui::gtk::ModalResult::mrNone;
      // Closes the refused dialog so that RunDialog returns.
      view.cancel().Click();
    });
    EXPECT_TRUE(stayedOpen);
    const std::vector<platform::MessageBoxRecord> boxes = platform::TakeRecordedMessageBoxes();
    // Each refused OK raises exactly one box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, "Ustawienia połączenia internetowego");
    // Nothing is ever stored in this test, because every case ends with a cancel.
    EXPECT_EQ(StoredText(), "(none)");
  }
}

// The blanks around " ::1 " and " 19003" are trimmed. The IPv6 address is stored as "[::1]:19003",
// handed over as "[::1]", and shown again with its brackets when the dialog is reopened.
TEST_F(ProxyDialogExport, BlanksAreTrimmedAndAnIpv6AddressIsStoredInBrackets) {
  RunDialog([](GtkInternetSettingsView& view) {
    view.radio(SettingsRadio::RBSetProxyApp).Click();
    view.SetText(SettingsEdit::LEAdresHTTP, " ::1 ");
    view.SetText(SettingsEdit::LEPortHTTP, " 19003");
    view.ok().Click();
  });
  EXPECT_NE(StoredText().find("\r\nProxy=[::1]:19003\r\n"), std::string::npos) << StoredText();
  // The box starts ticked on an empty store, so the HTTPS record carries the same proxy.
  EXPECT_EQ(ProxyRecordOf(true), (Record{true, "[::1]", 19003, "", "", "", "", ""}));
  std::string shown;
  // A second run reopens the dialog over the file that the first run stored.
  RunDialog([&](GtkInternetSettingsView& view) {
    shown = view.Text(SettingsEdit::LEAdresHTTP);
    view.cancel().Click();
  });
  EXPECT_EQ(shown, "[::1]");
}

// The way out that a request's failure names: the dialog opens over a damaged registry file,
// which stays as it is until the user confirms new settings; then it is kept beside them.
TEST_F(ProxyDialogExport, ADamagedRegistryFileStaysUntilTheDialogIsConfirmed) {
  // A stray first line damages the file while keeping the stored settings after it.
  Store(Settings("a:1", true));
  const std::string damaged = "stray line\n" + ReadFile(registry_.path());
  WriteFile(registry_.path(), damaged);
  RunDialog([](GtkInternetSettingsView& view) { view.cancel().Click(); });
  EXPECT_EQ(ReadFile(registry_.path()), damaged);
  EXPECT_FALSE(std::filesystem::exists(registry_.path() + ".damaged"));
  // The damaged file hands no proxy over.
  EXPECT_EQ(ProxyRecordOf(true), Record{});

  RunDialog([](GtkInternetSettingsView& view) {
    view.radio(SettingsRadio::RBSetProxyApp).Click();
    view.SetText(SettingsEdit::LEAdresHTTP, "proxy.lan");
    view.SetText(SettingsEdit::LEPortHTTP, "8080");
    view.ok().Click();
  });
  // After confirming, the damaged contents are kept unchanged in a ".damaged" file beside the new
  // settings.
  EXPECT_EQ(ReadFile(registry_.path() + ".damaged"), damaged);
  EXPECT_NE(StoredText().find("\r\nProxy=proxy.lan:8080\r\n"), std::string::npos) << StoredText();
  EXPECT_EQ(ProxyRecordOf(true), (Record{true, "proxy.lan", 8080, "", "", "", "", ""}));
  // Removes the copy the test caused, so it does not outlive the test.
  std::filesystem::remove(registry_.path() + ".damaged");
}

// "Zapamiętaj" that cannot store says so and keeps the dialog open; nothing is applied.
TEST_F(ProxyDialogExport, AStoreThatFailsIsShownAndTheDialogStaysOpen) {
  // The message box is read back with TakeRecordedMessageBoxes; the first call drops anything
  // older.
  platform::SetMessageBoxService(nullptr);
  platform::TakeRecordedMessageBoxes();
  bool stayedOpen = false;
  RunDialog([&](GtkInternetSettingsView& view) {
    // The file becomes a folder after the load: the write fails.
    std::filesystem::remove(registry_.path());
    std::filesystem::create_directory(registry_.path());
    view.radio(SettingsRadio::RBSetProxyApp).Click();
    view.SetText(SettingsEdit::LEAdresHTTP, "proxy.lan");
    view.SetText(SettingsEdit::LEPortHTTP, "8080");
    view.ok().Click();
    stayedOpen = view.form().Visible();
    std::filesystem::remove(registry_.path());
    view.cancel().Click();
  });
  EXPECT_TRUE(stayedOpen);
  const std::vector<platform::MessageBoxRecord> boxes = platform::TakeRecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // rfind with position 0 checks only that the text starts with this prefix; the rest depends on
  // how the write failed.
  EXPECT_EQ(boxes[0].text.rfind("Nie zapisano ustawień połączenia: ", 0), 0u) << boxes[0].text;
  // The HTTPS record stays empty: a store that fails applies nothing.
  EXPECT_EQ(ProxyRecordOf(true), Record{});
}

TEST_F(ProxyDialogExport, TheDialogIsOwnedByTheWindowItWasGivenAndHasADialogsFrame) {
  // The host window must be mapped before its handle is taken and passed as the dialog's parent.
  ui::gtk::Form host("Program księgowy", 500, 400);
  host.Show();
  ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(host.widget()); }));
  const ui::WindowHandle parent = host.Handle();
  ui::WindowHandle owner = 0;
  std::string caption;
  std::optional<long> functions;
  RunDialog(
      [&](GtkInternetSettingsView& view) {
        owner = ui::gtk::GetWindowOwner(view.form().Handle());
        caption = view.form().Caption();
        // Empty if the window carries no window-manager functions hint, which the test treats as a
        // failure.
        functions = WmFunctions(view.form().widget());
        view.cancel().Click();
      },
      parent);
  EXPECT_EQ(owner, parent);
  EXPECT_EQ(caption, "Ustawienia połączenia internetowego");
  // A dialog's frame: moved and closed, never minimised or maximised.
  constexpr long kMwmFunctionAll = 1, kMwmMinimize = 8, kMwmMaximize = 16;
  ASSERT_TRUE(functions.has_value());
  // Under the Motif hint, a set "all" bit turns the listed bits into exclusions. Requiring all
  // three bits clear means the hint lists the allowed functions directly, and minimise and
  // maximise are not among them.
  EXPECT_EQ(*functions & (kMwmFunctionAll | kMwmMinimize | kMwmMaximize), 0);
}

}  // namespace
}  // namespace qerlin::test
