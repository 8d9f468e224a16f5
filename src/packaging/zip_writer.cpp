/*
 * Writes a ZIP archive with one deflated entry by giving libzip two callback sources. The read
 * source pulls the entry's bytes [startOffset, startOffset + size) from the DocumentSource in
 * readSize chunks and reports progress after each read. The write source passes the archive's
 * bytes to the ArchiveOutput at whatever offsets libzip seeks to. Each context keeps its libzip
 * error and any caught exception, because nothing may be thrown through libzip.
 * WriteSingleEntryZip sets both up, adds the entry and lets zip_close run the whole pass, then
 * turns a failure into a cancel, a rethrown exception or an ArchiveError.
 */
#include "packaging/zip_writer.h"

#include <cxxabi.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace qerlin {

namespace {

// zip_discard frees an archive without writing it, so an exception thrown before a successful
// zip_close writes nothing more.
struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

// Frees a source that no archive owns yet; once libzip takes one over, the pointer is released
// instead.
struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipSourcePtr = std::unique_ptr<zip_source_t, ZipSourceFree>;

// Pairs zip_error_init with zip_error_fini; text() copies the message out before the error goes
// away.
class ZipErrorOwner {
 public:
  ZipErrorOwner() { zip_error_init(&error_); }
  ~ZipErrorOwner() { zip_error_fini(&error_); }
  ZipErrorOwner(const ZipErrorOwner&) = delete;
  ZipErrorOwner& operator=(const ZipErrorOwner&) = delete;
  zip_error_t* get() { return &error_; }
  std::string text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

// State of the entry's source: libzip pulls the content through ReadEntry. No exception may
// cross libzip's C frames, so a failure is kept here and raised again after zip_close.
struct EntryContext {
  DocumentSource* source = nullptr;
  const ZipEntrySpec* entry = nullptr;
  const ZipProgressFn* progress = nullptr;
  // Bytes from the last next() call not yet given to libzip. libzip's read length need not match
  // readSize, so one chunk can feed several READ commands.
  std::span<const uint8_t> pending;
  bool cancelled = false;
  std::exception_ptr failure;
  ZipErrorOwner error;
};

// position is where the next write lands. length is the furthest byte written, which seeks
// relative to the end need.
struct OutputContext {
  ArchiveOutput* output = nullptr;
  int64_t position = 0;
  int64_t length = 0;
  std::exception_ptr failure;
  ZipErrorOwner error;
};

// Copies up to `length` bytes, refilling from the source only when pending is empty. It returns
// the count copied, and 0 tells libzip the data has ended. For example, with readSize 1,048,576
// and a request for 8,192 bytes, the first call reads 1,048,576, copies 8,192 and keeps 1,040,384
// pending for the next calls.
zip_int64_t ReadEntry(EntryContext& ctx, uint8_t* data, zip_uint64_t length) {
  const int64_t end = ctx.entry->startOffset + ctx.entry->size;
  zip_uint64_t done = 0;
  while (done < length) {
    if (ctx.pending.empty()) {
      // Stops at the entry's end even when the source holds more bytes.
      if (ctx.source->position() >= end) break;
      ctx.pending = ctx.source->next(ctx.entry->readSize);
      if (ctx.pending.empty()) break;
      // Progress counts from the entry's start. With startOffset 3 and the source at 1,048,579, it
      // reports 1,048,576.
      if (!(*ctx.progress)(ctx.source->position() - ctx.entry->startOffset)) {
        ctx.cancelled = true;
        // WriteSingleEntryZip checks the cancelled flag, not this code, once zip_close has failed.
        zip_error_set(ctx.error.get(), ZIP_ER_CANCELLED, 0);
        return -1;
      }
    }
    size_t n = static_cast<size_t>(std::min<zip_uint64_t>(length - done, ctx.pending.size()));
    std::memcpy(data + done, ctx.pending.data(), n);
    ctx.pending = ctx.pending.subspan(n);
    done += n;
  }
  return static_cast<zip_int64_t>(done);
}

zip_int64_t EntryCallback(void* userdata, void* data, zip_uint64_t length,
                          zip_source_cmd_t command) {
  auto& ctx = *static_cast<EntryContext*>(userdata);
  try {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        // Seeking and dropping pending on each OPEN make any reopen start again at the entry's
        // first byte.
        ctx.source->seek(ctx.entry->startOffset);
        ctx.pending = {};
        return 0;
      case ZIP_SOURCE_READ:
        return ReadEntry(ctx, static_cast<uint8_t*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        // Reporting the size lets libzip know the uncompressed length before reading.
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, ctx.error.get());
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(ctx.entry->size);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(ctx.error.get(), data, length);
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        // Only these commands are declared, so libzip neither seeks in this source nor asks for
        // anything else of it.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(ctx.error.get(), ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // The exception waits in the context while libzip sees a plain read error. zip_close then
    // fails, and WriteSingleEntryZip throws the exception again.
    ctx.failure = std::current_exception();
    zip_error_set(ctx.error.get(), ZIP_ER_READ, 0);
    return -1;
  }
}

zip_int64_t OutputCallback(void* userdata, void* data, zip_uint64_t length,
                           zip_source_cmd_t command) {
  auto& ctx = *static_cast<OutputContext*>(userdata);
  try {
    switch (command) {
      case ZIP_SOURCE_STAT:
        // There is no archive yet: libzip starts a new one.
        zip_error_set(ctx.error.get(), ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_BEGIN_WRITE:
        // Each write pass starts the archive again at offset 0.
        ctx.position = 0;
        ctx.length = 0;
        return 0;
      case ZIP_SOURCE_WRITE:
        ctx.output->write(ctx.position, static_cast<const uint8_t*>(data),
                          static_cast<size_t>(length));
        ctx.position += static_cast<int64_t>(length);
        // Writes after a seek back, such as rewriting a header, never shorten the recorded length.
        ctx.length = std::max(ctx.length, ctx.position);
        return static_cast<zip_int64_t>(length);
      case ZIP_SOURCE_SEEK_WRITE: {
        // Turns libzip's seek arguments (offset, whence) into an absolute offset checked against
        // position and length.
        zip_int64_t target = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(ctx.position),
                                                            static_cast<zip_uint64_t>(ctx.length),
                                                            data, length, ctx.error.get());
        if (target < 0) return -1;
        ctx.position = target;
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return ctx.position;
      // Every write already went to the output, so committing, rolling back or removing has
      // nothing left to do.
      case ZIP_SOURCE_COMMIT_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(ctx.error.get(), data, length);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      default:
        zip_error_set(ctx.error.get(), ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    ctx.failure = std::current_exception();
    zip_error_set(ctx.error.get(), ZIP_ER_WRITE, 0);
    return -1;
  }
}

// The format keeps a name's length in 16 bits: 65,535 bytes at most.
constexpr size_t kMaxZipEntryName = 0xFFFF;

}  // namespace

bool WriteSingleEntryZip(DocumentSource& source, const ZipEntrySpec& entry, ArchiveOutput& output,
                         const ZipProgressFn& progress) {
  // The format keeps a name's length in 16 bits; libzip would fail without a reason or cut the
  // length short.
  if (entry.name.size() > kMaxZipEntryName)
    throw ArchiveError("Nazwa pliku jest za długa dla archiwum ZIP (" +
                       std::to_string(entry.name.size()) + " bajtów, dopuszczalne " +
                       std::to_string(kMaxZipEntryName) + ").");
  // Both contexts live on this stack frame and must outlive zip_close, which is the last point
  // where libzip calls into them.
  EntryContext entryCtx;
  entryCtx.source = &source;
  entryCtx.entry = &entry;
  entryCtx.progress = &progress;
  OutputContext outputCtx;
  outputCtx.output = &output;

  ZipErrorOwner error;
  ZipSourcePtr target(zip_source_function_create(OutputCallback, &outputCtx, error.get()));
  if (!target) throw ArchiveError(error.text());
  ZipPtr archive(zip_open_from_source(target.get(), ZIP_CREATE | ZIP_TRUNCATE, error.get()));
  if (!archive) throw ArchiveError(error.text());
  // Only after a successful open; if zip_open_from_source fails, `target` still owns the source
  // and frees it.
  static_cast<void>(target.release());  // the archive owns it now

  ZipSourcePtr content(zip_source_function_create(EntryCallback, &entryCtx, error.get()));
  if (!content) throw ArchiveError(error.text());
  // ZIP_FL_ENC_UTF_8 marks the entry name as UTF-8 in the archive.
  zip_int64_t index = zip_file_add(archive.get(), entry.name.c_str(), content.get(),
                                   ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) throw ArchiveError(zip_strerror(archive.get()));
  static_cast<void>(content.release());  // the archive owns it now
  if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                               entry.level) != 0)
    throw ArchiveError(zip_strerror(archive.get()));

  // Reading, compressing and writing all happen inside zip_close, so both callbacks run here.
  if (zip_close(archive.get()) == 0) {
    static_cast<void>(archive.release());  // zip_close freed it
    return true;
  }
  // A cancel also makes zip_close fail, so it is checked first. The source's exception comes
  // before the output's, and libzip's own message is used only when neither callback caught one.
  if (entryCtx.cancelled) return false;
  if (entryCtx.failure) std::rethrow_exception(entryCtx.failure);
  if (outputCtx.failure) std::rethrow_exception(outputCtx.failure);
  throw ArchiveError(zip_strerror(archive.get()));
}

}  // namespace qerlin
