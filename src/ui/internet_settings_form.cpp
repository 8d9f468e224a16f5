#include "ui/internet_settings_form.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/text.h"
#include "settings/internet_settings_registry.h"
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
  view_->OnOkClick([this] { BitBtn1Click(); });
}

void THaldenLIBInternetSettingsForm::SetInternetSettings(
    const THaldenLIBInternetSettings* settings) {
  std::string text = settings ? settings->GetasString() : std::string();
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

void THaldenLIBInternetSettingsForm::BitBtn1Click() {
  THaldenLIBInternetSettings& s = FInternetSettings;
  // Also set for "Bez proxy", where IgnoreProxy still wins.
  s.FUseUserProxy = !view_->RadioChecked(SettingsRadio::RBProxySystem);
  if (!s.UseUserProxy()) return;  // the other choices keep the proxy and credentials they had
  TakeTypedProxy();
  s.FProxy.FSameSettings = view_->SameSettings();
}

void THaldenLIBInternetSettingsForm::TakeTypedProxy() {
  THaldenLIBInternetSettings& s = FInternetSettings;
  s.FProxy.FAddressHTTP = view_->Text(SettingsEdit::LEAdresHTTP);
  s.FProxy.FPortHTTP = view_->Text(SettingsEdit::LEPortHTTP);
  s.FProxy.FAddressHTTPS = view_->Text(SettingsEdit::LEAdresHTTPS);
  s.FProxy.FPortHTTPS = view_->Text(SettingsEdit::LEPortHTTPS);
  s.FUserName = view_->Text(SettingsEdit::LEUser);
  platform::SecureWipe(s.FPassword);
  s.FPassword = view_->Text(SettingsEdit::LEPass);
}

void InternetSettingsForm(WindowHandle parent) {
  settings::LoadInternetSettings();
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
  if (!form.ShowModal(parent)) return;
  std::string text = form.InternetSettings().GetasString();
  settings::StoreInternetSettings(text);
  platform::SecureWipe(text);
}

}  // namespace qerlin::ui
