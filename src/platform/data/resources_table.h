// The table that the build generates from the embedded files (cmake/embed_resources.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qerlin::platform::detail {

struct ResourceEntry {
  const char* name;
  const unsigned char* data;  // null when the build had no file for the resource
  std::size_t size;           // bytes as stored (compressed entries: "ziP" 0x01 + zlib stream)
};

// kResourceCount entries, then one with a null name.
extern const ResourceEntry kResourceTable[];
extern const std::size_t kResourceCount;

// Appends one entry's content to `out`, inflating a compressed one (see LoadResourceInto).
bool ReadEntry(const ResourceEntry& entry, std::vector<uint8_t>& out);

}  // namespace qerlin::platform::detail
