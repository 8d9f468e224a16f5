// The status and receipt questions of the host: one question about a reference number (GetUPO)
// and ending running questions (BreakGetUPO).
#pragma once

#include <cstdint>

namespace qerlin {

// GetUPO: asks the gateway once on a status thread while the calling thread turns its loop ("test:"
// before the number selects the test environment). True when the gateway answered; the texts
// stay valid until the next call.
bool QueryUPO(bool testMode, const char16_t* ReferenceNumber, const char16_t** UPO, int32_t* Status,
              const char16_t** StatusText);
// BreakGetUPO: ends the running question of a number, or with null every one.
bool BreakUPOQueries(const char16_t* ReferenceNumber);

}  // namespace qerlin
