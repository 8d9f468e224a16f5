// The one generator of JPK_V7M documents for tests, benchmarks and fuzz seeds: a header, sales
// rows (the same row again, or rows with varied numbers, names, dates and amounts that compress
// about as well as real files do) and the control sums, written as libxml2 writes it indented (two
// blanks per level), so that line numbers are predictable. Plain C++, no test framework.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qerlin::test {

// The form a generated document declares.
struct JpkForm {
  const char* namespaceUri;
  const char* systemCode;
  int variant;
};
inline constexpr JpkForm kJpkV7m3{"http://crd.gov.pl/wzor/2025/12/19/14090/", "JPK_V7M (3)", 3};
inline constexpr JpkForm kJpkV7m2{"http://crd.gov.pl/wzor/2021/12/27/11148/", "JPK_V7M (2)", 2};

// The XML declaration and the root's start tag: lines 1 and 2.
std::string JpkProlog(const JpkForm& form = kJpkV7m3);
// Naglowek and Podmiot1 (a company), 16 lines.
std::string JpkHeader(const JpkForm& form = kJpkV7m3);
// The start of the sales records after the header: one line.
inline constexpr const char* kJpkEvidenceStart = "  <Ewidencja>\n";

struct SalesRow {
  int64_t number = 1;
  uint64_t contractor = 5261040828;
  std::string contractorName = "Kontrahent";
  int day = 3;  // of February 2026
  int64_t netCents = 10000;
  int64_t TaxCents() const { return netCents * 23 / 100; }
};
// A sales row: 10 lines.
std::string SalesRowXml(const SalesRow& row);

// Rows with varied contractors, names, dates and amounts, the same sequence in every run.
class VariedSalesRows {
 public:
  SalesRow Next();

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
  int64_t number_ = 0;
};

// The control sums of `rows` rows, the end of the records and of the document.
std::string JpkTail(int64_t rows, int64_t taxCents);

// A valid document with `rows` equal sales rows (10 lines each; the first begins on line 21).
std::string JpkDocument(int rows = 1, const JpkForm& form = kJpkV7m3);
// A valid document of varied rows, at least `bytes` long (the header and sums when `bytes` is
// smaller than those).
std::string VariedJpkDocument(uint64_t bytes, const JpkForm& form = kJpkV7m3);
// The same written to `path` without holding it in memory (for files of gigabytes); false when
// the file cannot be written.
bool WriteVariedJpkFile(const std::filesystem::path& path, uint64_t bytes,
                        const JpkForm& form = kJpkV7m3);

}  // namespace qerlin::test
