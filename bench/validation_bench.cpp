// Validation benchmark: a generated JPK_V7M(3) document is validated against the tax
// authority's schema the way XMLFileValidate does it, and, in the same run, with
// `xmllint --noout --schema` (with `--stream` as well from the stream limit on, where the
// library streams too). Each measurement runs in a child process of its own, so its wall time
// and peak resident memory (wait4's ru_maxrss) are its alone.
//
//   validation_bench --schemas DIR [--size-mb N | --attributes A] [--dir DIR] [--repeat R] [--keep]
//
// DIR of --schemas holds the schema closure (jpk_v7m.xsd and the three schemas it imports). N
// is in MiB (default 100); the document and a cache folder with the schemas live in --dir
// (default /tmp) and are removed at the end unless --keep is given. --attributes gives instead
// a small document whose one element carries A attributes (libxml2's duplicate check makes
// each parse of it quadratic, so the number of parses shows); it is invalid for both sides.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "xml/schema_validation.h"
#include "xml/xml_layer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kCacheName = "JPK_V7M(3)_v1-0E.xsd";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

FILE* CreateOrExit(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return file;
}

// The start of every generated document, up to the form code.
const char* const kDocumentStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<JPK xmlns=\"http://crd.gov.pl/wzor/2025/12/19/14090/\">\n"
    "  <Naglowek>\n"
    "    <KodFormularza kodSystemowy=\"JPK_V7M (3)\" "
    "wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>\n";

// A JPK_V7M(3) document of at least `bytes` bytes: the header, then sales rows with varied
// numbers, names, dates and amounts, then the control sums.
void GenerateJpk(const std::string& path, int64_t bytes) {
  FILE* file = CreateOrExit(path);
  std::fputs(kDocumentStart, file);
  std::fprintf(file,
               "    <WariantFormularza>3</WariantFormularza>\n"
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
               "  </Podmiot1>\n"
               "  <Ewidencja>\n");
  static const char* const names[] = {"Hurtownia Nowak", "Kowalski i Syn sp. j.",
                                      "Przedsiębiorstwo Wiśniewski", "Zakład Usługowy Żółw",
                                      "Sklep Ćma"};
  int64_t written = 700;
  int64_t row = 0;
  int64_t taxCents = 0;
  while (written < bytes) {
    ++row;
    const int64_t net = 1000 + row * 7919 % 9000000;
    const int64_t tax = net * 23 / 100;
    taxCents += tax;
    const int n = std::fprintf(
        file,
        "    <SprzedazWiersz>\n      <LpSprzedazy>%lld</LpSprzedazy>\n"
        "      <NrKontrahenta>%lld</NrKontrahenta>\n"
        "      <NazwaKontrahenta>%s</NazwaKontrahenta>\n"
        "      <DowodSprzedazy>FV/%lld/2026</DowodSprzedazy>\n"
        "      <DataWystawienia>2026-02-%02lld</DataWystawienia>\n"
        "      <OFF>1</OFF>\n"
        "      <K_19>%lld.%02lld</K_19>\n      <K_20>%lld.%02lld</K_20>\n"
        "    </SprzedazWiersz>\n",
        static_cast<long long>(row), static_cast<long long>(5260000000 + row % 9999999),
        names[row % 5], static_cast<long long>(row), static_cast<long long>(1 + row % 28),
        static_cast<long long>(net / 100), static_cast<long long>(net % 100),
        static_cast<long long>(tax / 100), static_cast<long long>(tax % 100));
    written += n;
  }
  std::fprintf(file,
               "    <SprzedazCtrl>\n      <LiczbaWierszySprzedazy>%lld</LiczbaWierszySprzedazy>\n"
               "      <PodatekNalezny>%lld.%02lld</PodatekNalezny>\n    </SprzedazCtrl>\n"
               "    <ZakupCtrl>\n      <LiczbaWierszyZakupow>0</LiczbaWierszyZakupow>\n"
               "      <PodatekNaliczony>0.00</PodatekNaliczony>\n    </ZakupCtrl>\n"
               "  </Ewidencja>\n</JPK>\n",
               static_cast<long long>(row), static_cast<long long>(taxCents / 100),
               static_cast<long long>(taxCents % 100));
  std::fclose(file);
}

// A JPK_V7M(3) header and one element with `count` attributes: about 11 bytes each.
void GenerateWideElement(const std::string& path, int64_t count) {
  FILE* file = CreateOrExit(path);
  std::fputs(kDocumentStart, file);
  std::fputs("  </Naglowek>\n  <Podmiot1 rola=\"Podatnik\"", file);
  for (int64_t i = 0; i < count; ++i) std::fprintf(file, " a%lld=\"1\"", static_cast<long long>(i));
  std::fprintf(file, "/>\n</JPK>\n");
  std::fclose(file);
}

struct ChildRun {
  double seconds = 0;
  int64_t maxRssKb = 0;
  int status = -1;
};

// Runs the program with its output sent to /dev/null.
ChildRun Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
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
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "validation_bench";
  buffer[n] = '\0';
  return buffer;
}

// The child: one validation as XMLFileValidate runs it; exit 0 for a valid document.
int RunValidation(const std::string& file, const std::string& cache) {
  qerlin::xml::SetDefaultBufferDirForTesting(cache);
  std::string report;
  const bool valid = qerlin::xml::ValidateXmlWithSchema(file, "", cache, "", report);
  std::printf("%s\n", report.c_str());
  return valid ? 0 : 1;
}

void Warm(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  std::vector<char> buffer(1 << 20);
  while (std::fread(buffer.data(), 1, buffer.size(), file) > 0) {
  }
  std::fclose(file);
}

struct Best {
  ChildRun run;
  bool ok = true;
  void Add(const ChildRun& r, int expectedStatus) {
    ok = ok && r.status == expectedStatus;
    if (run.seconds == 0 || r.seconds < run.seconds) {
      const int64_t rss = std::max(run.maxRssKb, r.maxRssKb);
      run = r;
      run.maxRssKb = rss;
    } else {
      run.maxRssKb = std::max(run.maxRssKb, r.maxRssKb);
    }
  }
};

void PrintRow(const char* name, const Best& best, const char* outcome) {
  std::printf("| %-44s | %8.3f | %9.1f | %s |\n", name, best.run.seconds,
              static_cast<double>(best.run.maxRssKb) / 1024.0, best.ok ? outcome : "FAILED");
}

// xmllint's exit code for a document that fails its schema.
constexpr int kXmllintInvalid = 3;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--child-validate") return RunValidation(args[1], args[2]);

  int64_t sizeMb = 100;
  int64_t attributes = 0;
  std::string dir = "/tmp";
  std::string schemas;
  int repeat = 1;
  bool keep = false;
  for (size_t i = 0; i < args.size(); ++i) {
    auto value = [&](const char* name) {
      if (i + 1 >= args.size()) {
        std::cerr << name << " needs a value\n";
        std::exit(2);
      }
      return args[++i];
    };
    if (args[i] == "--size-mb") sizeMb = std::stoll(value("--size-mb"));
    else if (args[i] == "--attributes") attributes = std::stoll(value("--attributes"));
    else if (args[i] == "--dir") dir = value("--dir");
    else if (args[i] == "--schemas") schemas = value("--schemas");
    else if (args[i] == "--repeat") repeat = std::max(1, std::stoi(value("--repeat")));
    else if (args[i] == "--keep") keep = true;
    else schemas.clear(), i = args.size();
  }
  if (schemas.empty() || !fs::exists(fs::path(schemas) / "jpk_v7m.xsd")) {
    std::cerr << "usage: validation_bench --schemas DIR [--size-mb N | --attributes A] [--dir DIR] "
                 "[--repeat R] [--keep]\n";
    return 2;
  }

  const std::string base = dir + "/qerlin-validation-bench-" + std::to_string(getpid());
  const std::string xml = base + ".xml";
  const std::string cache = base + "-cache";
  fs::create_directories(cache);
  for (const auto& entry : fs::directory_iterator(schemas)) {
    const std::string name = entry.path().filename().string();
    fs::copy_file(entry.path(), fs::path(cache) / (name == "jpk_v7m.xsd" ? kCacheName : name));
  }
  fs::copy_file(fs::path(schemas) / "jpk_v7m.xsd", fs::path(cache) / "jpk_v7m.xsd");

  const auto generateStart = Clock::now();
  if (attributes > 0) {
    GenerateWideElement(xml, attributes);
  } else {
    GenerateJpk(xml, sizeMb * 1024 * 1024);
  }
  const int64_t size = static_cast<int64_t>(fs::file_size(xml));
  std::printf("document: %lld bytes, generated in %.1f s\n", static_cast<long long>(size),
              Seconds(Clock::now() - generateStart));
  const bool streamed = static_cast<uint64_t>(size) >= qerlin::xml::kStreamLimit;
  std::printf("library path: %s\n", streamed
                                        ? "streamed from the file"
                                        : (static_cast<uint64_t>(size) > qerlin::xml::kReformatLimit
                                               ? "parsed once, validated as a tree"
                                               : "reformatted, validated as a tree"));
  Warm(xml);

  const std::string xsd = cache + "/jpk_v7m.xsd";
  std::vector<std::string> xmllint = {"xmllint", "--noout", "--schema", xsd};
  if (streamed) xmllint.push_back("--stream");
  xmllint.push_back(xml);

  Best library;
  Best reference;
  for (int r = 0; r < repeat; ++r) {
    library.Add(Spawn({SelfPath(), "--child-validate", xml, cache}), attributes > 0 ? 1 : 0);
    reference.Add(Spawn(xmllint), attributes > 0 ? kXmllintInvalid : 0);
  }
  std::printf("\n| %-44s | %8s | %9s | %s |\n", "", "wall s", "peak MiB", "outcome");
  std::printf("|---|---:|---:|---|\n");
  const char* outcome = attributes > 0 ? "invalid" : "valid";
  PrintRow("XMLFileValidate's validator", library, outcome);
  PrintRow(streamed ? "xmllint --noout --schema --stream" : "xmllint --noout --schema", reference,
           outcome);
  std::printf("\ntime ratio library / xmllint: %.3f\n",
              library.run.seconds / reference.run.seconds);

  if (!keep) {
    fs::remove(xml);
    fs::remove_all(cache);
  }
  return library.ok && reference.ok ? 0 : 1;
}
