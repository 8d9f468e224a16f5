// TCertList_Form: the certificate-choice window. The user either chooses a signing certificate
// from the list of the stores' certificates or enters authorizing data instead of a signature;
// the choice is left in the window's TCertList (CertIndex, or AuthData with CertIndex -1).
//
// The window's behaviour lives here and needs no display: its controls are reached through
// CertListView (GTK under a display, a recording view in tests). Dates and amounts are read and
// written with the process's format settings. Host thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "certificates/signing_cert_list.h"
#include "ui/progress_window.h"
#include "ui/windows.h"

namespace qerlin::ui {

inline constexpr char kCertListFormCaption[] = "Wybór certyfikatu do podpisania danych";
inline constexpr int kCertListClientWidth = 602;
inline constexpr int kCertListClientHeight = 360;

enum class CertListPage { tsCert = 0, tsAuthData = 1 };
enum class CertListEdit { eNIPPesel, eImie, eNazwisko, eDataUrodzenia, eKwota };

// The designed caption of each labelled edit ("&" marks the access key).
std::string DesignedCaption(CertListEdit edit);

class TCertList_Form;

// What the window needs of its controls.
class CertListView {
 public:
  virtual ~CertListView() = default;
  // Connects the controls' events to the window's handlers (called once, at creation).
  virtual void Bind(TCertList_Form& form) = 0;

  // ListBox1: refilled in one step; each line carries its certificate's index.
  virtual void SetCertLines(const TCertificationLines& lines) = 0;
  // The selected line, or -1.
  virtual int ItemIndex() = 0;
  // The certificate index carried by a line.
  virtual int32_t LineObject(int line) = 0;
  // Memo1 (subject) and Memo2 (issuer).
  virtual void SetSubjectText(const std::string& text) = 0;
  virtual void SetIssuerText(const std::string& text) = 0;
  // cQualifiedOnly and cActiveOnly.
  virtual bool QualifiedOnly() = 0;
  virtual bool ActiveOnly() = 0;

  virtual CertListPage ActivePage() = 0;
  virtual void SetAuthDataTabVisible(bool visible) = 0;
  virtual bool AuthDataTabVisible() = 0;

  virtual std::string EditText(CertListEdit edit) = 0;
  virtual void SetEditText(CertListEdit edit, const std::string& text) = 0;
  // The label above the edit; more lines (CR LF) grow it upward.
  virtual void SetEditCaption(CertListEdit edit, const std::string& caption) = 0;
  virtual void FocusEdit(CertListEdit edit) = 0;

  // Shows the window modally (hidden again afterwards, not destroyed); true when it closed
  // with OK.
  virtual bool ShowModal() = 0;
  // PlaceFormOverParent: owned by `parent`, centred over it, inside its monitor's work area.
  virtual void PlaceOver(WindowHandle parent) = 0;
  // The window was destroyed from outside; it cannot be shown again.
  virtual bool Destroyed() { return false; }
};

class TCertList_Form {
 public:
  // FormCreate, then AfterConstruction: the hints of the date and amount edits are built from
  // the process's format settings of this moment, and the authorizing-data tab is hidden.
  explicit TCertList_Form(std::unique_ptr<CertListView> view);
  TCertList_Form(const TCertList_Form&) = delete;
  TCertList_Form& operator=(const TCertList_Form&) = delete;

  // The list the window works on: refills the list box and, when the list carries authorizing
  // data, copies them into the edits. The page shown does not change.
  void SetSignDataEDeklaracje(std::shared_ptr<TCertList> list);
  const std::shared_ptr<TCertList>& SignDataEDeklaracje() const { return FSignDataEDeklaracje; }
  bool AuthDataShow() const { return view_->AuthDataTabVisible(); }
  void SetAuthDataShow(bool shown) { view_->SetAuthDataTabVisible(shown); }

  // The hints: "zł" + decimal separator + "gr", and the date pattern in words.
  const std::string& ZeroTx() const { return FZeroTx; }
  const std::string& NullDateTx() const { return FNullDateTx; }

  // ---- event handlers (the view calls them)
  // A click on either check box: the list refilled with the filters.
  void cActiveOnlyClick() { FillCertList(); }
  // A line selected: its certificate's subject and issuer in the memos. "No selection" (a list
  // being refilled) changes nothing.
  void ListBox1Click();
  // Wybierz (Button1Click): true when the window may close with OK; false keeps it open (a message
  // has been shown and the focus moved, or on the certificate page no line is selected).
  bool OkClick();
  // The key filters: false rejects the key (the view beeps); a key may be replaced.
  bool eDataUrodzeniaKeyPress(char32_t& key) const;
  bool eKwotaKeyPress(char32_t& key) const;
  // Leaving the edits: a readable date or amount is rewritten in the process's format.
  void eDataUrodzeniaExit();
  void eKwotaExit();

  CertListView& view() { return *view_; }

 private:
  void FormCreate();
  void FillCertList();
  // Shows the message of a failed check and moves the focus to its edit; always false.
  bool Refuse(const std::string& message, CertListEdit focus);
  std::string Trimmed(CertListEdit edit);

  std::shared_ptr<TCertList> FSignDataEDeklaracje;
  std::string FZeroTx;
  std::string FNullDateTx;
  std::unique_ptr<CertListView> view_;  // last: its controls go first, before what they call
};

// The module's certificate-choice window, made ready as the submission exports need it: the
// authorizing-data tab shown and a list of its own. It is made once and hidden between
// showings, so the list, its selection, the page, the check boxes and the edits stay.
class CertListChoiceWindow final : public CertificateChoiceWindow {
 public:
  CertListChoiceWindow(std::unique_ptr<CertListView> view, std::shared_ptr<TCertList> list);
  // The choice left in the window's list after OK. Asked again from inside its own modal run
  // (the host's loop turns meanwhile), the window answers "not confirmed" at once.
  CertificateChoice ShowModal(WindowHandle parent) override;
  bool Destroyed() override { return form_.view().Destroyed(); }
  TCertList_Form& form() { return form_; }

 private:
  TCertList_Form form_;
  bool showing_ = false;
};

// The hint of a date edit: the short date format in words, each run of one letter once ("d"
// dzień, "m" miesiąc, "y" rok, either case), every other character as the date separator.
std::string NullDateText(const std::string& shortDateFormat, const std::string& dateSeparator);
// The text without the blanks and control characters at either end.
std::string TrimText(const std::string& text);

}  // namespace qerlin::ui
