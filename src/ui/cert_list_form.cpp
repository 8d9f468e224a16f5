/*
 * Implements the certificate-choice window's logic over an abstract CertListView. Construction
 * builds the date and amount hints from the process's format settings. SetSignDataEDeklaracje
 * fills the list box and edits from a TCertList, and OkClick writes the user's choice back into
 * that same list: either a certificate index with empty authorizing data, or index -1 with checked
 * authorizing data. CertListChoiceWindow wraps one form, refuses a nested showing, and reads the
 * choice out of the list after OK.
 */
#include "ui/cert_list_form.h"

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "certificates/auth_data.h"
#include "platform/loop/message_box.h"
#include "platform/system_facts.h"
#include "platform/text/format_settings.h"

namespace qerlin::ui {

namespace {

constexpr char32_t kBackspace = 8;

// The characters of a UTF-8 text, each as its bytes.
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> characters;
  // Each lead byte is grouped with the continuation bytes (10xxxxxx) after it, so "zł" gives "z"
  // and the two bytes of "ł".
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
      ++length;
    characters.push_back(text.substr(i, length));
    i += length;
  }
  return characters;
}

// The first character of a UTF-8 text as a code point; 0 for an empty text.
char32_t FirstCodePoint(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  int continuation = 0;
  char32_t value = lead;
  // Lead bytes from 0xF0, 0xE0 and 0xC0 start 4-, 3- and 2-byte sequences. Their payload bits are
  // masked, and each continuation byte adds six more: "ł" = C5 82 gives (0x05<<6)|0x02 = 0x142.
  if (lead >= 0xF0) {
    continuation = 3;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    continuation = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xC0) {
    continuation = 1;
    value = lead & 0x1F;
  }
  // A truncated sequence stops at the text's end and returns the value built so far.
  for (int i = 1; i <= continuation && i < static_cast<int>(text.size()); ++i)
    value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return value;
}

// A separator as a key press gives it: its character when that is one the edit lets through at
// all (up to 255), else none.
char32_t SeparatorKey(std::string_view separator) {
  const char32_t key = FirstCodePoint(separator);
  // A separator beyond 255, such as U+202F narrow no-break space, yields no key, so eKwotaKeyPress
  // accepts nothing for it.
  return key <= 255 ? key : 0;
}

bool IsDigitKey(char32_t key) { return key >= '0' && key <= '9'; }

// The title of the platform's simple message box: the application's, i.e. the host program's
// name without its folder and extension.
std::string ApplicationTitle() {
  const std::vector<std::string> args = platform::HostCommandLine();
  if (args.empty() || args[0].empty()) return "QerlinUI";
  // For example, "/usr/bin/app.bin" gives "app".
  return std::filesystem::path(args[0]).stem().string();
}

}  // namespace

std::string DesignedCaption(CertListEdit edit) {
  switch (edit) {
    case CertListEdit::eNIPPesel:
      return "&NIP lub Pesel";
    case CertListEdit::eImie:
      return "Pierwsze &imię";
    case CertListEdit::eNazwisko:
      return "&Nazwisko";
    case CertListEdit::eDataUrodzenia:
      return "&Data urodzenia";
    case CertListEdit::eKwota:
      return "&Kwota";
  }
  return {};
}

std::string NullDateText(const std::string& shortDateFormat, const std::string& dateSeparator) {
  std::string text;
  std::string_view previous;
  for (std::string_view c : Characters(shortDateFormat)) {
    // Any character repeated directly is written once, and every non-letter is written as the date
    // separator: "dd.MM.yyyy" with "/" gives "dzień/miesiąc/rok".
    const bool repeated = c == previous;
    previous = c;
    if (repeated) continue;
    if (c == "d" || c == "D") {
      text += "dzień";
    } else if (c == "m" || c == "M") {
      text += "miesiąc";
    } else if (c == "y" || c == "Y") {
      text += "rok";
    } else {
      text += dateSeparator;
    }
  }
  return text;
}

std::string TrimText(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

// ---- TCertList_Form

TCertList_Form::TCertList_Form(std::unique_ptr<CertListView> view) : view_(std::move(view)) {
  view_->Bind(*this);
  FormCreate();
  view_->SetAuthDataTabVisible(false);  // AfterConstruction
}

void TCertList_Form::FormCreate() {
  const platform::FormatSettings settings = platform::ProcessFormatSettings();
  // For example, with "," as the decimal separator the hint is "zł,gr".
  FZeroTx = "zł" + settings.DecimalSeparator + "gr";
  view_->SetEditCaption(CertListEdit::eKwota,
                        DesignedCaption(CertListEdit::eKwota) + " (" + FZeroTx + ")");
  FNullDateTx = NullDateText(settings.ShortDateFormat, settings.DateSeparator);
  view_->SetEditCaption(CertListEdit::eDataUrodzenia,
                        DesignedCaption(CertListEdit::eDataUrodzenia) + "\r\n" + FNullDateTx);
}

void TCertList_Form::SetSignDataEDeklaracje(std::shared_ptr<TCertList> list) {
  FSignDataEDeklaracje = std::move(list);
  // A null list leaves the lines and edits as they were, because FillCertList also returns on
  // null.
  FillCertList();
  if (!FSignDataEDeklaracje) return;
  const TAuthData data = FSignDataEDeklaracje->AuthData();
  if (data.IsEmpty()) return;
  const platform::FormatSettings settings = platform::ProcessFormatSettings();
  // NIP wins when both are set, and the PESEL is then not shown.
  view_->SetEditText(CertListEdit::eNIPPesel, !data.FNIP.empty() ? data.FNIP : data.FPESEL);
  view_->SetEditText(CertListEdit::eImie, data.FImie);
  view_->SetEditText(CertListEdit::eNazwisko, data.FNazwisko);
  view_->SetEditText(CertListEdit::eDataUrodzenia,
                     platform::FormatShortDate(data.FDataUrodzenia, settings));
  view_->SetEditText(CertListEdit::eKwota, platform::FormatAmount(data.FKwota, settings));
}

void TCertList_Form::FillCertList() {
  if (!FSignDataEDeklaracje) return;
  TCertificationLines lines;
  // The check boxes are read at each fill, so cActiveOnlyClick only needs to refill.
  FSignDataEDeklaracje->GetCertificationList(lines, view_->QualifiedOnly(), view_->ActiveOnly());
  view_->SetCertLines(lines);
}

void TCertList_Form::ListBox1Click() {
  if (!FSignDataEDeklaracje) return;
  const int line = view_->ItemIndex();
  if (line < 0) return;
  const std::shared_ptr<const TCert> cert =
      FSignDataEDeklaracje->Certificates(view_->LineObject(line));
  if (!cert) return;
  view_->SetSubjectText(cert->NameFull());
  view_->SetIssuerText(cert->IssuerFull());
}

std::string TCertList_Form::Trimmed(CertListEdit edit) { return TrimText(view_->EditText(edit)); }

bool TCertList_Form::Refuse(const std::string& message, CertListEdit focus) {
  platform::ShowMessageBox({message, ApplicationTitle(), platform::MessageBoxIcon::None});
  view_->FocusEdit(focus);
  return false;
}

bool TCertList_Form::OkClick() {
  if (view_->ActivePage() == CertListPage::tsCert) {
    const int line = view_->ItemIndex();
    if (line < 0) return false;
    if (FSignDataEDeklaracje) {
      FSignDataEDeklaracje->SetCertIndex(view_->LineObject(line));
      // Choosing a certificate clears any authorizing data, so only one kind of choice is left in
      // the list.
      FSignDataEDeklaracje->SetAuthData(TAuthData());
    }
    return true;
  }

  using enum CertListEdit;
  // The checks run in the edits' order and stop at the first failure, whose edit receives the
  // focus.
  const platform::FormatSettings settings = platform::ProcessFormatSettings();
  const std::string number = Trimmed(eNIPPesel);
  if (number.empty()) return Refuse("Należy wpisać NIP lub Pesel.", eNIPPesel);
  const int kind = RozpoznajNIPPESEL(number);
  if (kind == kNipPeselNeither)
    return Refuse("Numeru " + view_->EditText(eNIPPesel) +
                      " nie można rozpoznać ani jako NIP ani jako PESEL.",
                  eNIPPesel);
  const std::string firstName = Trimmed(eImie);
  if (firstName.empty()) return Refuse("Należy wpisać pierwsze imię.", eImie);
  const std::string surname = Trimmed(eNazwisko);
  if (surname.empty()) return Refuse("Należy wpisać nazwisko.", eNazwisko);
  const std::string dateText = Trimmed(eDataUrodzenia);
  if (dateText.empty()) return Refuse("Należy datę urodzenia.", eDataUrodzenia);
  const std::optional<TDayNumber> birthDate = platform::ParseDate(dateText, settings);
  if (!birthDate)
    return Refuse("Tekstu \"" + dateText + "\" wpisanego jako datę urodzenia nie można rozpoznać.",
                  eDataUrodzenia);
  const std::string amountText = Trimmed(eKwota);
  if (amountText.empty())
    return Refuse("Należy wpisać kwotę. Jeśli kwota wynosi 0 zł należy wpisać 0.", eKwota);
  const std::optional<TCurrency> amount = platform::ParseAmount(amountText, settings);
  if (!amount)
    return Refuse("Tekstu \"" + amountText + "\" wpisanego jako kwotę nie można rozpoznać.",
                  eKwota);

  if (FSignDataEDeklaracje) {
    // Index -1 marks the authorizing-data choice; the number is stored as NIP when recognised as
    // such, else as PESEL, and the other of the two is cleared.
    FSignDataEDeklaracje->SetCertIndex(-1);
    TAuthData data;
    if (kind == kNipPeselNIP) {
      data.SetNIP(number);
      data.SetPESEL("");
    } else {
      data.SetPESEL(number);
      data.SetNIP("");
    }
    data.SetImie(firstName);
    data.SetNazwisko(surname);
    data.SetDataUrodzenia(*birthDate);
    data.SetKwota(*amount);
    FSignDataEDeklaracje->SetAuthData(data);
  }
  return true;
}

bool TCertList_Form::eDataUrodzeniaKeyPress(char32_t& key) const {
  // Any of , - . / is replaced by the first character of the date separator, so "." typed under
  // "/" becomes "/". An empty separator gives 0, and the key is rejected.
  if (key == ',' || key == '-' || key == '.' || key == '/') {
    key = FirstCodePoint(platform::ProcessFormatSettings().DateSeparator);
    return key != 0;
  }
  return key == kBackspace || IsDigitKey(key);
}

bool TCertList_Form::eKwotaKeyPress(char32_t& key) const {
  // Keys above 255 are refused before the separators are compared, as SeparatorKey never yields
  // them.
  if (key > 255) return false;
  if (key == kBackspace || IsDigitKey(key)) return true;
  const platform::FormatSettings settings = platform::ProcessFormatSettings();
  const char32_t thousands = SeparatorKey(settings.ThousandSeparator);
  const char32_t decimal = SeparatorKey(settings.DecimalSeparator);
  // The non-zero checks keep a key of 0 from matching a separator that yields no key.
  return (thousands != 0 && key == thousands) || (decimal != 0 && key == decimal);
}

void TCertList_Form::eDataUrodzeniaExit() {
  const platform::FormatSettings settings = platform::ProcessFormatSettings();
  const std::optional<TDayNumber> date =
      platform::ParseDate(view_->EditText(CertListEdit::eDataUrodzenia), settings);
  // An unreadable date stays as typed, for OkClick to refuse.
  if (date)
    view_->SetEditText(CertListEdit::eDataUrodzenia, platform::FormatShortDate(*date, settings));
}

void TCertList_Form::eKwotaExit() {
  const std::string text = view_->EditText(CertListEdit::eKwota);
  if (text.empty()) return;
  const platform::FormatSettings settings = platform::ProcessFormatSettings();
  const std::optional<TCurrency> amount = platform::ParseAmount(TrimText(text), settings);
  if (amount)
    view_->SetEditText(CertListEdit::eKwota, platform::FormatAmountFixed(*amount, 2, settings));
}

// ---- CertListChoiceWindow

CertListChoiceWindow::CertListChoiceWindow(std::unique_ptr<CertListView> view,
                                           std::shared_ptr<TCertList> list)
    : form_(std::move(view)) {
  // The tab is shown here because the form's constructor hides it.
  form_.SetAuthDataShow(true);
  form_.SetSignDataEDeklaracje(std::move(list));
}

CertificateChoice CertListChoiceWindow::ShowModal(WindowHandle parent) {
  if (showing_) return {};
  showing_ = true;
  // The guard clears showing_ on every return path, an exception from the view included.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{showing_};
  if (parent != 0) form_.view().PlaceOver(parent);
  CertificateChoice choice;
  choice.confirmed = form_.view().ShowModal();
  const std::shared_ptr<TCertList>& list = form_.SignDataEDeklaracje();
  // Without OK or without a list, only confirmed is filled in.
  if (!choice.confirmed || !list) return choice;
  choice.certIndex = list->CertIndex();
  choice.authData = list->AuthData();
  // The certificate is fetched only for a chosen index; for authorizing data (index -1) it is left
  // unset.
  if (choice.certIndex >= 0) choice.certificate = list->Certyfikat();
  return choice;
}

}  // namespace qerlin::ui
