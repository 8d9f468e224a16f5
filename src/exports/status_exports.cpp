// The status and receipt exports: one question about a reference number (GetUPO) and ending
// running questions (BreakGetUPO).
#include "QerlinUI.h"
#include "engine/upo_queries.h"
#include "exports/boundary.h"
#include "exports/handed_texts.h"

using qerlin::exports::AsQBool;
using qerlin::exports::Boundary;
using qerlin::exports::HandOutUtf8;
using qerlin::exports::TextKind;
using qerlin::exports::WriteEmpty;

extern "C" {

QERLINUI_API QBool GetUPO(QBool TestMode, const char16_t* ReferenceNumber, const char16_t** UPO,
                          int32_t* Status, const char16_t** StatusText) {
  // Every out-parameter is written before the query runs, so the host never reads an unset pointer
  // or status, even when the query fails before answering.
  WriteEmpty(UPO);
  WriteEmpty(StatusText);
  if (Status) *Status = 0;
  return Boundary(QBool{0}, [&] {
    qerlin::UpoAnswer answer;
    const bool answered = qerlin::QueryUPO(TestMode != 0, ReferenceNumber, answer);
    // Receipt and status text are separate kinds, so handing out one leaves the other valid. Both
    // are written even when the query returns false, so the host still gets any status text it
    // carried.
    if (UPO) *UPO = HandOutUtf8(TextKind::Receipt, answer.upo);
    if (StatusText) *StatusText = HandOutUtf8(TextKind::ReceiptStatus, answer.statusText);
    if (Status) *Status = answer.status;
    return AsQBool(answered);
  });
}

QERLINUI_API QBool BreakGetUPO(const char16_t* ReferenceNumber) {
  return Boundary(QBool{0}, [&] { return AsQBool(qerlin::BreakUPOQueries(ReferenceNumber)); });
}

}  // extern "C"
