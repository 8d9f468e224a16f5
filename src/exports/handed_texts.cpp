#include "exports/handed_texts.h"

#include <array>
#include <cstddef>
#include <utility>

#include "platform/text/text.h"
#include "platform/thread_cache.h"

namespace qerlin::exports {

namespace {

using ThreadTexts = std::array<std::u16string, static_cast<size_t>(TextKind::Count)>;

}  // namespace

const char16_t* HandOut(TextKind kind, std::u16string text) {
  ThreadTexts* texts = platform::ThreadCache<ThreadTexts>::Get();
  // A thread past its thread-local destructors (the exit path, where no export runs) gets none.
  if (texts == nullptr) return u"";
  std::u16string& kept = (*texts)[static_cast<size_t>(kind)];
  kept = std::move(text);
  return kept.c_str();
}

const char16_t* HandOutUtf8(TextKind kind, std::string_view text) {
  return HandOut(kind, platform::Utf8ToUtf16(text));
}

}  // namespace qerlin::exports
