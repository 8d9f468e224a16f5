// The registry of the current user, kept as an INI file (GKeyFile): group = key path as written
// (for example "Software\Veskor\Internet"), value names and data unchanged. The file is
// $XDG_CONFIG_HOME/QerlinUI/registry.ini, or the path in QERLINUI_REGISTRY. Writes are atomic and
// leave the file with mode 0600; a file that is a link stays one, its target is written. A missing
// file or key reads as absent. Only a regular file of at most kMaxRegistryFileSize bytes is read,
// and opening it never waits: a FIFO, a device or a folder in its place is refused.
//
// Every call reads the file afresh. A file that exists but cannot be read or parsed raises
// std::runtime_error on reads and writes alike (a write never replaces what it could not read);
// RegistryDamaged when its contents are the fault, so that a caller may set the file aside before
// it writes. The texts of what the user may meet (a file that cannot be read, parsed or written,
// a value that is no text or no integer) are Polish sentences that name the file and never
// repeat a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace qerlin::platform {

// Settings texts are kilobytes; nothing larger is taken for a registry file.
inline constexpr size_t kMaxRegistryFileSize = size_t{4} * 1024 * 1024;

// The file is no INI file, or a value in it is no text (a broken escape, not UTF-8).
class RegistryDamaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Registry {
 public:
  Registry();  // the current user's file (QERLINUI_REGISTRY read now)
  explicit Registry(std::string path);
  const std::string& path() const { return path_; }

  std::optional<std::string> readString(const std::string& keyPath, const std::string& name) const;
  // Integers are stored as decimal text; a value that is not one raises std::runtime_error, as
  // reading a value of another type as an integer does.
  std::optional<int64_t> readInteger(const std::string& keyPath, const std::string& name) const;
  bool keyExists(const std::string& keyPath) const;

  // Throw std::runtime_error when the file cannot be written, or for a key path or value name
  // the file cannot hold ('[' ']' or control characters; in names also '=', a leading '#' and
  // leading or trailing spaces) and for text with a NUL character or not in UTF-8.
  void createKey(const std::string& keyPath);  // an empty key, unless it exists
  void writeString(const std::string& keyPath, const std::string& name, const std::string& value);
  void writeInteger(const std::string& keyPath, const std::string& name, int64_t value);

  // Moves a file that cannot be parsed out of the way, to "<path>.damaged" (or
  // "<path>.damaged.<n>" when that name is taken), so that the next write starts an empty
  // registry and nothing of the old file is lost. Returns the new name; empty, with nothing
  // moved, when the file is missing or parses. A file that cannot be read at all raises.
  std::string setAsideDamaged();

 private:
  std::string path_;
};

}  // namespace qerlin::platform
