// One-time initialisation of the C libraries the module uses.
#pragma once

namespace qerlin::platform {

// OpenSSL, libxml2, xmlsec (OpenSSL crypto) and libcurl, once per process; safe to call from any
// thread, any number of times. Throws when a library does not initialise (the next call tries
// again). Never at load: the module's start-up (its first export call) calls it.
void EnsureLibrariesInitialised();

}  // namespace qerlin::platform
