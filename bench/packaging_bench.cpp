// Packaging benchmark: a generated JPK_V7M file is packaged (SHA-256, ZIP, split, AES, MD5)
// and, in the same run, compressed with `zip -6` and encrypted with `openssl enc -aes-256-cbc`.
// Each measurement runs in a child process of its own, so its wall time and peak resident memory
// (wait4's ru_maxrss) are its alone.
//
//   packaging_bench [--size-mb N] [--dir DIR] [--repeat R] [--keep] [--report-dir DIR]
//
// N is in MiB (default 100); the file and the outputs live in DIR (default /tmp) and are removed
// at the end unless --keep is given. With --report-dir the packaging also writes its report copies
// there (the archive as "<name>.zip").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "packaging/payload.h"
#include "support/jpk_generator.h"

namespace {

using namespace qerlin::bench;

// A worker that only keeps the time of each step.
class BenchWorker final : public qerlin::WorkerContext {
 public:
  // The packaging reads and updates its progress record through this reference, and the record
  // stays inside the worker.
  qerlin::TProgressRec& progress() override { return rec_; }
  // Counts the calls, including the one made by each step, and RunPackaging writes the total as
  // "notifications" to the result.
  void notifyProgress() override { ++notifications; }
  // Records each step with the moment it began. RunPackaging takes a step's duration as the gap to
  // the next step's start, or to the end for the last step.
  void reportStep(const std::string& step) override {
    steps.emplace_back(step, Clock::now());
    notifyProgress();
  }
  std::string& errorMsg() override { return error_; }
  // Only prints the failure. The child's exit code depends on whether PackageDocument returned a
  // value.
  void setSessionError(int32_t code, const std::string& text) override {
    std::cerr << "packaging failed: " << code << " " << text << "\n";
  }
  void uploadPosition(int64_t, int64_t) override {}
  // Nothing ever asks the packaging to stop, so each measured run goes to its end.
  bool stopRequested() const override { return false; }

  int64_t notifications = 0;
  std::vector<std::pair<std::string, Clock::time_point>> steps;

 private:
  qerlin::TProgressRec rec_;
  std::string error_;
};

// The child side: packages `path`, writes its figures to `resultPath`.
int RunPackaging(const std::string& path, const std::string& resultPath,
                 const std::optional<std::string>& reportDir) {
  // Only the file name is set, and the packaging reads the document from that path.
  qerlin::TDataRecInt document;
  document.Filename = path;
  qerlin::SessionCipher cipher = qerlin::SessionCipher::Generate();
  BenchWorker worker;
  // The clock covers only PackageDocument. Setting up the worker and cipher and writing the result
  // stay outside it.
  auto start = Clock::now();
  auto packaged = qerlin::PackageDocument(worker, document, 0, cipher, reportDir);
  auto end = Clock::now();
  // Returns 1 without writing the result, and the parent stops at the failed status before it
  // reads the file.
  if (!packaged) return 1;
  int64_t encrypted = 0;
  // The sum of the encrypted parts' sizes is what the report shows as the packaging's output bytes
  // and uses for the memory goal.
  for (const auto& part : packaged->parts) encrypted += static_cast<int64_t>(part.Data.size());
  // One "key value" line per figure, which ReadResult in the parent parses back into a map.
  std::ofstream out(resultPath);
  out << "seconds " << Seconds(end - start) << "\n"
      << "parts " << packaged->parts.size() << "\n"
      << "encrypted " << encrypted << "\n"
      << "notifications " << worker.notifications << "\n";
  // Step times: hashing, compression (the middle parts are encrypted meanwhile), the rest.
  for (size_t i = 0; i < worker.steps.size(); ++i) {
    // Example: steps start at 0 s, 2 s and 5 s and the packaging ends at 6 s, so step0 is 2 s,
    // step1 is 3 s and step2 is 1 s.
    auto next = i + 1 < worker.steps.size() ? worker.steps[i + 1].second : end;
    out << "step" << i << " " << Seconds(next - worker.steps[i].second) << "\n";
  }
  return 0;
}

// Two lowercase digits per byte, high nibble first, so the byte 0xA5 becomes "a5". openssl's -K
// and -iv take the key and IV in this form.
std::string Hex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

// Reads whitespace-separated key and value pairs until one fails to parse, and a repeated key
// keeps its last value. A file that cannot be opened gives an empty map.
std::map<std::string, double> ReadResult(const std::string& path) {
  std::map<std::string, double> values;
  std::ifstream in(path);
  std::string key;
  double value = 0;
  while (in >> key >> value) values[key] = value;
  return values;
}

// Opening at the end makes tellg the size. The result is -1 when the file cannot be opened.
int64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<int64_t>(in.tellg()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Child mode: main starts itself as "--child-package <xml> <result> [reportDir]", so each
  // packaging run has a process and a peak RSS of its own.
  if (args.size() >= 3 && args[0] == "--child-package") {
    std::optional<std::string> reportDir;
    if (args.size() >= 4) reportDir = args[3];
    return RunPackaging(args[1], args[2], reportDir);
  }

  int64_t sizeMb = 100;
  std::string dir = "/tmp";
  int repeat = 1;
  bool keep = false;
  std::string reportDir;
  for (size_t i = 0; i < args.size(); ++i) {
    // Takes the word after the option by moving i past it. A missing value ends the program with
    // exit code 2.
    auto value = [&](const char* name) {
      if (i + 1 >= args.size()) {
        std::cerr << name << " needs a value\n";
        std::exit(2);
      }
      return args[++i];
    };
    if (args[i] == "--size-mb") sizeMb = std::stoll(value("--size-mb"));
    else if (args[i] == "--dir") dir = value("--dir");
    else if (args[i] == "--repeat") repeat = std::max(1, std::stoi(value("--repeat")));
    else if (args[i] == "--report-dir") reportDir = value("--report-dir");
    else if (args[i] == "--keep") keep = true;
    else {
      std::cerr << "usage: packaging_bench [--size-mb N] [--dir DIR] [--repeat R] [--keep] "
                   "[--report-dir DIR]\n";
      return 2;
    }
  }

  // The process id in the names keeps runs that share one folder from using the same files.
  const std::string base = dir + "/qerlin-bench-" + std::to_string(getpid());
  const std::string xml = base + "-JPK_VAT.xml";
  const std::string zipOut = base + ".zip";
  const std::string aesOut = base + ".aes";
  const std::string result = base + ".result";
  std::cout << "generating " << sizeMb << " MiB JPK_V7M in " << xml << "\n";
  // MiB become bytes by shifting left 20 bits, so 100 gives 104857600 bytes.
  if (!qerlin::test::WriteVariedJpkFile(xml, static_cast<uint64_t>(sizeMb) << 20)) {
    std::perror(xml.c_str());
    return 2;
  }
  const int64_t documentSize = FileSize(xml);
  // Warm runs after the size check and before every measurement, so the first timed run does not
  // pay for disk reads the later ones skip.
  Warm(xml);

  // Only openssl enc uses this key and IV. The packaging child generates its own session cipher.
  uint8_t key[32], iv[16];
  for (auto& b : key) b = static_cast<uint8_t>(std::rand());
  for (auto& b : iv) b = static_cast<uint8_t>(std::rand());

  // Falls back to the bare name, which posix_spawnp looks up on PATH, when /proc/self/exe cannot
  // be read.
  const std::string self = SelfPath("packaging_bench");
  std::optional<ChildRun> bestPack, bestZip, bestEnc;
  std::map<std::string, double> packResult;
  // Unlike the times, which keep only the best run, memory keeps the worst run, so the goal check
  // is made against the highest peak.
  int64_t packPeakKb = 0;  // the highest of all packaging runs
  // A run replaces the best only when strictly faster, so on a tie the earlier run stays.
  auto keepBest = [](std::optional<ChildRun>& best, const ChildRun& run) {
    if (!best || run.seconds < best->seconds) best = run;
  };
  for (int r = 0; r < repeat; ++r) {
    std::vector<std::string> packArgs = {self, "--child-package", xml, result};
    if (!reportDir.empty()) packArgs.push_back(reportDir);
    ChildRun pack = Spawn(packArgs);
    if (pack.status != 0) {
      std::cerr << "packaging run failed\n";
      return 1;
    }
    // Each run overwrites the result file, so it is read at once. It is read only when this run
    // beats the best so far, and before keepBest updates bestPack, so that packResult matches
    // bestPack.
    if (!bestPack || pack.seconds < bestPack->seconds) packResult = ReadResult(result);
    keepBest(bestPack, pack);
    packPeakKb = std::max(packPeakKb, pack.maxRssKb);

    // zip adds to an archive that already exists, so the old one is removed and every run
    // compresses from scratch.
    std::remove(zipOut.c_str());
    // -q keeps zip quiet, and -j stores the file without its folder path.
    ChildRun zip = Spawn({"zip", "-6", "-q", "-j", zipOut, xml});
    if (zip.status != 0) {
      std::cerr << "zip -6 failed\n";
      return 1;
    }
    keepBest(bestZip, zip);

    ChildRun enc = Spawn({"openssl", "enc", "-aes-256-cbc", "-K", Hex(key, 32), "-iv", Hex(iv, 16),
                          "-in", xml, "-out", aesOut});
    if (enc.status != 0) {
      std::cerr << "openssl enc failed\n";
      return 1;
    }
    keepBest(bestEnc, enc);
  }

  // Taken from the last run's archive, which has the same content as every run's.
  const int64_t zipSize = FileSize(zipOut);
  const int64_t encrypted = static_cast<int64_t>(packResult["encrypted"]);
  // A ratio below 1 means the whole packaging took less time than zip's compression alone.
  const double ratio = bestPack->seconds / bestZip->seconds;
  // Both terms are in KiB. Example: 20 MiB encrypted is 20971520 bytes, so 20480 KiB plus 65536
  // KiB gives 86016 KiB, which is 84 MiB.
  const int64_t memoryGoalKb = (encrypted >> 10) + (64 << 10);
  char line[256];
  std::cout << "document: " << documentSize << " bytes (" << (documentSize >> 20) << " MiB)\n";
  std::cout << "runs per measurement: " << repeat << " (best wall time kept)\n\n";
  std::snprintf(line, sizeof line, "%-34s %10s %14s %16s\n", "", "wall s", "peak RSS MiB",
                "output bytes");
  std::cout << line;
  std::snprintf(line, sizeof line, "%-34s %10.3f %14.1f %16lld\n",
                "packaging (SHA-256,ZIP,AES,MD5)", bestPack->seconds, packPeakKb / 1024.0,
                static_cast<long long>(encrypted));
  std::cout << line;
  std::snprintf(line, sizeof line, "%-34s %10.3f %14.1f %16lld\n", "zip -6", bestZip->seconds,
                bestZip->maxRssKb / 1024.0, static_cast<long long>(zipSize));
  std::cout << line;
  std::snprintf(line, sizeof line, "%-34s %10.3f %14.1f %16lld\n", "openssl enc -aes-256-cbc",
                bestEnc->seconds, bestEnc->maxRssKb / 1024.0,
                static_cast<long long>(FileSize(aesOut)));
  std::cout << line;
  // Reads step0 to step2. A step the result lacks is shown as 0, because operator[] inserts a zero
  // value.
  std::snprintf(line, sizeof line,
                "\npackaging steps: hashing %.3f s, compression+encryption %.3f s, rest %.3f s "
                "(in-process total %.3f s, %g parts, %g progress calls)\n",
                packResult["step0"], packResult["step1"], packResult["step2"],
                packResult["seconds"], packResult["parts"], packResult["notifications"]);
  std::cout << line;
  // The goal allows packaging at most 10% more wall time than zip -6.
  std::snprintf(line, sizeof line, "time ratio packaging / zip -6: %.3f (goal <= 1.1: %s)\n", ratio,
                ratio <= 1.1 ? "met" : "NOT met");
  std::cout << line;
  std::snprintf(line, sizeof line,
                "peak RSS of packaging: %.1f MiB; goal compressed size + 64 MiB = %.1f MiB: %s\n",
                packPeakKb / 1024.0, memoryGoalKb / 1024.0,
                packPeakKb <= memoryGoalKb ? "met" : "NOT met");
  std::cout << line;

  // Removes the document, both reference outputs and the result file. The report copies in
  // --report-dir are left in place.
  if (!keep) {
    for (const auto& path : {xml, zipOut, aesOut, result}) std::remove(path.c_str());
  }
  return 0;
}
