#include "exports/handed_texts.h"

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/immortal.h"
#include "platform/text/text.h"
#include "platform/thread_cache.h"

namespace qerlin::exports {

namespace {

using ThreadTexts = std::array<std::u16string, static_cast<size_t>(TextKind::Count)>;

// The texts of the threads that ended last, in a ring: the next slot holds the oldest. Each
// thread's texts stay in the object they were handed out from (a short text lies inside its
// string object, so the object itself must live on).
struct EndedThreads {
  std::mutex mutex;
  std::array<std::unique_ptr<ThreadTexts>, kEndedThreadsKept> ring;
  size_t next = 0;
};

EndedThreads& Ended() {
  static platform::Immortal<EndedThreads> ended;
  return *ended;
}

// At a thread's end its texts join the ring; the oldest ended thread's texts go.
struct KeepAtThreadEnd {
  static void Retire(std::unique_ptr<ThreadTexts> texts) noexcept {
    std::unique_ptr<ThreadTexts> oldest;  // freed after the lock is let go
    EndedThreads& ended = Ended();
    const std::lock_guard guard(ended.mutex);
    oldest = std::exchange(ended.ring[ended.next], std::move(texts));
    ended.next = (ended.next + 1) % kEndedThreadsKept;
  }
};

using OwnTexts = platform::ThreadCache<ThreadTexts, KeepAtThreadEnd>;

}  // namespace

const char16_t* HandOut(TextKind kind, std::u16string text) {
  ThreadTexts* texts = OwnTexts::Get();
  // A thread past its thread-local destructors (the exit path, where no export runs) gets none.
  if (texts == nullptr) return u"";
  std::u16string& kept = (*texts)[static_cast<size_t>(kind)];
  kept = std::move(text);
  return kept.c_str();
}

const char16_t* HandOutUtf8(TextKind kind, std::string_view text) {
  return HandOut(kind, platform::Utf8ToUtf16(text));
}

void FreeEndedThreadsTexts() noexcept {
  std::array<std::unique_ptr<ThreadTexts>, kEndedThreadsKept> freed;
  EndedThreads& ended = Ended();
  const std::lock_guard guard(ended.mutex);
  freed.swap(ended.ring);
  ended.next = 0;
}

}  // namespace qerlin::exports
