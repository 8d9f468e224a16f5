// One-time initialisation of the C libraries the module uses.
#pragma once

namespace qerlin::platform {

// OpenSSL, libxml2, xmlsec (OpenSSL crypto) and libcurl, once per process; safe to call from any
// thread, any number of times. Throws when a library does not initialise (the next call tries
// again). Never at load: the module's start-up (its first export call) calls it.
void EnsureLibrariesInitialised();
// Frees what the C libraries keep for the calling thread (OpenSSL's error queue, made by the
// module's calls there). For a host thread whose call returns while the process exits: OpenSSL's
// own exit handler, which runs after the module's, frees only the exiting thread's, and a host
// thread that ends after it would leave its state behind.
void ReleaseThreadLibraryState();

}  // namespace qerlin::platform
