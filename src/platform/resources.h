// Data compiled into the library and found by name (certificates, window layouts).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qerlin::platform {

// The bytes of the named resource (name matched without regard to case), inflated when the
// entry is stored compressed; nullopt when the library has no such resource or it is empty.
std::optional<std::vector<uint8_t>> LoadResource(std::string_view name);

}  // namespace qerlin::platform
