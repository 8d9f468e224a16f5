// The JPK file readers over any bytes, by both routes: the document in memory (XPath) and the
// same bytes as a file (the streaming reader with its node budget): no fault on either.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "xml/jpk_file_info.h"

namespace {

// Made once and never destroyed, so that the exit handler that removes the file can still read it.
const std::string& ScratchFile() {
  static const std::string* path = [] {
    auto* made = new std::string("/tmp/qerlin-jpk-info-fuzz-" + std::to_string(getpid()) + ".xml");
    std::atexit([] { unlink(ScratchFile().c_str()); });
    return made;
  }();
  return *path;
}

void ReadAndCheck(const std::string& xmlData, const std::string& file) {
  qerlin::xml::TJPKFileInfo info(true);
  std::string errText;
  (void)info.MakeJPKInfo(xmlData, file, errText);
  (void)info.NewFormatVAT();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!text.empty()) ReadAndCheck(text, "");
  {
    std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ReadAndCheck("", ScratchFile());
  return 0;
}
