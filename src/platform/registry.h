// The registry of the current user, kept as an INI file (GKeyFile): group = key path as written
// (for example "Software\Veskor\Internet"), value names and data unchanged. The file is
// $XDG_CONFIG_HOME/QerlinUI/registry.ini, or the path in QERLINUI_REGISTRY. Writes are atomic and
// leave the file with mode 0600. A missing file or key reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qerlin::platform {

class Registry {
 public:
  Registry();  // the current user's file
  explicit Registry(std::string path);
  const std::string& path() const { return path_; }

  std::optional<std::string> readString(const std::string& keyPath, const std::string& name) const;
  std::optional<int64_t> readInteger(const std::string& keyPath, const std::string& name) const;
  // Throw std::runtime_error when the file cannot be written.
  void writeString(const std::string& keyPath, const std::string& name, const std::string& value);
  void writeInteger(const std::string& keyPath, const std::string& name, int64_t value);

 private:
  std::string path_;
};

}  // namespace qerlin::platform
