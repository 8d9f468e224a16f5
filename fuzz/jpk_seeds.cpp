// Writes the JPK seeds of the harnesses that read JPK documents, from the tests' generator, into
// <folder>/<harness name>/ (scripts/fuzz runs it before the harnesses).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/jpk_generator.h"

namespace {

namespace fs = std::filesystem;

bool Write(const fs::path& folder, const char* harness, const char* name, const std::string& text) {
  fs::create_directories(folder / harness);
  std::ofstream out(folder / harness / name, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jpk_seeds <folder>\n");
    return 2;
  }
  using namespace qerlin::test;
  const fs::path folder = argv[1];
  const bool ok = Write(folder, "jpk_info", "v7m3_company.xml", JpkDocument(2)) &&
                  Write(folder, "form_code", "v7m2.xml", JpkDocument(1, kJpkV7m2)) &&
                  Write(folder, "form_code", "v7m3.xml", JpkDocument(1));
  return ok ? 0 : 1;
}
