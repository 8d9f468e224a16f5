// The authorizing-data comma text (SetCertFile's "AUTHDATA:" text) read from any bytes: no
// fault, and the comma text made from what was read is read back to the same text (the text
// form writes an amount to the grosz, so the first reading may lose digits; the second may not).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "certificates/auth_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qerlin::TAuthData read;
  read.SetAsComma(text);
  (void)read.IsEmpty();
  (void)qerlin::RozpoznajNIPPESEL(read.FNIP);
  (void)qerlin::RozpoznajNIPPESEL(read.FPESEL);
  (void)qerlin::AuthDataFormatSettings::ParseDateAtStart(text);
  (void)qerlin::AuthDataFormatSettings::ParseAmount(text);

  const std::string written = read.GetAsComma();
  qerlin::TAuthData again;
  again.SetAsComma(written);
  if (again.FNIP != read.FNIP || again.FPESEL != read.FPESEL || again.FImie != read.FImie ||
      again.FNazwisko != read.FNazwisko || again.FDataUrodzenia != read.FDataUrodzenia ||
      again.GetAsComma() != written)
    std::abort();
  return 0;
}
