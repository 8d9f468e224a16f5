#include "platform/resources.h"

#include <strings.h>
#include <zlib.h>

#include <stdexcept>
#include <string>

#include "platform/resources_table.h"

namespace qerlin::platform {

namespace {

// Inflates a zlib stream in 32 KB steps.
std::vector<uint8_t> Inflate(const unsigned char* data, size_t size) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::runtime_error("zlib unavailable");
  std::vector<uint8_t> out;
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    unsigned char chunk[32768];
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&stream);
      throw std::runtime_error("corrupt compressed resource");
    }
    out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
  }
  inflateEnd(&stream);
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> LoadResource(std::string_view name) {
  const std::string wanted(name);
  for (size_t i = 0; i < detail::kResourceCount; ++i) {
    const detail::ResourceEntry& entry = detail::kResourceTable[i];
    if (strcasecmp(entry.name, wanted.c_str()) != 0) continue;
    if (!entry.present || entry.size == 0) return std::nullopt;
    if (entry.compressed) return Inflate(entry.data, entry.size);
    return std::vector<uint8_t>(entry.data, entry.data + entry.size);
  }
  return std::nullopt;
}

}  // namespace qerlin::platform
