// Folders of the current user as the freedesktop base-directory rules name them.
#pragma once

#include <string>

namespace qerlin::platform {

// $XDG_DATA_HOME, or ~/.local/share when it is unset (read once per process).
std::string UserDataDir();

}  // namespace qerlin::platform
