/*
 * Builds the proxy-settings dialog from GTK-backed controls. The constructor lays out the Proxy
 * page and its two group boxes, then the bottom panel, then connects the click handlers. Those
 * handlers read onRadio_, onSameSettings_ and onOk_ only when a click fires, so OnRadioClick,
 * OnSameSettingsClick and OnOkClick may be called after construction. Switch-based accessors map
 * each SettingsRadio, SettingsEdit and SettingsControl value to its member, and the view's getters
 * and setters go through them. ShowModal places the form over a nonzero parent and reports whether
 * the form closed with mrOk.
 */
#include "ui/gtk/gtk_internet_settings_view.h"

#include <gtk/gtk.h>

#include <exception>

namespace qerlin::ui::gtk {

namespace {

constexpr char kCaption[] = "Ustawienia połączenia internetowego";
constexpr int kSettingsFontHeight = 11;
constexpr int kClientWidth = 346;
constexpr int kClientHeight = 334;
constexpr int kBottomHeight = 31;
constexpr int kPageHeight = kClientHeight - kBottomHeight;  // the page control above p_Bottom
// A tab sheet is the page control less its row of tabs.
constexpr int kTabsHeight = 22;
// Where a group box's client area begins inside the box: its frame and caption take the top.
constexpr int kGroupLeft = 2;
constexpr int kGroupTop = 15;

// Puts `child` at its designed place in a group box (positions are the box's, caption included).
void PutInGroup(GroupBox& group, Control& child, int left, int top) {
  // Designed positions count the frame and caption, so they are shifted into the client area: a
  // control designed at (16, 32) lands at (14, 17).
  group.client().Put(child, left - kGroupLeft, top - kGroupTop);
}

// Handlers run from GTK's signal emission, which no exception may cross.
void Run(const std::function<void()>& handler) noexcept {
  // An empty handler, as before any On...Click call, makes the click do nothing.
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception&) {
  } catch (...) {
  }
}

// A control placed in a group box at its designed position and size (-1: the control's own).
struct Placed {
  Control& control;
  const char* name;
  int left, top, width, height;
};

template <size_t N>
void PlaceAll(GroupBox& group, const Placed (&controls)[N]) {
  for (const Placed& p : controls) {
    p.control.SetName(p.name);
    // The height is applied only with a positive width, so each entry gives both sizes or both as
    // -1.
    if (p.width > 0) p.control.SetSize(p.width, p.height);
    PutInGroup(group, p.control, p.left, p.top);
  }
}

}  // namespace

// Members are built in declaration order, so unchosen_ exists before the three radios that join
// its group through its address. The proxy group comes to 346 - 4 - 4 = 338 by 303 - 22 - 15 - 4 =
// 262, and GBDodatkowe to 307 by 52.
GtkInternetSettingsView::GtkInternetSettingsView()
    : form_(kCaption, kClientWidth, kClientHeight),
      proxyGroup_("Konfiguracja serwera proxy ", kClientWidth - 2 * kGroupLeft - 4,
                  kPageHeight - kTabsHeight - kGroupTop - 4),
      unchosen_("", nullptr),
      RBNoProxy_("Bez proxy", &unchosen_),
      RBProxySystem_("Używaj systemowych ustawień proxy", &unchosen_),
      RBSetProxyApp_("Ustaw serwer proxy dla aplikacji", &unchosen_),
      httpAddressLabel_("Adres http"),
      httpPortLabel_("Port http"),
      cb_SameSettings_("Tak samo jak dla http"),
      lAdresHTTPs_("Adres https"),
      lPortHTTPs_("Port https"),
      GBDodatkowe_("Ustawienia dodatkowe", 311 - 2 * kGroupLeft, 69 - kGroupTop - 2),
      userLabel_("Nazwa użytkownika"),
      passwordLabel_("Hasło"),
      bottomPanel_(kClientWidth, kBottomHeight),
      okButton_("Zapamiętaj"),
      cancelButton_("Anuluj") {
  BuildProxyPage();
  BuildBottomPanel();
  ConnectHandlers();
}

void GtkInternetSettingsView::BuildProxyPage() {
  form_.SetName("THaldenLIBInternetSettingsForm");
  form_.SetFont(kFormFont, kSettingsFontHeight);
  form_.SetDialogBorder();
  gtk_window_set_position(GTK_WINDOW(form_.widget()), GTK_WIN_POS_CENTER);

  pages_.SetName("PageControl1");
  pages_.SetSize(kClientWidth, kPageHeight);
  form_.client().Put(pages_, 0, 0);
  // The sheet is the page control less its tabs: 303 - 22 = 281 high.
  Panel& TabSheet1 = pages_.AddPage("Proxy", kClientWidth, kPageHeight - kTabsHeight);
  proxyGroup_.SetName("GroupBox1");
  proxyGroup_.SetBold(true);
  TabSheet1.Put(proxyGroup_, 4, 2);

  // Checking the hidden button first leaves all three visible radios unchecked until CheckRadio
  // picks one.
  unchosen_.SetChecked(true);
  unchosen_.SetVisible(false);
  // GBDodatkowe is itself placed inside proxyGroup_ here, and its own contents are placed into it
  // afterwards.
  const Placed inGroup[] = {
      {RBNoProxy_, "RBNoProxy", 16, 32, 89, 17},
      {RBProxySystem_, "RBProxySystem", 16, 56, 225, 17},
      {RBSetProxyApp_, "RBSetProxyApp", 16, 80, 225, 17},
      {httpAddressLabel_, "Label1", 16, 114, -1, -1},
      {LEAdresHTTP_, "LEAdresHTTP", 16, 131, 225, 21},
      {httpPortLabel_, "Label2", 248, 114, -1, -1},
      {LEPortHTTP_, "LEPortHTTP", 248, 131, 65, 21},
      {cb_SameSettings_, "cb_SameSettings", 109, 154, 132, 17},
      {lAdresHTTPs_, "lAdresHTTPs", 16, 155, -1, -1},
      {LEAdresHTTPS_, "LEAdresHTTPS", 16, 172, 225, 21},
      {lPortHTTPs_, "lPortHTTPs", 248, 155, -1, -1},
      {LEPortHTTPS_, "LEPortHTTPS", 248, 172, 65, 21},
      {GBDodatkowe_, "GBDodatkowe", 8, 200, -1, -1},
  };
  PlaceAll(proxyGroup_, inGroup);
  const Placed inExtras[] = {
      {userLabel_, "Label3", 8, 23, -1, -1},
      {LEUser_, "LEUser", 8, 39, 145, 21},
      {passwordLabel_, "Label4", 160, 24, -1, -1},
      {LEPass_, "LEPass", 160, 39, 145, 21},
  };
  PlaceAll(GBDodatkowe_, inExtras);
  LEPass_.SetPasswordChar(U'*');
}

void GtkInternetSettingsView::BuildBottomPanel() {
  bottomPanel_.SetName("p_Bottom");
  // Placed directly under the page control, at y = 303.
  form_.client().Put(bottomPanel_, 0, kPageHeight);
  okButton_.SetName("BitBtn1");
  okButton_.SetSize(100, 25);
  okButton_.SetGlyph("object-select-symbolic");
  okButton_.SetModalResult(form_, ModalResult::mrOk);
  bottomPanel_.Put(okButton_, 9, 2);
  cancelButton_.SetName("BitBtn2");
  cancelButton_.SetSize(75, 25);
  cancelButton_.SetGlyph("window-close-symbolic");
  cancelButton_.SetModalResult(form_, ModalResult::mrCancel);
  bottomPanel_.Put(cancelButton_, 130, 2);
  form_.SetDefaultButton(okButton_);
  form_.SetCancelButton(cancelButton_);
}

void GtkInternetSettingsView::ConnectHandlers() {
  // All three radios call the same stored handler, which is given nothing telling which one was
  // clicked.
  for (RadioButton* radio : {&RBNoProxy_, &RBProxySystem_, &RBSetProxyApp_})
    radio->OnClick([this] { Run(onRadio_); });
  cb_SameSettings_.OnClick([this] { Run(onSameSettings_); });
  // This handler overrides the OK result given to the button in BuildBottomPanel: a refusal keeps
  // the dialog open, an exception closes it as cancelled, and with no onOk_ set it closes with OK.
  okButton_.OnClick([this] {
    try {
      if (onOk_ && !onOk_()) form_.SetModalResult(ModalResult::mrNone);  // stays open
    } catch (...) {
      form_.SetModalResult(ModalResult::mrCancel);  // nothing half-taken is stored
    }
  });
}

bool GtkInternetSettingsView::RadioChecked(SettingsRadio radio) const {
  // The parameter named radio hides the member function, hence this->; radio() has no const
  // overload, so constness is cast away to call it.
  return const_cast<GtkInternetSettingsView*>(this)->radio(radio).Checked();
}

std::string GtkInternetSettingsView::Text(SettingsEdit edit) const {
  // this-> reaches the member function that the parameter named edit hides.
  return this->edit(edit).Text();
}

bool GtkInternetSettingsView::ShowModal(WindowHandle parent) {
  // A zero handle means no parent; the form then keeps the centred position set in BuildProxyPage.
  if (parent != 0) form_.PlaceOver(parent);
  return form_.ShowModal() == ModalResult::mrOk;
}

RadioButton& GtkInternetSettingsView::radio(SettingsRadio radio) {
  switch (radio) {
    case SettingsRadio::RBNoProxy:
      return RBNoProxy_;
    case SettingsRadio::RBProxySystem:
      return RBProxySystem_;
    case SettingsRadio::RBSetProxyApp:
      break;
  }
  // RBSetProxyApp, and any value outside the listed cases, ends at the last button, so every path
  // returns a reference.
  return RBSetProxyApp_;
}

const Edit& GtkInternetSettingsView::edit(SettingsEdit edit) const {
  switch (edit) {
    case SettingsEdit::LEAdresHTTP:
      return LEAdresHTTP_;
    case SettingsEdit::LEPortHTTP:
      return LEPortHTTP_;
    case SettingsEdit::LEAdresHTTPS:
      return LEAdresHTTPS_;
    case SettingsEdit::LEPortHTTPS:
      return LEPortHTTPS_;
    case SettingsEdit::LEUser:
      return LEUser_;
    case SettingsEdit::LEPass:
      break;
  }
  return LEPass_;
}

Edit& GtkInternetSettingsView::edit(SettingsEdit edit) {
  // Reuses the const switch and casts the constness away from the result.
  return const_cast<Edit&>(static_cast<const GtkInternetSettingsView*>(this)->edit(edit));
}

Control& GtkInternetSettingsView::control(SettingsControl control) {
  switch (control) {
    case SettingsControl::LEAdresHTTP:
      return LEAdresHTTP_;
    case SettingsControl::LEPortHTTP:
      return LEPortHTTP_;
    case SettingsControl::LEAdresHTTPS:
      return LEAdresHTTPS_;
    case SettingsControl::LEPortHTTPS:
      return LEPortHTTPS_;
    case SettingsControl::cb_SameSettings:
      return cb_SameSettings_;
    case SettingsControl::LEUser:
      return LEUser_;
    case SettingsControl::LEPass:
      return LEPass_;
    case SettingsControl::Label1:
      return httpAddressLabel_;
    case SettingsControl::Label2:
      return httpPortLabel_;
    case SettingsControl::lAdresHTTPs:
      return lAdresHTTPs_;
    case SettingsControl::lPortHTTPs:
      return lPortHTTPs_;
    case SettingsControl::Label3:
      return userLabel_;
    case SettingsControl::Label4:
      return passwordLabel_;
    case SettingsControl::GBDodatkowe:
      break;
  }
  // GBDodatkowe and any value outside the listed cases fall through to the extras group.
  return GBDodatkowe_;
}

}  // namespace qerlin::ui::gtk
