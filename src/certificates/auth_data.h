// Authorizing data: what a person gives instead of a signature (tax number or personal number,
// names, birth date and an amount), its comma text, and the classifier that tells a tax number
// from a personal number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/format_settings.h"

namespace qerlin {

// A calendar date as a day count from 1899-12-30 (day zero); 0 also means "not given".
using TDayNumber = platform::TDayNumber;
// Currency: a signed count of ten-thousandths of a złoty.
using TCurrency = platform::TCurrency;

// The date and number formats of authorizing data: the process's format settings as the module
// found them, with "yyyy-MM-dd", "-" between the parts and "." as decimal point, so that the
// user's locale plays no part.
namespace AuthDataFormatSettings {

const platform::FormatSettings& Settings();

TDayNumber DayNumberFromDate(int year, unsigned month, unsigned day);
// "yyyy-MM-dd"; years below 1000 get leading zeros.
std::string FormatDate(TDayNumber day);
// A date at the start of `text`: year, month and day separated by "-", the day not followed by
// another digit. A one- or two-digit year follows the process's two-digit-year window.
std::optional<TDayNumber> ParseDateAtStart(std::string_view text);

// "0.00": at least one integer digit, two decimals rounded half away from zero, "." as point,
// no thousands separators, "-" in front of a negative amount that does not round to zero.
std::string FormatAmount(TCurrency amount);
// A decimal number with "." as the decimal point (blanks around it and a sign allowed; more than
// four decimals are rounded half away from zero); nullopt for anything else or out of range.
std::optional<TCurrency> ParseAmount(std::string_view text);

}  // namespace AuthDataFormatSettings

// The record is copied as a whole. The texts are personal data: the old contents of a field are
// overwritten in memory when the field is replaced, cleared or the record goes.
struct TAuthData {
  std::string FNIP;
  std::string FPESEL;
  std::string FImie;
  std::string FNazwisko;
  TDayNumber FDataUrodzenia = 0;
  TCurrency FKwota = 0;
  std::string FAsComma;  // the comma text last made or given; emptied by every setter

  TAuthData() = default;
  TAuthData(const TAuthData& other) = default;
  TAuthData(TAuthData&& other) noexcept = default;
  TAuthData& operator=(const TAuthData& other);
  TAuthData& operator=(TAuthData&& other) noexcept;
  ~TAuthData();

  void Clear();
  // Builds the comma text, keeps it in FAsComma and returns it.
  const std::string& GetAsComma();
  // True unless a tax or personal number, first name, surname and birth date are all given.
  bool IsEmpty() const;
  // Reads the fields from a comma text; never fails (see the .cpp for the reading rules).
  void SetAsComma(const std::string& text);

  void SetNIP(const std::string& value);
  void SetPESEL(const std::string& value);
  void SetImie(const std::string& value);
  void SetNazwisko(const std::string& value);
  void SetDataUrodzenia(TDayNumber value);
  void SetKwota(TCurrency value);

 private:
  void WipeAll();
};

// Why authorizing data cannot be taken, or nullopt when they can: a text field that holds a
// control character (C0, DEL or C1; a tab or line break too), a non-character (U+FFFE, U+FFFF)
// or bytes that are no UTF-8 could not be written into the authorizing-data document as given.
// Names the first such field by its comma-text key.
std::optional<std::string> AuthDataRefusal(const TAuthData& data);

// Classifier results.
enum : int {
  kNipPeselEmpty = 0,
  kNipPeselNeither = 1,
  kNipPeselNIP = 2,
  kNipPeselPESEL = 3,
};

// Tells a tax number (NIP) from a personal number (PESEL) by its shape only (length, digits,
// dashes, a two-character country prefix); no check digit is computed. The text is taken as
// given (callers trim it).
int RozpoznajNIPPESEL(std::string_view text);

}  // namespace qerlin
