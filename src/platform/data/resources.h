// Data compiled into the library and found by name (certificates, window layouts).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qerlin::platform {

// Appends the named resource's content to `out` (name matched without regard to case). A
// resource that begins with the bytes 'z' 'i' 'P' 0x01 holds one zlib stream after them, which
// is inflated; any other resource is appended whole. True when the resource exists, is not
// empty and was copied or inflated completely; after a corrupt stream `out` keeps what was
// inflated before the fault. Never throws for a missing or corrupt resource.
bool LoadResourceInto(std::string_view name, std::vector<uint8_t>& out);

// LoadResourceInto for a file name: the first "." of `name` becomes "_" (a.b.xsd is the
// resource a_b.xsd), as resources named after files are stored.
bool LoadResourceToStream(std::string_view name, std::vector<uint8_t>& stream);

// The content as above; nullopt when the library has no such resource, it is empty, or its
// stream is corrupt.
std::optional<std::vector<uint8_t>> LoadResource(std::string_view name);

#ifdef QERLINUI_TEST_HOOKS
// For tests: while hidden, the named resource reads as absent, as in a build without it (the
// gateway's keys and the trusted certificates enter only when their folders are given).
void SetResourceHiddenForTesting(std::string_view name, bool hidden);
#endif  // QERLINUI_TEST_HOOKS

}  // namespace qerlin::platform
