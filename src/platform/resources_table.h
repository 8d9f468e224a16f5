// The table that the build generates from the embedded files (cmake/embed_resources.cpp).
#pragma once

#include <cstddef>

namespace qerlin::platform::detail {

struct ResourceEntry {
  const char* name;
  const unsigned char* data;  // null when the build had no file for the resource
  std::size_t size;           // bytes as stored (compressed entries: "ziP" 0x01 + zlib stream)
};

// kResourceCount entries, then one with a null name.
extern const ResourceEntry kResourceTable[];
extern const std::size_t kResourceCount;

}  // namespace qerlin::platform::detail
