/*
 * Path helpers that answer false or empty instead of throwing.
 */
#include "platform/files/paths.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/system_facts.h"

namespace qerlin::platform {

std::string AddPathDelimiter(std::string_view path) {
  std::string result(path);
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  // The error_code overload turns file-system errors into false instead of an exception.
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string GetTempDir() {
  try {
    return AddPathDelimiter(PrivateTempDir());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qerlin::platform
