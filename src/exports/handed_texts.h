// The texts the exports hand to the host. Each thread keeps its own, one per kind of call: a
// text stays valid for the thread that asked until that thread's next call of the same kind,
// whatever other threads call meanwhile.
#pragma once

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
  AuthorizingData,   // GetCertyficate with an index below 0
  Count
};

// Keeps `text` as the calling thread's text of `kind` (the one before goes) and returns it.
const char16_t* HandOut(TextKind kind, std::u16string text);
const char16_t* HandOutUtf8(TextKind kind, std::string_view text);

// Points an out-parameter (when given) at an empty text: every out-parameter is written, also
// by a call that cannot run.
inline void WriteEmpty(const char16_t** out) {
  if (out != nullptr) *out = u"";
}

}  // namespace qerlin::exports
