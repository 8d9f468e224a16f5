// One zlib stream (RFC 1950) made or read whole: the compressed form of stored texts and of
// embedded resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qerlin::platform {

// The bytes compressed into one zlib stream at zlib's default level.
std::vector<uint8_t> DeflateZlib(std::span<const uint8_t> plain);

enum class InflateOutcome {
  Complete,  // the stream ended properly
  Corrupt,   // bad data, or the input ended before the stream did
  TooLarge,  // the output would pass the limit
};

// Inflates one zlib stream and appends it to `out`, reading the input in 32 KiB pieces. On a
// fault `out` keeps what was inflated before it (never more than `maxOutput` new bytes). Bytes
// after the end of the stream are ignored.
InflateOutcome InflateZlib(std::span<const uint8_t> compressed, std::vector<uint8_t>& out,
                           size_t maxOutput = SIZE_MAX);

}  // namespace qerlin::platform
