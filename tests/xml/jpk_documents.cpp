/*
 * Builds JPK V7M test inputs from the shared test data and the JPK generator. It can fill a folder
 * with the V7M schema set, with the main schema under a chosen name. It can return a generated
 * document with a given number of rows. It can also write a one-row document, padded after the
 * root with comments, to an exact byte size. A size too small for the document, or a write that
 * ends at another size, throws.
 */
#include "jpk_documents.h"

#include <fstream>
#include <stdexcept>

#include "support/jpk_generator.h"
#include "support/test_support.h"

namespace qerlin::xml::test {

namespace fs = std::filesystem;

// The three companion schemas keep their names, and only jpk_v7m.xsd is copied under mainName.
// Overwriting lets the same folder be filled again.
void CopyV7mSchemas(const fs::path& folder, const std::string& mainName) {
  const fs::path source = qerlin::test::SharedDataDir() / kV7mData;
  for (const char* name : {"KodyKrajow.xsd", "KodyUrzedowSkarbowych.xsd", "StrukturyDanych.xsd"})
    fs::copy_file(source / name, folder / name, fs::copy_options::overwrite_existing);
  fs::copy_file(source / "jpk_v7m.xsd", folder / mainName, fs::copy_options::overwrite_existing);
}

std::string V7mDocument(int rows) { return qerlin::test::JpkDocument(rows); }

void WriteV7mFileOfSize(const fs::path& path, uint64_t size, int commentsInHeader) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  using namespace qerlin::test;
  std::string start = JpkProlog();
  for (int i = 0; i < commentsInHeader; ++i) start += "  <!-- uwaga -->\n";
  const SalesRow row;
  const std::string body =
      start + JpkHeader() + kJpkEvidenceStart + SalesRowXml(row) + JpkTail(1, row.TaxCents());
  if (body.size() > size) throw std::invalid_argument("document larger than the size asked for");
  out << body;
  // The rest: comment lines of 1 KiB after the root, the last one cut to fit.
  const std::string filler = "<!--" + std::string(1024 - 8, 'x') + "-->\n";
  uint64_t left = size - body.size();
  // Stopping 8 bytes early leaves room for one last comment to take the rest. With 2050 bytes
  // left, one 1024-byte filler is written, then a single 1026-byte comment. Newlines are used only
  // when fewer than 8 bytes remain, too few for "<!--" and "-->\n".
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
  // Both the stream state and the size on disk are checked, so a write that ends at another size
  // is reported.
  if (!out || fs::file_size(path) != size) throw std::runtime_error("cannot write the document");
}

}  // namespace qerlin::xml::test
