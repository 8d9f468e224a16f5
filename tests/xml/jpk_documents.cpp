#include "jpk_documents.h"

#include <fstream>
#include <stdexcept>

#include "support/test_support.h"

namespace qerlin::xml::test {

namespace fs = std::filesystem;

namespace {

const char* const kHead = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<JPK xmlns="http://crd.gov.pl/wzor/2025/12/19/14090/">
)xml";

const char* const kHeader = R"xml(  <Naglowek>
    <KodFormularza kodSystemowy="JPK_V7M (3)" wersjaSchemy="1-0E">JPK_VAT</KodFormularza>
    <WariantFormularza>3</WariantFormularza>
    <DataWytworzeniaJPK>2026-03-10T10:00:00Z</DataWytworzeniaJPK>
    <NazwaSystemu>QerlinUI</NazwaSystemu>
    <CelZlozenia poz="P_7">1</CelZlozenia>
    <KodUrzedu>1471</KodUrzedu>
    <Rok>2026</Rok>
    <Miesiac>2</Miesiac>
  </Naglowek>
  <Podmiot1 rola="Podatnik">
    <OsobaNiefizyczna>
      <NIP>5261040828</NIP>
      <PelnaNazwa>Firma Testowa sp. z o.o.</PelnaNazwa>
      <Email>biuro@example.com</Email>
    </OsobaNiefizyczna>
  </Podmiot1>
  <Ewidencja>
)xml";

std::string Row(int number) {
  return "    <SprzedazWiersz>\n      <LpSprzedazy>" + std::to_string(number) +
         "</LpSprzedazy>\n"
         "      <NrKontrahenta>5261040828</NrKontrahenta>\n"
         "      <NazwaKontrahenta>Kontrahent</NazwaKontrahenta>\n"
         "      <DowodSprzedazy>FV/" +
         std::to_string(number) +
         "/2026</DowodSprzedazy>\n"
         "      <DataWystawienia>2026-02-03</DataWystawienia>\n"
         "      <OFF>1</OFF>\n"
         "      <K_19>100.00</K_19>\n"
         "      <K_20>23.00</K_20>\n"
         "    </SprzedazWiersz>\n";
}

std::string Tail(int rows) {
  return "    <SprzedazCtrl>\n      <LiczbaWierszySprzedazy>" + std::to_string(rows) +
         "</LiczbaWierszySprzedazy>\n      <PodatekNalezny>" + std::to_string(23 * rows) +
         ".00</PodatekNalezny>\n    </SprzedazCtrl>\n"
         "    <ZakupCtrl>\n      <LiczbaWierszyZakupow>0</LiczbaWierszyZakupow>\n"
         "      <PodatekNaliczony>0.00</PodatekNaliczony>\n    </ZakupCtrl>\n"
         "  </Ewidencja>\n</JPK>\n";
}

}  // namespace

void CopyV7mSchemas(const fs::path& folder, const std::string& mainName) {
  const fs::path source = qerlin::test::SharedDataDir() / kV7mData;
  for (const char* name : {"KodyKrajow.xsd", "KodyUrzedowSkarbowych.xsd", "StrukturyDanych.xsd"})
    fs::copy_file(source / name, folder / name, fs::copy_options::overwrite_existing);
  fs::copy_file(source / "jpk_v7m.xsd", folder / mainName, fs::copy_options::overwrite_existing);
}

std::string V7mDocument(int rows) {
  std::string text = std::string(kHead) + kHeader;
  for (int i = 1; i <= rows; ++i) text += Row(i);
  return text + Tail(rows);
}

void WriteV7mFileOfSize(const fs::path& path, uint64_t size, int commentsInHeader) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string start = kHead;
  for (int i = 0; i < commentsInHeader; ++i) start += "  <!-- uwaga -->\n";
  start += kHeader;
  const std::string tail = Tail(1);
  const std::string body = start + Row(1) + tail;
  if (body.size() > size) throw std::invalid_argument("document larger than the size asked for");
  out << body;
  // The rest: comment lines of 1 KiB after the root, the last one cut to fit.
  const std::string filler = "<!--" + std::string(1024 - 8, 'x') + "-->\n";
  uint64_t left = size - body.size();
  while (left >= filler.size() + 8) {
    out << filler;
    left -= filler.size();
  }
  if (left > 0) {
    if (left < 8) {
      out << std::string(left, '\n');
    } else {
      out << "<!--" << std::string(left - 8, 'x') << "-->\n";
    }
  }
  out.close();
  if (!out || fs::file_size(path) != size) throw std::runtime_error("cannot write the document");
}

}  // namespace qerlin::xml::test
