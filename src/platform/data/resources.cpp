/*
 * Looks up embedded resources by name in the generated table and copies or inflates their bytes.
 * FindEntry first checks a mutex-guarded list of hidden names, which test builds fill, then
 * matches names without regard to ASCII case. ReadEntry inflates entries that start with the
 * compressed mark and appends the others unchanged. The three loaders add a name change or a
 * return style on top of this path.
 */
#include "platform/data/resources.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/data/resources_table.h"
#include "platform/data/zlib_stream.h"
#include "platform/immortal.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

constexpr unsigned char kCompressedMark[] = {'z', 'i', 'P', 0x01};

std::mutex& HiddenMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& HiddenNames() {
  static Immortal<std::vector<std::string>> names;
  return *names;
}

bool Hidden(std::string_view name) {
  std::lock_guard guard(HiddenMutex());
  const std::vector<std::string>& names = HiddenNames();
  return std::any_of(names.begin(), names.end(), [&](const std::string& hidden) {
    return EqualsIgnoreAsciiCase(hidden, name);
  });
}

const detail::ResourceEntry* FindEntry(std::string_view name) {
  if (Hidden(name)) return nullptr;
  // Linear scan in table order; when two names differ only by case, the first entry wins.
  for (size_t i = 0; i < detail::kResourceCount; ++i) {
    const detail::ResourceEntry& entry = detail::kResourceTable[i];
    if (EqualsIgnoreAsciiCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace

bool detail::ReadEntry(const ResourceEntry& entry, std::vector<uint8_t>& out) {
  if (entry.data == nullptr || entry.size == 0) return false;
  const size_t mark = sizeof kCompressedMark;
  // An entry shorter than the mark, or one that does not start with it, is appended exactly as
  // stored.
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
  if (const size_t dot = resourceName.find('.'); dot != std::string::npos) resourceName[dot] = '_';
  return LoadResourceInto(resourceName, stream);
}

std::optional<std::vector<uint8_t>> LoadResource(std::string_view name) {
  std::vector<uint8_t> bytes;
  if (!LoadResourceInto(name, bytes)) return std::nullopt;
  return bytes;
}

#ifdef QERLINUI_TEST_HOOKS
void SetResourceHiddenForTesting(std::string_view name, bool hidden) {
  std::lock_guard guard(HiddenMutex());
  std::vector<std::string>& names = HiddenNames();
  // Erasing before adding keeps one copy per exact name, so hiding twice and unhiding once makes
  // the resource visible again. The erase compares case exactly, while Hidden ignores case.
  std::erase(names, std::string(name));
  if (hidden) names.emplace_back(name);
}
#endif  // QERLINUI_TEST_HOOKS

}  // namespace qerlin::platform
