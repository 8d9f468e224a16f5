#include "platform/paths.h"

namespace qerlin::platform {

std::string AddBackslash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + '/';
}

}  // namespace qerlin::platform
