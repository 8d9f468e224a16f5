// One-time initialisation of the C libraries the module uses, and the ordered start-up and
// finalisation of the module itself.
#pragma once

#include <functional>

namespace qerlin::platform {

// OpenSSL (default and legacy providers, so old PFX files load), libxml2, xmlsec (OpenSSL
// crypto) and libcurl, once per process; safe to call from any thread, any number of times.
void EnsureLibrariesInitialised();

}  // namespace qerlin::platform
