/*
 * Finds embedded resources by name in the generated table, scanning it in order and comparing
 * names without regard to case, then appends their bytes to the caller's vector, inflating entries
 * that start with the compression mark. LoadResource, LoadResourceInto and LoadResourceToStream
 * all go through FindEntry and ReadEntry. LoadResourceToStream first turns the first dot of the
 * name into an underscore.
 */
#include "platform/resources.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "platform/resources_table.h"
#include "platform/zlib_stream.h"

namespace qerlin::platform {

namespace {

constexpr unsigned char kCompressedMark[] = {'z', 'i', 'P', 0x01};

const detail::ResourceEntry* FindEntry(std::string_view name) {
  // A name holding a NUL would be cut short by c_str() and could match a shorter entry, so it
  // finds nothing.
  if (name.find('\0') != std::string_view::npos) return nullptr;
  const std::string wanted(name);
  for (size_t i = 0; i < detail::kResourceCount; ++i) {
    const detail::ResourceEntry& entry = detail::kResourceTable[i];
    if (strcasecmp(entry.name, wanted.c_str()) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

// Appends to `out` rather than replacing it; an entry with no data, or with size 0, gives false.
bool detail::ReadEntry(const ResourceEntry& entry, std::vector<uint8_t>& out) {
  if (entry.data == nullptr || entry.size == 0) return false;
  const size_t mark = sizeof kCompressedMark;
  if (entry.size >= mark && std::memcmp(entry.data, kCompressedMark, mark) == 0)
    return InflateZlib({entry.data + mark, entry.size - mark}, out) == InflateOutcome::Complete;
  out.insert(out.end(), entry.data, entry.data + entry.size);
  return true;
}

bool LoadResourceInto(std::string_view name, std::vector<uint8_t>& out) {
  const detail::ResourceEntry* entry = FindEntry(name);
  return entry != nullptr && detail::ReadEntry(*entry, out);
}

bool LoadResourceToStream(std::string_view name, std::vector<uint8_t>& stream) {
  std::string resourceName(name);
  // Only the first dot changes: "a.b.pem" becomes "a_b.pem".
  if (const size_t dot = resourceName.find('.'); dot != std::string::npos) resourceName[dot] = '_';
  return LoadResourceInto(resourceName, stream);
}

std::optional<std::vector<uint8_t>> LoadResource(std::string_view name) {
  std::vector<uint8_t> bytes;
  if (!LoadResourceInto(name, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace qerlin::platform
