// Small helpers for file-system paths.
#pragma once

#include <string>
#include <string_view>

namespace qerlin::platform {

// The path with a trailing "/" where one is missing; an empty path stays empty.
std::string AddPathDelimiter(std::string_view path);
// The engine's name for the same rule (report-directory paths).
inline std::string AddBackslash(std::string_view path) { return AddPathDelimiter(path); }

// Whether the path names a directory (a link to one counts); false for an empty path and on
// any error.
bool IsDirectory(const std::string& path);
// Whether the path names a regular file (a link to one counts); false for an empty path and on
// any error.
bool IsFile(const std::string& path);

// The library's private temporary folder of the current user (PrivateTempDir: mode 0700, ours,
// not a link, made again when it has gone) with its trailing "/"; empty when none can be made.
std::string GetTempDir();

}  // namespace qerlin::platform
