// The check of a JPK file's name alone: the file must exist, and its name must be long enough,
// not too long and made only of the characters the gateway accepts.
#pragma once

#include <optional>
#include <string>

namespace qerlin::xml {

struct FileNameVerdict {
  bool passed = true;
  // The report: one line per failed check, CR LF between lines; nullopt when the name was
  // empty (nothing to report, the caller's text stays as it is).
  std::optional<std::u16string> report;
};

// Checks the name (a path; only its last part counts for the rules): a missing file gives the
// one line "Nie znaleziono pliku: <path>"; otherwise a name of fewer than 5 characters, one of
// more than 51 characters before its extension and one with any character other than a-z,
// A-Z, 0-9, '_', '.' and '-' each add their line. An empty path passes without a report.
FileNameVerdict CheckFileName(const std::u16string& path);

}  // namespace qerlin::xml
