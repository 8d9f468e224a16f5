/*
 * Reads the identifying part of a JPK XML document into TJPKFileInfo and its parts: the root's
 * name, prefix and namespaces, the Naglowek header, the Podmiot1 subject with its identification
 * and address, and whether Deklaracja appears. MakeJPKInfo clears the object, holds the XML layer
 * for the call and picks a route. Text in memory goes to ReadMemory, which parses a tree, records
 * the root's namespaces and then runs XPath lookups through DocumentQuery. A file goes to
 * ReadFile, where FileWalk moves a streaming reader forward once and fills fields as matching
 * elements pass. In both routes FullInfo decides whether the header and address are read.
 */
#include "xml/jpk_file_info.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/files/paths.h"
#include "platform/libraries/xml.h"
#include "platform/text/format_settings.h"
#include "platform/text/text.h"
#include "xml/document_facts.h"
#include "xml/html_text.h"
#include "xml/outside_documents.h"
#include "xml/work_scope.h"
#include "xml/xml_layer.h"

namespace qerlin::xml {

namespace {

using platform::FromXml;
using platform::UpperAscii;

// Counts the file walk's turns, one per node stepped or element handled; the loops in Run check it
// before each turn.
constexpr int kNodeBudget = 100;

// Wraps a fixed message, unescaped, as one red HTML line for errText.
std::string RedFragment(const std::string& text) {
  return "<font color=\"red\">" + text + "</font><br>";
}

// Reads up to maxCount digits from `at` and moves `at` past them; it succeeds with at least
// minCount. Extra digits are left in place, so "20211" read as a four-digit year leaves "1" for
// Expect('-') to reject.
bool ReadDigits(std::string_view text, size_t& at, size_t minCount, size_t maxCount, int& value) {
  const size_t start = at;
  value = 0;
  while (at < text.size() && at - start < maxCount && text[at] >= '0' && text[at] <= '9')
    value = value * 10 + (text[at++] - '0');
  return at - start >= minCount;
}

bool Expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Days from 1899-12-30 to the civil date; nullopt for an impossible date.
std::optional<double> DayCount(int year, int month, int day) {
  // year_month_day::ok rejects dates such as 2021-02-30 or month 13 before any day number is
  // computed.
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return platform::DayNumberFromDate(year, static_cast<unsigned>(month),
                                     static_cast<unsigned>(day));
}

// The integer a whole text spells (an optional sign, decimal digits); `fallback` otherwise.
int32_t IntegerOr(const std::string& text, int32_t fallback) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // A leading '+' is skipped by hand because from_chars accepts only '-'. "+7" gives 7, while "+"
  // alone becomes empty and gives the fallback.
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Trailing text ("7a"), leading blanks, int32_t overflow and an empty text all give `fallback`.
  if (error != std::errc{} || end != last || first == last) return fallback;
  return value;
}

void PutUnique(std::vector<std::string>& lines, const std::string& line) {
  // A linear search keeps only the first occurrence and preserves insertion order.
  if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
}

}  // namespace

TDateTime ReadJpkDate(const std::string& text) {
  size_t at = 0;
  int year = 0, month = 0, day = 0;
  // Month and day take one or two digits, so "2021-3-5" reads like "2021-03-05"; anything after
  // the day makes the whole text fail.
  if (!ReadDigits(text, at, 4, 4, year) || !Expect(text, at, '-') ||
      !ReadDigits(text, at, 1, 2, month) || !Expect(text, at, '-') ||
      !ReadDigits(text, at, 1, 2, day) || at != text.size())
    return 0;
  // An impossible date such as "2021-02-29" also yields 0.
  return DayCount(year, month, day).value_or(0);
}

bool ReadXsdDateTime(const std::string& text, TDateTime& value) {
  size_t at = 0;
  // A leading '-' (a year before year 1) is accepted here only to be rejected below.
  const bool negative = Expect(text, at, '-');
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The year takes 4 to 9 digits; every other part takes exactly two.
  if (negative || !ReadDigits(text, at, 4, 9, year) || !Expect(text, at, '-') ||
      !ReadDigits(text, at, 2, 2, month) || !Expect(text, at, '-') ||
      !ReadDigits(text, at, 2, 2, day) || !Expect(text, at, 'T') ||
      !ReadDigits(text, at, 2, 2, hour) || !Expect(text, at, ':') ||
      !ReadDigits(text, at, 2, 2, minute) || !Expect(text, at, ':') ||
      !ReadDigits(text, at, 2, 2, second))
    return false;
  double fraction = 0;
  // ".25" adds 0.2 and 0.05; a '.' with no digits after it fails the whole text.
  if (Expect(text, at, '.')) {
    double scale = 0.1;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at++] - '0') * scale;
      scale /= 10;
    }
    if (at == start) return false;
  }
  // A moment written without a zone is taken to be UTC: the JPK header's creation time is
  // the only such value read here, and nothing depends on its exact placement.
  int offsetMinutes = 0;
  // 'Z' means offset 0, the same as no zone at all.
  if (Expect(text, at, 'Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    int offsetHours = 0, offsetMins = 0;
    // The offset must have the form ±hh:mm, with hh at most 14 and mm at most 59.
    if (!ReadDigits(text, at, 2, 2, offsetHours) || !Expect(text, at, ':') ||
        !ReadDigits(text, at, 2, 2, offsetMins) || offsetHours > 14 || offsetMins > 59)
      return false;
    // "-05:30" gives -330. It is subtracted below, so local 10:00 at -05:30 becomes 15:30 UTC.
    offsetMinutes = sign * (offsetHours * 60 + offsetMins);
  }
  if (at != text.size()) return false;
  // 24:00:00 with no fraction is accepted as the end of the day; it yields 86400 seconds, which is
  // the start of the next day.
  const bool endOfDay = hour == 24 && minute == 0 && second == 0 && fraction == 0;
  if ((hour > 23 && !endOfDay) || minute > 59 || second > 59) return false;
  const std::optional<double> days = DayCount(year, month, day);
  if (!days) return false;
  // For 2021-03-15T10:30:00+01:00, 37800 s minus 3600 s of offset is 34200 s, or 0.395833 of a day
  // added to the day number. A sum below 0 or above 86400 s lands in the neighbouring day.
  const double seconds = hour * 3600.0 + minute * 60.0 + second + fraction - offsetMinutes * 60.0;
  value = *days + seconds / 86400.0;
  return true;
}

// ---- The parts ----

void TNaglowekJPK::Clear() {
  FKodFormularza.clear();
  // -1 marks a form variant or purpose that was not read; the reads fall back to the same -1 when
  // the number does not parse.
  FWariantFormularza = -1;
  FCelZlozenia = -1;
  FDataWytworzeniaJPK = 0;
  FRok = 0;
  FMiesiac = 0;
  FDataDo = 0;
  FDataOd = 0;
  FKodUrzedu.clear();
  FKodSystemowy.clear();
  FWersjaSchemy.clear();
}

void TNaglowekJPK::SetFullInfo(bool Value) {
  // Switching the mode drops the values read under the other mode, while setting the same mode
  // again keeps them.
  if (Value == FFullInfo) return;
  FFullInfo = Value;
  Clear();
}

// Copies every field except FFullInfo, which keeps this object's own mode; it always returns true.
bool TNaglowekJPK::CopyData(const TNaglowekJPK& Source) {
  Clear();
  FKodFormularza = Source.FKodFormularza;
  FWariantFormularza = Source.FWariantFormularza;
  FCelZlozenia = Source.FCelZlozenia;
  FDataWytworzeniaJPK = Source.FDataWytworzeniaJPK;
  FRok = Source.FRok;
  FMiesiac = Source.FMiesiac;
  FDataDo = Source.FDataDo;
  FDataOd = Source.FDataOd;
  FKodUrzedu = Source.FKodUrzedu;
  FKodSystemowy = Source.FKodSystemowy;
  FWersjaSchemy = Source.FWersjaSchemy;
  return true;
}

void TIdentyfikatorPodmiotuJPK::Clear() {
  FNIP.clear();
  FPelnaNazwa.clear();
  FImiePierwsze.clear();
  FNazwisko.clear();
  FDataUrodzenia = 0;
  FREGON.clear();
  FEmail.clear();
  FTelefon.clear();
  FOsFiz = false;
}

void TIdentyfikatorPodmiotuJPK::SetFullInfo(bool Value) {
  if (Value == FFullInfo) return;
  FFullInfo = Value;
  Clear();
}

void TAdresPodmiotuJPK::Clear() {
  // Clears through a list of member pointers, so a new address field must be added here as well as
  // in kAddressFields.
  for (std::string* field : {&FGmina, &FPowiat, &FWojewodztwo, &FNrDomu, &FKodKraju, &FNrLokalu,
                             &FKodPocztowy, &FUlica, &FMiejscowosc, &FPoczta})
    field->clear();
}

void TAdresPodmiotuJPK::SetFullInfo(bool Value) {
  if (Value == FFullInfo) return;
  FFullInfo = Value;
  Clear();
}

TPodmiot1JPK::TPodmiot1JPK(bool AFullInfo)
    : TJPKObject(AFullInfo), FAdresPodmiotu(AFullInfo), FIdentyfikatorPodmiotu(AFullInfo) {}

void TPodmiot1JPK::Clear() {
  FIdentyfikatorPodmiotu.Clear();
  FAdresPodmiotu.Clear();
}

// Passes the mode to both parts, and each part clears itself when the mode changes.
void TPodmiot1JPK::SetFullInfo(bool Value) {
  if (Value == FFullInfo) return;
  FFullInfo = Value;
  FIdentyfikatorPodmiotu.SetFullInfo(Value);
  FAdresPodmiotu.SetFullInfo(Value);
}

// ---- The reader ----

TJPKFileInfo::TJPKFileInfo(bool AFullInfo)
    : TJPKObject(AFullInfo), FNaglowek(AFullInfo), FPodmiot1(AFullInfo) {
  // Paired with XmlLibDone(true) in the destructor.
  XmlLibInit(true);
}

TJPKFileInfo::~TJPKFileInfo() {
  try {
    XmlLibDone(true);
  } catch (...) {
    // Tearing the layer down never matters more than freeing the reader.
  }
}

// Only the header and the subject clear themselves on a change; root and namespace fields stay
// until the next Clear.
void TJPKFileInfo::SetFullInfo(bool Value) {
  if (Value == FFullInfo) return;
  FFullInfo = Value;
  FNaglowek.SetFullInfo(Value);
  FPodmiot1.SetFullInfo(Value);
}

void TJPKFileInfo::Clear() {
  fRootName.clear();
  fRootPrefix.clear();
  fRootNamespaceUri.clear();
  FLsNsNames.clear();
  fnsString.clear();
  fPrefixNs.clear();
  FSourceFileName.clear();
  FDeklaracjaExists = false;
  FNaglowek.Clear();
  FPodmiot1.Clear();
}

bool TJPKFileInfo::NewFormatVAT() const {
  // Upper-cases first, so "jpk_v7m" counts too. KodSystemowy is filled only by a header read, so
  // with FullInfo off this stays false after MakeJPKInfo.
  return UpperAscii(FNaglowek.KodSystemowy()).find("JPK_V7") != std::string::npos;
}

void TJPKFileInfo::AddNsName(const std::string& line) { PutUnique(FLsNsNames, line); }

bool TJPKFileInfo::MakeJPKInfo(const std::string& xmlData, const std::string& xlmFilePath,
                               std::string& errText) {
  errText.clear();
  Clear();
  // Keeps only the last path component, and sets it even when xmlData supplies the content.
  if (!xlmFilePath.empty()) FSourceFileName = std::filesystem::path(xlmFilePath).filename();
  XmlLibInit(true);
  // The hold's destructor runs on every return below, after the returned value is computed. It
  // appends the layer's collected error text to errText and releases the hold taken by XmlLibInit.
  struct LayerHold {
    std::string& errText;
    ~LayerHold() {
      try {
        errText += TakeXmlErrors();
        XmlLibDone(true);
      } catch (...) {
      }
    }
  } hold{errText};
  // Discards errors left in the layer by earlier work, so errText receives only this call's
  // errors.
  TakeXmlErrors();
  // A non-empty xmlData wins over the path.
  if (!xmlData.empty()) return ReadMemory(xmlData, errText);
  // Also reached when both inputs are empty.
  if (!platform::IsFile(xlmFilePath)) {
    errText = RedFragment("Brak wymaganych danych wejściowych!");
    return false;
  }
  return ReadFile(xlmFilePath, errText);
}

// ---- File route: one streaming walk with one node budget ----

const TJPKFileInfo::TextField<TIdentyfikatorPodmiotuJPK> TJPKFileInfo::kIdentificationFields[] = {
    {"NIP", &TIdentyfikatorPodmiotuJPK::FNIP},
    {"PelnaNazwa", &TIdentyfikatorPodmiotuJPK::FPelnaNazwa},
    {"ImiePierwsze", &TIdentyfikatorPodmiotuJPK::FImiePierwsze},
    {"Nazwisko", &TIdentyfikatorPodmiotuJPK::FNazwisko},
    {"REGON", &TIdentyfikatorPodmiotuJPK::FREGON},
    {"Email", &TIdentyfikatorPodmiotuJPK::FEmail},
    {"Telefon", &TIdentyfikatorPodmiotuJPK::FTelefon}};

// The address elements, looked up by name in either route; the memory route queries them in this
// order.
const TJPKFileInfo::TextField<TAdresPodmiotuJPK> TJPKFileInfo::kAddressFields[] = {
    {"KodKraju", &TAdresPodmiotuJPK::FKodKraju},
    {"Wojewodztwo", &TAdresPodmiotuJPK::FWojewodztwo},
    {"Powiat", &TAdresPodmiotuJPK::FPowiat},
    {"Gmina", &TAdresPodmiotuJPK::FGmina},
    {"Ulica", &TAdresPodmiotuJPK::FUlica},
    {"NrDomu", &TAdresPodmiotuJPK::FNrDomu},
    {"NrLokalu", &TAdresPodmiotuJPK::FNrLokalu},
    {"Miejscowosc", &TAdresPodmiotuJPK::FMiejscowosc},
    {"KodPocztowy", &TAdresPodmiotuJPK::FKodPocztowy},
    {"Poczta", &TAdresPodmiotuJPK::FPoczta}};

namespace {

// The field of `record` that the table names `name` (in any letter case); null for none.
template <typename Record, typename Table>
std::string* TextFieldNamed(Record& record, const Table& table, std::string_view name) {
  // The comparison ignores case because FileWalk passes upper-cased local names.
  for (const auto& row : table)
    if (platform::EqualsIgnoreAsciiCase(row.name, name)) return &(record.*row.member);
  return nullptr;
}

}  // namespace

// Walks a streaming reader forward once. The reader's position and the last read result live in r_
// and result_, so each helper must leave the reader where the next turn has to start. counter_
// counts turns against kNodeBudget.
class TJPKFileInfo::FileWalk {
 public:
  FileWalk(TJPKFileInfo& info, xmlTextReaderPtr reader) : info_(info), r_(reader) {}

  // False with a message in `errText` for a root other than JPK.
  bool Run(std::string& errText) {
    // The first element is taken as the root; comments and other non-element nodes before it are
    // stepped over within the budget.
    Step();
    bool rootFound = false;
    while (result_ == 1 && counter_ < kNodeBudget) {
      ++counter_;
      if (IsElement()) {
        // Compares upper-cased local names, so neither prefix nor letter case matters: <tns:jpk>
        // passes.
        if (Name() != "JPK") {
          errText = RedFragment("Nieprawidłowy plik JPK!");
          return false;
        }
        if (info_.FullInfo()) {
          ReadRoot();
        } else {
          Step();
        }
        rootFound = true;
        break;
      }
      Step();
    }
    // No root was found within the budget, or the reader stopped. A message is set only when the
    // reader is still going; an empty or unreadable file gets no message here.
    if (!rootFound) {
      if (result_ == 1) errText = RedFragment("Nieprawidłowy plik JPK!");
      return false;
    }
    while (result_ == 1 && counter_ < kNodeBudget) {
      // Without FullInfo the header is stepped over like any other node.
      if (IsElement() && Name() == "NAGLOWEK" && info_.FullInfo()) {
        ReadHeader();
        ++counter_;
      } else if (IsElement() && Name() == "PODMIOT1") {
        ReadSubject();
        // The walk ends its field reading at the subject; later nodes are visited only to find
        // Deklaracja.
        break;
      } else {
        Step();
        ++counter_;
      }
    }
    // Needs the KodSystemowy from a full header read. The search continues from the end of
    // Podmiot1 with whatever budget remains.
    if (info_.NewFormatVAT()) {
      while (result_ == 1 && counter_ < kNodeBudget) {
        if (IsElement() && Name() == "DEKLARACJA") {
          info_.FDeklaracjaExists = true;
          break;
        }
        Step();
        ++counter_;
      }
    }
    // Also false when the document ended or the reader failed during the walk, even if fields were
    // already filled.
    return result_ == 1;
  }

 private:
  void Step() { result_ = xmlTextReaderRead(r_); }
  bool IsElement() const { return xmlTextReaderNodeType(r_) == XML_READER_TYPE_ELEMENT; }
  std::string Name() const { return UpperAscii(FromXml(xmlTextReaderConstLocalName(r_))); }
  int Depth() const { return xmlTextReaderDepth(r_); }

  // One step; the text of the node it reaches, when that is text.
  std::string Text() {
    // Leaves the reader on the text node, so the caller's next Step reaches the element's end tag.
    // For an element without text, the step lands on whatever comes next and an empty string comes
    // back.
    Step();
    if (result_ != 1) return {};
    const int type = xmlTextReaderNodeType(r_);
    if (type != XML_READER_TYPE_TEXT && type != XML_READER_TYPE_CDATA) return {};
    if (xmlTextReaderHasValue(r_) != 1) return {};
    return FromXml(xmlTextReaderConstValue(r_));
  }

  std::string Attribute(const char* name) const {
    platform::XmlCharPtr value(xmlTextReaderGetAttribute(r_, platform::ToXml(name)));
    return FromXml(value.get());
  }

  void ReadRoot() {
    info_.fRootName = FromXml(xmlTextReaderConstLocalName(r_));
    info_.fRootPrefix = FromXml(xmlTextReaderConstPrefix(r_));
    info_.fRootNamespaceUri = FromXml(xmlTextReaderConstNamespaceUri(r_));
    if (xmlTextReaderHasAttributes(r_) == 1) {
      while (xmlTextReaderMoveToNextAttribute(r_) == 1)
        info_.AddNsName(FromXml(xmlTextReaderConstName(r_)) + "=" +
                        FromXml(xmlTextReaderConstValue(r_)));
    }
    // Moving across the attributes does not touch result_; the walk carries on from the last
    // attribute.
    result_ = 1;
  }

  void ReadHeader() {
    TNaglowekJPK& header = info_.FNaglowek;
    const int depth = Depth();
    Step();
    // The header's end tag has the header's own depth, so the loop ends on it.
    while (result_ == 1 && Depth() > depth) {
      // A handled element's Text has left the reader on its text, and this Step moves on;
      // unhandled nodes are stepped inside TreatHeaderNode.
      if (TreatHeaderNode(header) && result_ == 1) Step();
      ++counter_;
    }
  }

  // True when a row of the header's table applied.
  bool TreatHeaderNode(TNaglowekJPK& header) {
    if (!IsElement()) {
      Step();
      return false;
    }
    const std::string name = Name();
    if (name == "KODFORMULARZA") {
      // The attributes are taken only while still empty, so the first KodFormularza sets them.
      // They must be read before Text steps off the element.
      if (header.FKodSystemowy.empty()) header.FKodSystemowy = Attribute("kodSystemowy");
      if (header.FWersjaSchemy.empty()) header.FWersjaSchemy = Attribute("wersjaSchemy");
      header.FKodFormularza = Text();
    } else if (name == "WARIANTFORMULARZA" || name == "CELZLOZENIA") {
      const std::string text = Text();
      int32_t& field = name == "CELZLOZENIA" ? header.FCelZlozenia : header.FWariantFormularza;
      // A text that is not an integer gives -1; an empty one leaves the field as it was.
      if (!text.empty()) field = IntegerOr(text, -1);
    } else if (name == "DATAWYTWORZENIAJPK") {
      const std::string text = Text();
      TDateTime moment = 0;
      // An unreadable moment keeps the previous value, which is 0 after Clear.
      if (!text.empty() && ReadXsdDateTime(text, moment)) header.FDataWytworzeniaJPK = moment;
    } else if (name == "DATAOD" || name == "DATADO") {
      const std::string text = Text();
      if (!text.empty()) (name == "DATAOD" ? header.FDataOd : header.FDataDo) = ReadJpkDate(text);
    } else if (name == "ROK" || name == "MIESIAC") {
      const std::string text = Text();
      if (!text.empty()) (name == "ROK" ? header.FRok : header.FMiesiac) = IntegerOr(text, 0);
    } else if (name == "KODURZEDU") {
      header.FKodUrzedu = Text();
    } else {
      Step();
      return false;
    }
    return true;
  }

  void ReadSubject() {
    const int depth = Depth();
    Step();
    // The loop ends when a turn starts at Podmiot1's own depth, which is its end tag.
    while (result_ == 1) {
      int noted = Depth();
      const std::string name = IsElement() ? Name() : std::string();
      TIdentyfikatorPodmiotuJPK& id = info_.FPodmiot1.IdentyfikatorPodmiotu();
      if (name == "IDENTYFIKATORPODMIOTU" || name == "OSOBAFIZYCZNA" ||
          name == "OSOBANIEFIZYCZNA") {
        // Which of the two containers holds the identification decides OsFiz.
        if (name == "OSOBAFIZYCZNA") id.FOsFiz = true;
        if (name == "OSOBANIEFIZYCZNA") id.FOsFiz = false;
        ReadIdentification(false);
      } else if (name == "NIP") {
        // A NIP directly under Podmiot1 makes Podmiot1 the container. The nested read then
        // consumes Podmiot1's end tag and returns its depth, and copying that into noted ends this
        // loop as well.
        noted = ReadIdentification(true);
      } else if (name == "ADRESPODMIOTU" && info_.FullInfo()) {
        ReadAddress();
      } else {
        Step();
      }
      ++counter_;
      if (noted == depth) break;
    }
  }

  // Runs the turns of a container whose depth is `container`; `fill` treats an element and
  // gives true when it took the node. The depth of the node the last turn started on.
  template <typename Fill>
  int ReadChildren(int container, Fill fill) {
    // Starts below the container, so a reader that has already finished never reports the
    // container's depth.
    int noted = container + 1;
    while (result_ == 1) {
      noted = Depth();
      // Nodes the fill does not take are stepped here. A taken node was moved onto its text by the
      // fill's Text, and the next turn steps off that text.
      if (!(IsElement() && fill(Name()))) Step();
      ++counter_;
      // The container's end tag has the container's depth, so the turn that starts on it is the
      // last.
      if (noted == container) break;
    }
    return noted;
  }

  // At a container element, or (`atNip`) at a NIP element whose parent is taken for the
  // container.
  int ReadIdentification(bool atNip) {
    TIdentyfikatorPodmiotuJPK& id = info_.FPodmiot1.IdentyfikatorPodmiotu();
    // At NIP the NIP element is itself the first child, so there is no Step and the first turn
    // hands NIP to the fill.
    const int container = atNip ? Depth() - 1 : Depth();
    if (!atNip) Step();
    return ReadChildren(container, [&](const std::string& name) {
      std::string* field = TextFieldNamed(id, kIdentificationFields, name);
      if (field != nullptr) {
        field->clear();
        *field = Text();
        return true;
      }
      if (name == "DATAURODZENIA") {
        const std::string text = Text();
        // DataUrodzenia is a date, which is why it has no row in kIdentificationFields.
        if (!text.empty()) id.FDataUrodzenia = ReadJpkDate(text);
        return true;
      }
      return false;
    });
  }

  void ReadAddress() {
    TAdresPodmiotuJPK& address = info_.FPodmiot1.AdresPodmiotu();
    const int container = Depth();
    Step();
    ReadChildren(container, [&](const std::string& name) {
      std::string* field = TextFieldNamed(address, kAddressFields, name);
      if (field == nullptr) return false;
      field->clear();
      *field = Text();
      return true;
    });
  }

  TJPKFileInfo& info_;
  xmlTextReaderPtr r_;
  int result_ = 0;
  int counter_ = 0;
};

bool TJPKFileInfo::ReadFile(const std::string& path, std::string& errText) {
  // The scope applies the outside-document entity policy while the reader is open.
  XmlWorkScope scope(EntityPolicy::OutsideDocument);
  const XmlTextReaderPtr reader = OpenOutsideReader(path, kQuietOptions);
  // A reader that fails to open returns false without adding a message here.
  if (!reader) return false;
  FileWalk walk(*this, reader.get());
  const bool read = walk.Run(errText);
  scope.RaiseRecorded();
  return read;
}

// ---- Memory route: a tree and XPath queries ----

namespace {

// The content of the one node the expression finds (asked again without the query prefix when
// it finds nothing); empty for none or several.
xmlNodePtr QueryNode(xmlDocPtr doc, const std::string& expression, const std::string& prefix,
                     const std::string& namespaces) {
  platform::XmlXPathObjectPtr result = EvalXPath(doc, expression, namespaces);
  // When the qualified expression finds nothing, every "prefix:" is removed and the plain form is
  // tried. For example, .//tns:Rok becomes .//Rok for a document whose elements carry no prefix.
  if (!result) {
    std::string plain = expression;
    const std::string qualified = prefix + ":";
    for (size_t at = plain.find(qualified); !qualified.empty() && at != std::string::npos;
         at = plain.find(qualified, at))
      plain.erase(at, qualified.size());
    result = EvalXPath(doc, plain, namespaces);
  }
  // Several matches count as none, so an ambiguous element leaves its field empty.
  if (!result || result->nodesetval->nodeNr != 1) return nullptr;
  return result->nodesetval->nodeTab[0];
}

std::string PropText(xmlNodePtr node, const char* name) {
  // xmlGetProp returns a copy the caller must free, and XmlCharPtr holds it.
  platform::XmlCharPtr value(xmlGetProp(node, platform::ToXml(name)));
  return FromXml(value.get());
}

}  // namespace

// Elements of one parsed document, looked up below the document's root by the prefix and the
// namespace list its root declares.
class TJPKFileInfo::DocumentQuery {
 public:
  DocumentQuery(xmlDocPtr doc, std::string prefix, const std::string& namespaces)
      : doc_(doc), prefix_(std::move(prefix)), namespaces_(namespaces) {}

  const std::string& P() const { return prefix_; }
  xmlDocPtr Doc() const { return doc_; }
  const std::string& Namespaces() const { return namespaces_; }

  xmlNodePtr Node(const std::string& expression) const {
    return QueryNode(doc_, expression, prefix_, namespaces_);
  }
  // The text of the first of `expressions` (each searched below the root) that has one.
  std::string Text(std::initializer_list<std::string> expressions) const {
    for (const std::string& expression : expressions) {
      // Each expression is searched anywhere below the root with ".//". The first non-empty text
      // wins, so the order of `expressions` sets the priority.
      if (const xmlNodePtr found = Node(".//" + expression)) {
        std::string content = XmlStringToText(found);
        if (!content.empty()) return content;
      }
    }
    return std::string();
  }

 private:
  xmlDocPtr doc_;
  std::string prefix_;
  // A reference: the query must not outlive the string it was given, which is fnsString in
  // ReadMemory.
  const std::string& namespaces_;
};

bool TJPKFileInfo::ReadMemory(const std::string& xmlData, std::string& errText) {
  const platform::XmlDocPtr doc = ReadOutsideMemory(xmlData, kQuietOptions);
  // A document that does not parse gets a message; a parsed document without a root element
  // returns false with none.
  if (!doc) {
    errText = RedFragment("Błąd przetwarzania danych wejściowych!");
    return false;
  }
  const xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return false;
  // Must run first, because the query below needs fPrefixNs and fnsString.
  ReadRootNamespaces(doc.get(), root);
  const DocumentQuery query(doc.get(), fPrefixNs, fnsString);
  if (FullInfo()) ReadHeader(query);
  ReadSubject(query);
  if (FullInfo()) ReadAddress(query);
  if (NewFormatVAT()) {
    // Tried with the document prefix and then without it; a match in either sets the flag.
    FDeklaracjaExists =
        EvalXPath(doc.get(), ".//" + fPrefixNs + ":Deklaracja", fnsString) != nullptr ||
        EvalXPath(doc.get(), ".//Deklaracja", fnsString) != nullptr;
  }
  return true;
}

void TJPKFileInfo::ReadRootNamespaces(xmlDocPtr doc, xmlNodePtr root) {
  // The root's prefix, or empty for a root in a default namespace or in none.
  fPrefixNs = root->ns != nullptr ? FromXml(root->ns->prefix) : std::string();
  fRootName = FromXml(root->name);
  fRootPrefix = fPrefixNs;
  if (root->ns != nullptr) fRootNamespaceUri = FromXml(root->ns->href);
  // Without a prefix, the root's name is used as the prefix, e.g. "JPK", so that queries such as
  // JPK:Naglowek can name the default namespace.
  if (fPrefixNs.empty()) fPrefixNs = fRootName;
  std::vector<std::string> items;
  for (xmlNsPtr ns = root->ns; ns != nullptr; ns = ns->next) {
    // A declaration without a prefix (the default namespace) is listed under fPrefixNs, giving
    // "JPK=" followed by its URI.
    const std::string prefix = ns->prefix != nullptr ? FromXml(ns->prefix) : fPrefixNs;
    const std::string uri = FromXml(ns->href);
    if (!prefix.empty() || !uri.empty()) PutUnique(items, prefix + "=" + uri);
  }
  // Then adds every namespace in scope at the root that has both a prefix and a URI; PutUnique
  // drops duplicates of the entries above.
  if (xmlNsPtr* inScope = xmlGetNsList(doc, root)) {
    for (xmlNsPtr* ns = inScope; *ns != nullptr; ++ns) {
      const std::string prefix = FromXml((*ns)->prefix);
      const std::string uri = FromXml((*ns)->href);
      if (!prefix.empty() && !uri.empty()) PutUnique(items, prefix + "=" + uri);
    }
    // The array from xmlGetNsList is freed here; the namespaces it points to belong to the tree.
    xmlFree(inScope);
  }
  for (const std::string& item : items) {
    // fnsString becomes the space-separated "prefix=uri" list handed to every XPath query, and
    // LsNsNames receives the same entries.
    fnsString += (fnsString.empty() ? "" : " ") + item;
    AddNsName(item);
  }
}

void TJPKFileInfo::ReadHeader(const DocumentQuery& query) {
  const std::string& P = query.P();
  TNaglowekJPK& h = FNaglowek;
  h.FKodSystemowy.clear();
  h.FWersjaSchemy.clear();
  if (const xmlNodePtr form = query.Node(".//" + P + ":KodFormularza")) {
    h.FKodFormularza = XmlStringToText(form);
    h.FKodSystemowy = PropText(form, "kodSystemowy");
    h.FWersjaSchemy = PropText(form, "wersjaSchemy");
  }
  // An absent or non-numeric element gives -1.
  h.FWariantFormularza = IntegerOr(query.Text({P + ":WariantFormularza"}), -1);
  h.FCelZlozenia = IntegerOr(query.Text({P + ":CelZlozenia"}), -1);
  if (const std::string created = query.Text({P + ":DataWytworzeniaJPK"}); !created.empty()) {
    TDateTime moment = 0;
    if (ReadXsdDateTime(created, moment)) h.FDataWytworzeniaJPK = moment;
  }
  if (const std::string from = query.Text({P + ":DataOd"}); !from.empty())
    h.FDataOd = ReadJpkDate(from);
  if (const std::string to = query.Text({P + ":DataDo"}); !to.empty()) h.FDataDo = ReadJpkDate(to);
  // Rok and Miesiac fall back to 0 when their text is not an integer.
  if (const std::string year = query.Text({P + ":Rok"}); !year.empty()) h.FRok = IntegerOr(year, 0);
  if (const std::string month = query.Text({P + ":Miesiac"}); !month.empty())
    h.FMiesiac = IntegerOr(month, 0);
  h.FKodUrzedu = query.Text({P + ":KodUrzedu"});
}

void TJPKFileInfo::ReadSubject(const DocumentQuery& query) {
  const std::string& P = query.P();
  TIdentyfikatorPodmiotuJPK& id = FPodmiot1.IdentyfikatorPodmiotu();
  // Alternatives for the different layouts of Podmiot1, where the first non-empty text wins. Steps
  // written with etd: depend on the root's namespace list declaring etd.
  id.FNIP = query.Text({P + ":Podmiot1/" + P + ":NIP", P + ":OsobaFizyczna/etd:NIP",
                        P + ":OsobaNiefizyczna/" + P + ":NIP"});
  id.FPelnaNazwa =
      query.Text({P + ":Podmiot1/" + P + ":PelnaNazwa", P + ":IdentyfikatorPodmiotu/etd:PelnaNazwa",
                  P + ":OsobaNiefizyczna/" + P + ":PelnaNazwa"});
  id.FImiePierwsze = query.Text({P + ":OsobaFizyczna/etd:ImiePierwsze"});
  id.FNazwisko = query.Text({P + ":OsobaFizyczna/etd:Nazwisko"});
  if (const std::string born = query.Text({P + ":OsobaFizyczna/etd:DataUrodzenia"}); !born.empty())
    id.FDataUrodzenia = ReadJpkDate(born);
  id.FEmail = query.Text({P + ":Podmiot1/" + P + ":Email", P + ":OsobaFizyczna/" + P + ":Email",
                          P + ":OsobaNiefizyczna/" + P + ":Email"});
  id.FTelefon = query.Text(
      {P + ":OsobaFizyczna/" + P + ":Telefon", P + ":OsobaNiefizyczna/" + P + ":Telefon"});
  id.FREGON = query.Text({P + ":IdentyfikatorPodmiotu/etd:REGON"});
}

void TJPKFileInfo::ReadAddress(const DocumentQuery& query) {
  TAdresPodmiotuJPK& a = FPodmiot1.AdresPodmiotu();
  // Every address field is overwritten, with an empty string where its element is not found.
  for (const auto& [name, member] : kAddressFields)
    a.*member = query.Text({query.P() + ":AdresPodmiotu/etd:" + std::string(name)});
}

}  // namespace qerlin::xml
