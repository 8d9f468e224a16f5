#include "ui/internet_settings_form.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "platform/loop/message_box.h"
#include "platform/text/text.h"
#include "settings/internet_settings_registry.h"
#include "settings/proxy_address.h"
#include "ui/windows.h"

namespace qerlin::ui {

namespace {

using settings::THaldenLIBInternetSettings;
using settings::THTTPAddress;

// Everything but the radio buttons: off unless the application's own proxy is chosen.
constexpr std::initializer_list<SettingsControl> kProxyControls = {
    SettingsControl::LEAdresHTTP, SettingsControl::LEPortHTTP,      SettingsControl::LEAdresHTTPS,
    SettingsControl::LEPortHTTPS, SettingsControl::cb_SameSettings, SettingsControl::LEUser,
    SettingsControl::LEPass,      SettingsControl::Label1,          SettingsControl::Label2,
    SettingsControl::lAdresHTTPs, SettingsControl::lPortHTTPs,      SettingsControl::Label3,
    SettingsControl::Label4,      SettingsControl::GBDodatkowe};
// The HTTPS pair of the own proxy: on only while it is not the same as the HTTP pair.
constexpr std::initializer_list<SettingsControl> kHttpsControls = {
    SettingsControl::LEAdresHTTPS, SettingsControl::LEPortHTTPS, SettingsControl::lAdresHTTPs,
    SettingsControl::lPortHTTPs};

// The system proxy read now. The dialog shows it only; one that cannot be read shows as none.
THTTPAddress ShownSystemProxy() {
  try {
    return settings::ReadSystemProxy();
  } catch (const std::exception&) {
    return {};
  }
}

void ShowAddress(InternetSettingsView& view, const THTTPAddress& address) {
  view.SetText(SettingsEdit::LEAdresHTTP, address.FAddressHTTP);
  view.SetText(SettingsEdit::LEPortHTTP, address.FPortHTTP);
  view.SetText(SettingsEdit::LEAdresHTTPS, address.FAddressHTTPS);
  view.SetText(SettingsEdit::LEPortHTTPS, address.FPortHTTPS);
}

constexpr const char* kDialogCaption = "Ustawienia połączenia internetowego";

struct TypedField {
  SettingsEdit edit;
  const char* label;
};
constexpr TypedField kTypedFields[] = {
    {SettingsEdit::LEAdresHTTP, "Adres http"},   {SettingsEdit::LEPortHTTP, "Port http"},
    {SettingsEdit::LEAdresHTTPS, "Adres https"}, {SettingsEdit::LEPortHTTPS, "Port https"},
    {SettingsEdit::LEUser, "Nazwa użytkownika"}, {SettingsEdit::LEPass, "Hasło"}};

std::string Quoted(const char* label) { return std::string("„") + label + "”"; }

// Why one address and port pair as typed names no usable proxy; nullopt when it does. A port
// typed after the address is refused rather than taken apart: the port field may hold another,
// and "::1:3128" is an IPv6 address of its own.
std::optional<std::string> PairProblem(const InternetSettingsView& view, const TypedField& address,
                                       const TypedField& port) {
  const std::string typed = view.Text(address.edit);
  if (settings::HasPortInAddress(typed))
    return "Pole " + Quoted(address.label) +
           " zawiera numer portu: wpisz w nim sam adres serwera proxy, a numer portu w polu " +
           Quoted(port.label) + ".";
  if (!settings::NormalProxyHost(typed))
    return "Pole " + Quoted(address.label) +
           " nie zawiera poprawnego adresu serwera proxy: wpisz nazwę hosta albo adres IP.";
  if (!settings::ProxyPortOf(view.Text(port.edit)))
    return "Pole " + Quoted(port.label) + " musi zawierać liczbę od 1 do 65535.";
  return std::nullopt;
}

// Why the own proxy as typed cannot be used; nullopt when it can. An HTTPS pair left empty is
// served by the HTTP one.
std::optional<std::string> TypedProxyProblem(const InternetSettingsView& view) {
  for (const TypedField& field : kTypedFields) {
    std::string text = view.Text(field.edit);
    const bool control = settings::HasControlCharacter(text);
    platform::SecureWipe(text);
    if (control) return "Pole " + Quoted(field.label) + " zawiera znaki sterujące.";
  }
  if (auto problem = PairProblem(view, kTypedFields[0], kTypedFields[1])) return problem;
  if (view.SameSettings()) return std::nullopt;
  if (settings::TrimBlanks(view.Text(SettingsEdit::LEAdresHTTPS)).empty() &&
      settings::TrimBlanks(view.Text(SettingsEdit::LEPortHTTPS)).empty())
    return std::nullopt;
  return PairProblem(view, kTypedFields[2], kTypedFields[3]);
}

void ShowProblem(const std::string& text) {
  platform::ShowMessageBox({text, kDialogCaption, platform::MessageBoxIcon::Warning});
}

// An address as typed: trimmed, an IPv6 literal in brackets.
std::string TypedHost(const std::string& text) {
  return settings::NormalProxyHost(text).value_or(std::string(settings::TrimBlanks(text)));
}

// Clears the flag when the refresh ends, also by an exception.
class UpdateGuard {
 public:
  explicit UpdateGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~UpdateGuard() { flag_ = false; }
  UpdateGuard(const UpdateGuard&) = delete;
  UpdateGuard& operator=(const UpdateGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

THaldenLIBInternetSettingsForm::THaldenLIBInternetSettingsForm(
    std::unique_ptr<InternetSettingsView> view)
    : view_(std::move(view)) {
  FInternetSettings.FOnChange = [this](THaldenLIBInternetSettings&) { UpdateControls(); };
  view_->OnRadioClick([this] { RBNoProxyClick(); });
  view_->OnSameSettingsClick([this] { cb_SameSettingsClick(); });
  view_->OnOkClick([this] { return Confirm(); });
}

void THaldenLIBInternetSettingsForm::SetInternetSettings(
    const THaldenLIBInternetSettings* settings) {
  THaldenLIBInternetSettings given;
  if (settings) given = *settings;
  given.FOnChange = nullptr;
  // An HTTPS pair left empty, or the HTTP one again, is served by the HTTP pair: the box starts
  // ticked, so that a user who fills only the HTTP fields gets that proxy for HTTPS too.
  THTTPAddress& p = given.FProxy;
  if ((p.FAddressHTTPS.empty() && p.FPortHTTPS.empty()) ||
      (p.FAddressHTTPS == p.FAddressHTTP && p.FPortHTTPS == p.FPortHTTP))
    p.FSameSettings = true;
  std::string text = given.GetasString();
  FInternetSettings.SetasString(text);
  platform::SecureWipe(text);
}

void THaldenLIBInternetSettingsForm::UpdateControls() {
  if (FTrwaUpdateControls) return;
  UpdateGuard guard(FTrwaUpdateControls);
  InternetSettingsView& view = *view_;
  THaldenLIBInternetSettings& s = FInternetSettings;
  const bool own = s.UseUserProxy();
  // Exactly one of the three holds; checking it clicks it when it was not checked before.
  view.CheckRadio(s.FIgnoreProxy ? SettingsRadio::RBNoProxy
                  : own          ? SettingsRadio::RBSetProxyApp
                                 : SettingsRadio::RBProxySystem);

  if (!s.UseUserProxy() || s.FIgnoreProxy) {
    for (SettingsControl control : kProxyControls) view.SetEnabled(control, false);
    if (s.FIgnoreProxy) {
      ShowAddress(view, THTTPAddress{});
      view.SetSameSettings(true);
    } else {
      const THTTPAddress system = ShownSystemProxy();
      ShowAddress(view, system);
      view.SetSameSettings(system.FSameSettings);
    }
    view.SetText(SettingsEdit::LEUser, "");
    view.SetText(SettingsEdit::LEPass, "");
    return;
  }

  ShowAddress(view, s.FProxy);
  view.SetSameSettings(s.FProxy.FSameSettings);
  for (SettingsControl control : kProxyControls) view.SetEnabled(control, true);
  const bool ownHttps = !view.SameSettings();
  for (SettingsControl control : kHttpsControls) view.SetEnabled(control, ownHttps);
  view.SetText(SettingsEdit::LEUser, s.FUserName);
  view.SetText(SettingsEdit::LEPass, s.FPassword);
}

void THaldenLIBInternetSettingsForm::RBNoProxyClick() {
  const bool none = view_->RadioChecked(SettingsRadio::RBNoProxy);
  FInternetSettings.FIgnoreProxy = none;
  FInternetSettings.FUseUserProxy = view_->RadioChecked(SettingsRadio::RBSetProxyApp) && !none;
  UpdateControls();
}

void THaldenLIBInternetSettingsForm::cb_SameSettingsClick() {
  if (!view_->RadioChecked(SettingsRadio::RBSetProxyApp)) return;
  // The refresh below fills the edits from the settings: what the user typed goes there first,
  // so that ticking the box does not throw it away.
  if (!FTrwaUpdateControls) TakeTypedProxy();
  FInternetSettings.FProxy.FSameSettings = view_->SameSettings();
  UpdateControls();
}

bool THaldenLIBInternetSettingsForm::OkClick() {
  THaldenLIBInternetSettings& s = FInternetSettings;
  const bool own = view_->RadioChecked(SettingsRadio::RBSetProxyApp);
  if (own) {
    if (std::optional<std::string> problem = TypedProxyProblem(*view_)) {
      ShowProblem(*problem);
      return false;
    }
  }
  // Also set for "Bez proxy", where IgnoreProxy still wins.
  s.FUseUserProxy = !view_->RadioChecked(SettingsRadio::RBProxySystem);
  if (!s.UseUserProxy()) return true;  // the other choices keep the proxy and credentials they had
  TakeTypedProxy();
  s.FProxy.FSameSettings = view_->SameSettings();
  return true;
}

bool THaldenLIBInternetSettingsForm::Confirm() {
  if (!OkClick()) return false;
  if (!store_) return true;
  try {
    store_(FInternetSettings);
    return true;
  } catch (const std::exception& e) {
    ShowProblem(std::string("Nie zapisano ustawień połączenia: ") + e.what());
    return false;
  }
}

void THaldenLIBInternetSettingsForm::TakeTypedProxy() {
  THaldenLIBInternetSettings& s = FInternetSettings;
  s.FProxy.FAddressHTTP = TypedHost(view_->Text(SettingsEdit::LEAdresHTTP));
  s.FProxy.FPortHTTP = settings::TrimBlanks(view_->Text(SettingsEdit::LEPortHTTP));
  s.FProxy.FAddressHTTPS = TypedHost(view_->Text(SettingsEdit::LEAdresHTTPS));
  s.FProxy.FPortHTTPS = settings::TrimBlanks(view_->Text(SettingsEdit::LEPortHTTPS));
  s.FUserName = view_->Text(SettingsEdit::LEUser);
  platform::SecureWipe(s.FPassword);
  s.FPassword = view_->Text(SettingsEdit::LEPass);
}

void InternetSettingsForm(WindowHandle parent) {
  settings::LoadInternetSettingsForDialog();
  std::unique_ptr<InternetSettingsView> view = CurrentWindowFactory().MakeInternetSettingsView();
  if (!view) return;  // no display: nobody can confirm anything
  THaldenLIBInternetSettingsForm form(std::move(view));
  {
    THaldenLIBInternetSettings loaded;
    std::string text = settings::LibInternetSettingsAsString();
    loaded.SetasString(text);
    platform::SecureWipe(text);
    form.SetInternetSettings(&loaded);
  }
  // Stored before the dialog closes, so that a failure keeps it open with its message.
  form.OnStore([](const THaldenLIBInternetSettings& confirmed) {
    std::string text = confirmed.GetasString();
    try {
      settings::StoreInternetSettings(text);
    } catch (...) {
      platform::SecureWipe(text);
      throw;
    }
    platform::SecureWipe(text);
  });
  form.ShowModal(parent);
}

}  // namespace qerlin::ui
