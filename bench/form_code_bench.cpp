// Form-code scan benchmark: the scan of an in-memory document over texts built to be its worst
// case (a prefixed KodFormularza name far from any '<', or with a prefix of megabytes), at
// doubling sizes. A linear scan keeps its MB/s as the size doubles.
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

const std::string kAttributes = R"~(<a kodSystemowy="JPK_V7M (3)" wersjaSchemy="1-0E"/>)~";

// ':kodFormularza' with no '<' before it: the scan walks back over the whole text.
std::string NoTagBefore(size_t size) {
  std::string text = R"~(kodSystemowy="JPK_V7M (3)" wersjaSchemy="1-0E" )~";
  text.append(size - text.size() - 15, 'x');
  return text + ":kodFormularza>";
}

// A prefix as long as the text: the end tag is searched with a needle of half the size.
std::string LongPrefix(size_t size) {
  const size_t prefix = (size - kAttributes.size()) / 2 - 20;
  return kAttributes + "<" + std::string(prefix, 'p') + ":KodFormularza>T</" +
         std::string(prefix, 'p') + ":kodFormularza>";
}

double Seconds(const std::string& text) {
  qerlin::FormCodeValues values;
  const auto start = Clock::now();
  qerlin::ReadFormCode(text.data(), text.size(), values, [] { return false; });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  double maxMb = 51.2;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--max-mb") == 0) maxMb = std::atof(argv[i + 1]);
  std::printf("%10s %16s %10s %16s %10s\n", "MB", "no '<' s", "MB/s", "long prefix s", "MB/s");
  for (double mb = 1.6; mb <= maxMb + 1e-9; mb *= 2) {
    const auto size = static_cast<size_t>(mb * 1'000'000);
    const double noTag = Seconds(NoTagBefore(size));
    const double prefix = Seconds(LongPrefix(size));
    std::printf("%10.1f %16.4f %10.0f %16.4f %10.0f\n", mb, noTag, mb / noTag, prefix, mb / prefix);
  }
  return 0;
}
