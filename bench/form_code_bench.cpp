// Form-code scan benchmark: the scan of a document whose header lies behind padding that it
// must pass over (a comment, blanks, a processing instruction), at doubling sizes. A linear scan
// keeps its MB/s as the size doubles.
//
//   form_code_bench [--max-mb N]   (default 51.2: sizes 1.6, 3.2, ... up to N MB)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "packaging/form_code.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kDeclaration = R"~(<?xml version="1.0" encoding="UTF-8"?>)~";
const std::string kHeader =
    R"~(<JPK><Naglowek><KodFormularza kodSystemowy="JPK_V7M (3)" wersjaSchemy="1-0E">)~"
    R"~(JPK_VAT</KodFormularza></Naglowek></JPK>)~";

std::string Padded(const std::string& open, char fill, const std::string& close, size_t size) {
  const size_t frame = kDeclaration.size() + open.size() + close.size() + kHeader.size();
  return kDeclaration + open + std::string(size - frame, fill) + close + kHeader;
}

double Seconds(const std::string& text) {
  const auto start = Clock::now();
  const qerlin::FormCodeScan scan = qerlin::ScanFormCode(text, [] { return false; });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (scan.values.formCode != "JPK_VAT")
    std::fprintf(stderr, "not found: %s\n", scan.refusal.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  double maxMb = 51.2;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--max-mb") == 0) maxMb = std::atof(argv[i + 1]);
  std::printf("%10s %12s %8s %12s %8s %12s %8s\n", "MB", "comment s", "MB/s", "blanks s", "MB/s",
              "instr. s", "MB/s");
  for (double mb = 1.6; mb <= maxMb + 1e-9; mb *= 2) {
    const auto size = static_cast<size_t>(mb * 1'000'000);
    const double comment = Seconds(Padded("<!--", 'x', "-->", size));
    const double blanks = Seconds(Padded("", ' ', "", size));
    const double instruction = Seconds(Padded("<?program ", 'y', "?>", size));
    std::printf("%10.1f %12.4f %8.0f %12.4f %8.0f %12.4f %8.0f\n", mb, comment, mb / comment,
                blanks, mb / blanks, instruction, mb / instruction);
  }
  return 0;
}
