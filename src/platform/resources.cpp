#include "platform/resources.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/resources_table.h"
#include "platform/text.h"

namespace qerlin::platform {

namespace {

constexpr unsigned char kCompressedMark[] = {'z', 'i', 'P', 0x01};

struct InflateStream {
  z_stream stream{};
  bool ready = false;
  InflateStream() { ready = inflateInit(&stream) == Z_OK; }
  ~InflateStream() {
    if (ready) inflateEnd(&stream);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
};

// Inflates one zlib stream into `out`, reading the input in 32 KiB pieces; false when the
// stream is corrupt or ends early.
bool Inflate(const unsigned char* data, size_t size, std::vector<uint8_t>& out) {
  InflateStream inflater;
  if (!inflater.ready) return false;
  z_stream& stream = inflater.stream;
  constexpr size_t kPiece = size_t{32} * 1024;
  size_t offset = 0;
  unsigned char chunk[kPiece];
  for (;;) {
    if (stream.avail_in == 0 && offset < size) {
      const size_t piece = std::min(kPiece, size - offset);
      stream.next_in = const_cast<unsigned char*>(data + offset);
      stream.avail_in = static_cast<uInt>(piece);
      offset += piece;
    }
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK) return false;  // corrupt, or no progress possible: the input ended early
  }
}

std::mutex& HiddenMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& HiddenNames() {
  static std::vector<std::string> names;
  return names;
}

bool Hidden(std::string_view name) {
  std::lock_guard guard(HiddenMutex());
  const std::vector<std::string>& names = HiddenNames();
  return std::any_of(names.begin(), names.end(), [&](const std::string& hidden) {
    return EqualsIgnoreAsciiCase(hidden, name);
  });
}

const detail::ResourceEntry* FindEntry(std::string_view name) {
  for (size_t i = 0; i < detail::kResourceCount; ++i) {
    const detail::ResourceEntry& entry = detail::kResourceTable[i];
    if (EqualsIgnoreAsciiCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace

bool LoadResourceInto(std::string_view name, std::vector<uint8_t>& out) {
  const detail::ResourceEntry* entry = Hidden(name) ? nullptr : FindEntry(name);
  if (entry == nullptr || entry->data == nullptr || entry->size == 0) return false;
  const size_t mark = sizeof kCompressedMark;
  if (entry->size >= mark && std::memcmp(entry->data, kCompressedMark, mark) == 0)
    return Inflate(entry->data + mark, entry->size - mark, out);
  out.insert(out.end(), entry->data, entry->data + entry->size);
  return true;
}

std::optional<std::vector<uint8_t>> LoadResource(std::string_view name) {
  std::vector<uint8_t> bytes;
  if (!LoadResourceInto(name, bytes)) return std::nullopt;
  return bytes;
}

void SetResourceHiddenForTesting(std::string_view name, bool hidden) {
  std::lock_guard guard(HiddenMutex());
  std::vector<std::string>& names = HiddenNames();
  std::erase(names, std::string(name));
  if (hidden) names.emplace_back(name);
}

}  // namespace qerlin::platform
