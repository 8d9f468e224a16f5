// Packaging benchmark: a synthetic JPK-like XML file is packaged (SHA-256, ZIP, split, AES, MD5)
// and, in the same run, compressed with `zip -6` and encrypted with `openssl enc -aes-256-cbc`.
// Each measurement runs in a child process of its own, so its wall time and peak resident memory
// (wait4's ru_maxrss) are its alone.
//
//   packaging_bench [--size-mb N] [--dir DIR] [--repeat R] [--keep] [--report-dir DIR]
//
// N is in MiB (default 100); the file and the outputs live in DIR (default /tmp) and are removed
// at the end unless --keep is given. With --report-dir the packaging also writes its report copies
// there (the archive as "<name>.zip").
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "packaging/payload.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A worker that only keeps the time of each step.
class BenchWorker final : public qerlin::WorkerContext {
 public:
  qerlin::TProgressRec& progress() override { return rec_; }
  void notifyProgress() override { ++notifications; }
  void reportStep(const std::string& step) override {
    steps.emplace_back(step, Clock::now());
    notifyProgress();
  }
  std::string& errorMsg() override { return error_; }
  void setSessionError(int32_t code, const std::string& text) override {
    std::cerr << "packaging failed: " << code << " " << text << "\n";
  }
  void uploadPosition(int64_t, int64_t) override {}
  bool stopRequested() const override { return false; }

  int64_t notifications = 0;
  std::vector<std::pair<std::string, Clock::time_point>> steps;

 private:
  qerlin::TProgressRec rec_;
  std::string error_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The child side: packages `path`, writes its figures to `resultPath`.
int RunPackaging(const std::string& path, const std::string& resultPath,
                 const std::optional<std::string>& reportDir) {
  qerlin::TDataRecInt document;
  document.Filename = path;
  qerlin::SessionCipher cipher = qerlin::SessionCipher::Generate();
  BenchWorker worker;
  auto start = Clock::now();
  auto packaged = qerlin::PackageDocument(worker, document, 0, cipher, reportDir);
  auto end = Clock::now();
  if (!packaged) return 1;
  int64_t encrypted = 0;
  for (const auto& part : packaged->parts) encrypted += static_cast<int64_t>(part.Data.size());
  std::ofstream out(resultPath);
  out << "seconds " << Seconds(end - start) << "\n"
      << "parts " << packaged->parts.size() << "\n"
      << "encrypted " << encrypted << "\n"
      << "notifications " << worker.notifications << "\n";
  // Step times: hashing, compression (the middle parts are encrypted meanwhile), the rest.
  for (size_t i = 0; i < worker.steps.size(); ++i) {
    auto next = i + 1 < worker.steps.size() ? worker.steps[i + 1].second : end;
    out << "step" << i << " " << Seconds(next - worker.steps[i].second) << "\n";
  }
  return 0;
}

// A JPK_V7M-like document of at least `bytes` bytes: a header and sales rows with varied
// numbers, names, dates and amounts (it compresses about as well as real files do).
void GenerateJpk(const std::string& path, int64_t bytes) {
  static const char* kNames[] = {"Przedsiębiorstwo Handlowe Kowalski Sp. z o.o.",
                                 "Jan Nowak Usługi Remontowe",
                                 "Zakład Produkcyjny MAR-POL S.A.",
                                 "Hurtownia Spożywcza Wiśniewski i Wspólnicy Sp.j.",
                                 "Biuro Rachunkowe Zielińska",
                                 "Transport Międzynarodowy Lewandowski",
                                 "Apteka Pod Lipami s.c.",
                                 "Kamiński Instalacje Elektryczne"};
  static const char* kCities[] = {"Warszawa", "Kraków",   "Łódź",      "Wrocław", "Poznań",
                                  "Gdańsk",   "Szczecin", "Bydgoszcz", "Lublin",  "Białystok"};
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  int64_t written = std::fprintf(
      file,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<JPK xmlns=\"http://crd.gov.pl/wzor/2021/12/27/11148/\" "
      "xmlns:etd=\"http://crd.gov.pl/xml/schematy/dziedzinowe/mf/2021/06/08/eD/DefinicjeTypy/\">\n"
      "  <Naglowek>\n"
      "    <KodFormularza kodSystemowy=\"JPK_V7M (2)\" "
      "wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>\n"
      "    <WariantFormularza>2</WariantFormularza>\n"
      "    <DataWytworzeniaJPK>2024-02-20T10:15:00</DataWytworzeniaJPK>\n"
      "    <NazwaSystemu>QerlinUI bench</NazwaSystemu>\n"
      "    <CelZlozenia poz=\"P_7\">1</CelZlozenia>\n"
      "    <KodUrzedu>1471</KodUrzedu><Rok>2024</Rok><Miesiac>1</Miesiac>\n"
      "  </Naglowek>\n"
      "  <Ewidencja>\n");
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int64_t row = 1; written < bytes; ++row) {
    uint64_t r = next();
    uint64_t net = r % 5000000;
    written += std::fprintf(
        file,
        "    <SprzedazWiersz>\n"
        "      <LpSprzedazy>%lld</LpSprzedazy>\n"
        "      <KodKrajuNadaniaTIN>PL</KodKrajuNadaniaTIN>\n"
        "      <NrKontrahenta>%010llu</NrKontrahenta>\n"
        "      <NazwaKontrahenta>%s, %s</NazwaKontrahenta>\n"
        "      <DowodSprzedazy>FV/%llu/01/2024</DowodSprzedazy>\n"
        "      <DataWystawienia>2024-01-%02d</DataWystawienia>\n"
        "      <K_19>%llu.%02llu</K_19>\n"
        "      <K_20>%llu.%02llu</K_20>\n"
        "    </SprzedazWiersz>\n",
        static_cast<long long>(row), static_cast<unsigned long long>(5200000000ull + r % 899999999),
        kNames[(r >> 20) % 8], kCities[(r >> 24) % 10],
        static_cast<unsigned long long>((r >> 28) % 20000), static_cast<int>((r >> 40) % 28 + 1),
        static_cast<unsigned long long>(net / 100), static_cast<unsigned long long>(net % 100),
        static_cast<unsigned long long>(net * 23 / 10000),
        static_cast<unsigned long long>(net * 23 / 100 % 100));
  }
  std::fprintf(file, "  </Ewidencja>\n</JPK>\n");
  std::fclose(file);
}

struct ChildRun {
  double seconds = 0;
  int64_t maxRssKb = 0;
  int status = -1;
};

ChildRun Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ChildRun run;
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    return run;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return run;
  run.seconds = Seconds(Clock::now() - start);
  run.maxRssKb = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string SelfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "packaging_bench";
  buffer[n] = '\0';
  return buffer;
}

std::string Hex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

std::map<std::string, double> ReadResult(const std::string& path) {
  std::map<std::string, double> values;
  std::ifstream in(path);
  std::string key;
  double value = 0;
  while (in >> key >> value) values[key] = value;
  return values;
}

int64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<int64_t>(in.tellg()) : -1;
}

// Reads the file once so every measurement starts from the page cache.
void Warm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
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

  const std::string base = dir + "/qerlin-bench-" + std::to_string(getpid());
  const std::string xml = base + "-JPK_VAT.xml";
  const std::string zipOut = base + ".zip";
  const std::string aesOut = base + ".aes";
  const std::string result = base + ".result";
  std::cout << "generating " << sizeMb << " MiB JPK-like XML in " << xml << "\n";
  GenerateJpk(xml, sizeMb << 20);
  const int64_t documentSize = FileSize(xml);
  Warm(xml);

  uint8_t key[32], iv[16];
  for (auto& b : key) b = static_cast<uint8_t>(std::rand());
  for (auto& b : iv) b = static_cast<uint8_t>(std::rand());

  const std::string self = SelfPath();
  std::optional<ChildRun> bestPack, bestZip, bestEnc;
  std::map<std::string, double> packResult;
  int64_t packPeakKb = 0;  // the highest of all packaging runs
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
    if (!bestPack || pack.seconds < bestPack->seconds) packResult = ReadResult(result);
    keepBest(bestPack, pack);
    packPeakKb = std::max(packPeakKb, pack.maxRssKb);

    std::remove(zipOut.c_str());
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

  const int64_t zipSize = FileSize(zipOut);
  const int64_t encrypted = static_cast<int64_t>(packResult["encrypted"]);
  const double ratio = bestPack->seconds / bestZip->seconds;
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
  std::snprintf(line, sizeof line,
                "\npackaging steps: hashing %.3f s, compression+encryption %.3f s, rest %.3f s "
                "(in-process total %.3f s, %g parts, %g progress calls)\n",
                packResult["step0"], packResult["step1"], packResult["step2"],
                packResult["seconds"], packResult["parts"], packResult["notifications"]);
  std::cout << line;
  std::snprintf(line, sizeof line, "time ratio packaging / zip -6: %.3f (goal <= 1.1: %s)\n", ratio,
                ratio <= 1.1 ? "met" : "NOT met");
  std::cout << line;
  std::snprintf(line, sizeof line,
                "peak RSS of packaging: %.1f MiB; goal compressed size + 64 MiB = %.1f MiB: %s\n",
                packPeakKb / 1024.0, memoryGoalKb / 1024.0,
                packPeakKb <= memoryGoalKb ? "met" : "NOT met");
  std::cout << line;

  if (!keep) {
    for (const auto& path : {xml, zipOut, aesOut, result}) std::remove(path.c_str());
  }
  return 0;
}
