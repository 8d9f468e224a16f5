// Small helpers for file-system paths.
#pragma once

#include <string>

namespace qerlin::platform {

// The path with a trailing '/' unless it is empty or has one already.
std::string AddBackslash(const std::string& path);

// Whether the path names a directory (a link to one counts); false for an empty path and on
// any error.
bool IsDirectory(const std::string& path);

}  // namespace qerlin::platform
