// The texts the exports hand to the host. Each thread keeps its own, one per kind of call: a
// text stays valid for the thread that asked until that thread's next call of the same kind,
// whatever other threads call meanwhile. When the thread ends, its texts are kept among those of
// the last kEndedThreadsKept threads that ended, until FinalizeDLL: a host that makes a thread
// per call joins it and reads its texts afterwards, and memory stays bounded however many
// threads come and go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qerlin::exports {

enum class TextKind {
  LastError,         // JPKGetLastError
  ReferenceNumbers,  // WaitForEnd, GetReferenceNumbers, SignSendJPKAndWait
  Receipt,           // GetUPO: the receipt
  ReceiptStatus,     // GetUPO: the status text
  Validation,        // XMLValidate, XMLFileValidate, FileNameValidate
  ReceiptPage,       // PrepareHTMLUPO
  Count
};

// How many ended threads' texts are kept (the oldest go first).
inline constexpr size_t kEndedThreadsKept = 64;

// Keeps `text` as the calling thread's text of `kind` (the one before goes) and returns it.
const char16_t* HandOut(TextKind kind, std::u16string text);
const char16_t* HandOutUtf8(TextKind kind, std::string_view text);

// Frees the texts of the threads that have ended (FinalizeDLL); live threads keep theirs.
void FreeEndedThreadsTexts() noexcept;

// Points an out-parameter (when given) at an empty text: every out-parameter is written, also
// by a call that cannot run.
inline void WriteEmpty(const char16_t** out) {
  if (out != nullptr) *out = u"";
}

}  // namespace qerlin::exports
