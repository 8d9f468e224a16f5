// Where the tests find the build, the sources and the shared data.
#pragma once

#include <filesystem>

namespace qerlin::test {

// The folder of the tax authority's public data (QERLINUI_SHARED_DATA), or empty when absent.
std::filesystem::path SharedDataDir();
// The build's top folder, and the project's sources.
std::filesystem::path BuildDir();
std::filesystem::path SourceDir();
// The build's pool of RSA keys that test certificates reuse (MakeRsaKey).
std::filesystem::path KeyPoolDir();
// The gateway emulator's program.
std::filesystem::path EmulatorProgram();

}  // namespace qerlin::test
