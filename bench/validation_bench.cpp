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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "child_run.h"
#include "support/jpk_generator.h"
#include "xml/schema_validation.h"
#include "xml/xml_layer.h"

namespace {

namespace fs = std::filesystem;
using namespace qerlin::bench;

const char* const kCacheName = "JPK_V7M(3)_v1-0E.xsd";

// A JPK_V7M(3) header and one element with `count` attributes: about 11 bytes each.
bool GenerateWideElement(const std::string& path, int64_t count) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fputs(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<JPK xmlns=\"http://crd.gov.pl/wzor/2025/12/19/14090/\">\n"
      "  <Naglowek>\n"
      "    <KodFormularza kodSystemowy=\"JPK_V7M (3)\" "
      "wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>\n"
      "  </Naglowek>\n  <Podmiot1 rola=\"Podatnik\"",
      file);
  for (int64_t i = 0; i < count; ++i) std::fprintf(file, " a%lld=\"1\"", static_cast<long long>(i));
  std::fputs("/>\n</JPK>\n", file);
  return std::fclose(file) == 0;
}

// The child: one validation as XMLFileValidate runs it; exit 0 for a valid document.
int RunValidation(const std::string& file, const std::string& cache) {
  qerlin::xml::SetDefaultBufferDirForTesting(cache);
  std::string report;
  const bool valid = qerlin::xml::ValidateXmlWithSchema(file, "", cache, "", report);
  std::printf("%s\n", report.c_str());
  return valid ? 0 : 1;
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
  const bool generated =
      attributes > 0 ? GenerateWideElement(xml, attributes)
                     : qerlin::test::WriteVariedJpkFile(xml, static_cast<uint64_t>(sizeMb) << 20);
  if (!generated) {
    std::perror(xml.c_str());
    return 2;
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
    library.Add(Spawn({SelfPath("validation_bench"), "--child-validate", xml, cache}, "/dev/null",
                      "/dev/null"),
                attributes > 0 ? 1 : 0);
    reference.Add(Spawn(xmllint, "/dev/null", "/dev/null"), attributes > 0 ? kXmllintInvalid : 0);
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
