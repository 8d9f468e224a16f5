// The table that the build generates from the embedded files (cmake/EmbedResources.cmake).
#pragma once

#include <cstddef>

namespace qerlin::platform::detail {

struct ResourceEntry {
  const char* name;
  const unsigned char* data;
  std::size_t size;
  bool compressed;  // zlib stream
  bool present;
};

extern const ResourceEntry kResourceTable[];
extern const std::size_t kResourceCount;

}  // namespace qerlin::platform::detail
