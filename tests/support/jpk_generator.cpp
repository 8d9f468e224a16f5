/*
 * Builds JPK_V7M documents as text: prolog, fixed header, sales rows and a tail whose control sums
 * are the row count and tax total. JpkDocument repeats the default row in memory; the varied form
 * streams parts from VariedSalesRows through a sink, which VariedJpkDocument appends to a string
 * and WriteVariedJpkFile writes to a file, so both give the same bytes for the same arguments.
 */
#include "support/jpk_generator.h"

#include <cstdio>
#include <memory>

namespace qerlin::test {

namespace {

const char* const kNames[] = {"Przedsiębiorstwo Handlowe Kowalski Sp. z o.o.",
                              "Jan Nowak Usługi Remontowe",
                              "Zakład Produkcyjny MAR-POL S.A.",
                              "Hurtownia Spożywcza Wiśniewski i Wspólnicy Sp.j.",
                              "Biuro Rachunkowe Zielińska",
                              "Transport Międzynarodowy Lewandowski",
                              "Apteka Pod Lipami s.c.",
                              "Kamiński Instalacje Elektryczne"};
const char* const kCities[] = {"Warszawa", "Kraków",   "Łódź",      "Wrocław", "Poznań",
                               "Gdańsk",   "Szczecin", "Bydgoszcz", "Lublin",  "Białystok"};

// Integer division splits the cents, so 12345 prints "123.45" and 5 prints "0.05".
std::string Amount(int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return text;
}

// Writes the varied document through `emit(std::string)`.
template <typename Emit>
void EmitVaried(uint64_t bytes, const JpkForm& form, Emit emit) {
  std::string start = JpkProlog(form) + JpkHeader(form) + kJpkEvidenceStart;
  // The estimate counts the tail with zero sums, and the real tail's numbers are usually longer,
  // so the result may run a few bytes past `bytes`; when start and tail already reach `bytes`, no
  // row is written.
  uint64_t written = start.size() + JpkTail(0, 0).size();
  emit(start);
  VariedSalesRows rows;
  int64_t count = 0;
  int64_t taxCents = 0;
  // The last row may overshoot `bytes` by up to its own length; count and taxCents follow every
  // row emitted, so the control sums match the rows.
  while (written < bytes) {
    const SalesRow row = rows.Next();
    const std::string text = SalesRowXml(row);
    ++count;
    taxCents += row.TaxCents();
    written += text.size();
    emit(text);
  }
  emit(JpkTail(count, taxCents));
}

}  // namespace

std::string JpkProlog(const JpkForm& form) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JPK xmlns=\"") +
         form.namespaceUri + "\">\n";
}

std::string JpkHeader(const JpkForm& form) {
  return std::string("  <Naglowek>\n    <KodFormularza kodSystemowy=\"") + form.systemCode +
         "\" wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>\n"
         "    <WariantFormularza>" +
         std::to_string(form.variant) +
         "</WariantFormularza>\n"
         "    <DataWytworzeniaJPK>2026-03-10T10:00:00Z</DataWytworzeniaJPK>\n"
         "    <NazwaSystemu>QerlinUI</NazwaSystemu>\n"
         "    <CelZlozenia poz=\"P_7\">1</CelZlozenia>\n"
         "    <KodUrzedu>1471</KodUrzedu>\n"
         "    <Rok>2026</Rok>\n"
         "    <Miesiac>2</Miesiac>\n"
         "  </Naglowek>\n"
         "  <Podmiot1 rola=\"Podatnik\">\n"
         "    <OsobaNiefizyczna>\n"
         "      <NIP>5261040828</NIP>\n"
         "      <PelnaNazwa>Firma Testowa sp. z o.o.</PelnaNazwa>\n"
         "      <Email>biuro@example.com</Email>\n"
         "    </OsobaNiefizyczna>\n"
         "  </Podmiot1>\n";
}

std::string SalesRowXml(const SalesRow& row) {
  const std::string number = std::to_string(row.number);
  // Three chars hold two digits and the terminator: varied days are 1 to 28, and the default 3
  // prints "03".
  char day[3];
  std::snprintf(day, sizeof day, "%02d", row.day);
  return "    <SprzedazWiersz>\n      <LpSprzedazy>" + number +
         "</LpSprzedazy>\n"
         "      <NrKontrahenta>" +
         std::to_string(row.contractor) +
         "</NrKontrahenta>\n"
         "      <NazwaKontrahenta>" +
         row.contractorName +
         "</NazwaKontrahenta>\n"
         "      <DowodSprzedazy>FV/" +
         number +
         "/2026</DowodSprzedazy>\n"
         "      <DataWystawienia>2026-02-" +
         day +
         "</DataWystawienia>\n"
         "      <OFF>1</OFF>\n"
         "      <K_19>" +
         Amount(row.netCents) + "</K_19>\n      <K_20>" + Amount(row.TaxCents()) +
         "</K_20>\n    </SprzedazWiersz>\n";
}

SalesRow VariedSalesRows::Next() {
  // A xorshift step with shifts 13, 7 and 17; from the fixed starting state it yields the same
  // sequence in every run.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  const uint64_t r = state_;
  SalesRow row;
  row.number = ++number_;
  // The contractor falls in 5200000000 to 6099999998, the day in 1 to 28 and the net amount in 0
  // to 4999999 cents; the name and city indices stay within the 8 and 10 entries.
  row.contractor = 5200000000ull + r % 899999999;
  row.contractorName = std::string(kNames[(r >> 20) % 8]) + ", " + kCities[(r >> 24) % 10];
  row.day = static_cast<int>((r >> 40) % 28 + 1);
  row.netCents = static_cast<int64_t>(r % 5000000);
  return row;
}

std::string JpkTail(int64_t rows, int64_t taxCents) {
  return "    <SprzedazCtrl>\n      <LiczbaWierszySprzedazy>" + std::to_string(rows) +
         "</LiczbaWierszySprzedazy>\n      <PodatekNalezny>" + Amount(taxCents) +
         "</PodatekNalezny>\n    </SprzedazCtrl>\n"
         "    <ZakupCtrl>\n      <LiczbaWierszyZakupow>0</LiczbaWierszyZakupow>\n"
         "      <PodatekNaliczony>0.00</PodatekNaliczony>\n    </ZakupCtrl>\n"
         "  </Ewidencja>\n</JPK>\n";
}

std::string JpkDocument(int rows, const JpkForm& form) {
  std::string text = JpkProlog(form) + JpkHeader(form) + kJpkEvidenceStart;
  SalesRow row;
  for (int i = 1; i <= rows; ++i) {
    row.number = i;
    text += SalesRowXml(row);
  }
  // Every row is the default, so the tax sum is rows times one row's tax: 3 rows give 3 × 2300 =
  // 6900 cents, printed "69.00".
  return text + JpkTail(rows, rows * row.TaxCents());
}

std::string VariedJpkDocument(uint64_t bytes, const JpkForm& form) {
  std::string text;
  // The extra 1024 bytes leave room for the last row's overshoot and the tail.
  text.reserve(bytes + 1024);
  EmitVaried(bytes, form, [&text](const std::string& part) { text += part; });
  return text;
}

bool WriteVariedJpkFile(const std::filesystem::path& path, uint64_t bytes, const JpkForm& form) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) return false;
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  bool ok = true;
  EmitVaried(bytes, form, [&](const std::string& part) {
    // Once a write falls short, ok stays false and the short-circuit skips writing the remaining
    // parts.
    ok = ok && std::fwrite(part.data(), 1, part.size(), file.get()) == part.size();
  });
  // The file is closed even after a failed write, and a failing close, which flushes the buffer,
  // also makes the result false.
  return std::fclose(file.release()) == 0 && ok;
}

}  // namespace qerlin::test
