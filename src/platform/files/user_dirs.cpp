/*
 * Gives the user's data folder, as GLib reports it.
 */
#include "platform/files/user_dirs.h"

#include <glib.h>

namespace qerlin::platform {

std::string UserDataDir() { return g_get_user_data_dir(); }

}  // namespace qerlin::platform
