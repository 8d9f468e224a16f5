/*
 * Appends a missing trailing slash to paths, and turns PrivateTempDir's exception into an empty
 * result.
 */
#include "platform/paths.h"

#include <exception>

#include "platform/system_facts.h"

namespace qerlin::platform {

std::string AddPathDelimiter(std::string_view path) {
  std::string result(path);
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

std::string GetTempDir() {
  try {
    return AddPathDelimiter(PrivateTempDir());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qerlin::platform
