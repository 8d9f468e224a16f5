// The status and receipt exports: one question about a reference number (GetUPO) and ending
// running questions (BreakGetUPO).
#include "QerlinUI.h"
#include "engine/upo_queries.h"
#include "exports/boundary.h"

using qerlin::exports::AsQBool;
using qerlin::exports::Boundary;

extern "C" {

QERLINUI_API QBool GetUPO(QBool TestMode, const char16_t* ReferenceNumber, const char16_t** UPO,
                          int32_t* Status, const char16_t** StatusText) {
  return Boundary(QBool{0}, [&] {
    return AsQBool(qerlin::QueryUPO(TestMode != 0, ReferenceNumber, UPO, Status, StatusText));
  });
}

QERLINUI_API QBool BreakGetUPO(const char16_t* ReferenceNumber) {
  return Boundary(QBool{0}, [&] { return AsQBool(qerlin::BreakUPOQueries(ReferenceNumber)); });
}

}  // extern "C"
