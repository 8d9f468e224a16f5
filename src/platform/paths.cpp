#include "platform/paths.h"

#include <filesystem>
#include <system_error>

namespace qerlin::platform {

std::string AddBackslash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + '/';
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace qerlin::platform
