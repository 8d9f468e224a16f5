/*
 * Wraps zlib's one-shot compression and a streaming inflate loop. Inflater owns the z_stream and
 * ends it only when initialisation succeeded. InflateZlib feeds the input in 32 KiB pieces, drains
 * output through a stack buffer of the same size, and appends each batch to the caller's vector
 * while counting it against the limit.
 */
#include "platform/data/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace qerlin::platform {

namespace {

constexpr size_t kPiece = size_t{32} * 1024;

class Inflater {
 public:
  Inflater() : ready_(inflateInit(&stream_) == Z_OK) {}
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_;
};

}  // namespace

std::vector<uint8_t> DeflateZlib(std::span<const uint8_t> plain) {
  // compressBound gives the worst-case size, so compress2 has room; the vector is then cut to what
  // it wrote.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(size);
  return out;
}

InflateOutcome InflateZlib(std::span<const uint8_t> compressed, std::vector<uint8_t>& out,
                           size_t maxOutput) {
  Inflater inflater;
  if (!inflater.ready()) return InflateOutcome::Corrupt;
  z_stream& stream = inflater.stream();
  size_t offset = 0;
  size_t produced = 0;
  unsigned char chunk[kPiece];
  for (;;) {
    // New input is handed over only once zlib has consumed the previous piece.
    if (stream.avail_in == 0 && offset < compressed.size()) {
      const size_t piece = std::min(kPiece, compressed.size() - offset);
      stream.next_in = const_cast<unsigned char*>(compressed.data() + offset);
      stream.avail_in = static_cast<uInt>(piece);
      offset += piece;
    }
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const size_t got = sizeof chunk - stream.avail_out;
    // Written as maxOutput - produced so that nothing overflows with the SIZE_MAX default. For
    // example, a limit of 100, 90 produced and 20 got appends 10 bytes and reports TooLarge.
    if (got > maxOutput - produced) {
      out.insert(out.end(), chunk, chunk + (maxOutput - produced));
      return InflateOutcome::TooLarge;
    }
    out.insert(out.end(), chunk, chunk + got);
    produced += got;
    if (rc == Z_STREAM_END) return InflateOutcome::Complete;
    if (rc != Z_OK) return InflateOutcome::Corrupt;  // bad data, or no progress: input ended
  }
}

}  // namespace qerlin::platform
