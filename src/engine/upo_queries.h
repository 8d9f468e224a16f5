// The status and receipt questions of the host: one question about a reference number (GetUPO)
// and ending running questions (BreakGetUPO).
#pragma once

#include <cstdint>
#include <string>

namespace qerlin {

// What GetUPO hands back: empty texts and status 0 unless the gateway answered.
struct UpoAnswer {
  std::string upo;
  int32_t status = 0;
  std::string statusText;
};

// GetUPO: asks the gateway once on a status thread while the calling thread turns its loop ("test:"
// before the number selects the test environment). True when the gateway answered.
bool QueryUPO(bool testMode, const char16_t* ReferenceNumber, UpoAnswer& answer);
// BreakGetUPO: ends the running question of a number, or with null every one.
bool BreakUPOQueries(const char16_t* ReferenceNumber);

}  // namespace qerlin
