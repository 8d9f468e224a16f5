// Path helpers shared by the library's users of folders.
#pragma once

#include <string>
#include <string_view>

namespace qerlin::platform {

// The path with a trailing "/" where one is missing; an empty path stays empty.
std::string AddPathDelimiter(std::string_view path);

// The library's private temporary folder of the current user (PrivateTempDir: mode 0700, ours,
// not a link, made again when it has gone) with its trailing "/"; empty when none can be made.
std::string GetTempDir();

}  // namespace qerlin::platform
