// Validation of a JPK document against the XML Schema its header names: the document's facts
// give the schema's name, the schema is taken from the buffer folder, copied in from the
// read-only folder or downloaded from the page at the document's namespace address, and the
// document is validated with libxml2. The outcome is an HTML report (or a one-line success
// text).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace qerlin::xml {

// Documents up to this size are parsed, analysed and written out again indented; the indented
// text is what is validated (so the lines of the report are the lines of that text).
inline constexpr uint64_t kReformatLimit = 0x2000000;
// From this size on a document is never held in memory: its facts come from the first nodes
// and the file is validated as a stream. Between the two limits it is parsed once.
inline constexpr uint64_t kStreamLimit = 0xFA00000;

// The three ways a document is validated, by its size.
enum class ValidationPath { Reformatted, Parsed, Streamed };
ValidationPath ValidationPathFor(uint64_t size);

#ifdef QERLINUI_TEST_HOOKS
// Streams documents from `bytes` on instead of kStreamLimit (0: kStreamLimit again), so that a
// test streams a document of a few megabytes.
void SetStreamLimitForTesting(uint64_t bytes);
#endif  // QERLINUI_TEST_HOOKS

// Validates the document in the file `fileName` (when it exists) or else in `text` (UTF-8).
// The run has folders of its own: the buffer and read-only folders given, where they exist,
// else those of the caller's operation; no other operation's folders change or are read. Starts the
// XML layer with the keep flag (and leaves it up). `report` receives, unless the layer's cancel
// flag or `stop` is set at the end: the report lines wrapped in <p> and </p> when there are any,
// else for a valid document the success text, else nothing. `stop` (may be null), once set, ends
// the work at its next read of the file, its next stage or its next report line. True when the
// document is valid.
//
// Throws only when the XML layer cannot start; `report` is then empty.
bool ValidateXmlWithSchema(const std::string& fileName, std::string_view text,
                           const std::string& bufferDir, const std::string& readOnlyDir,
                           std::string& report, const std::atomic<bool>* stop = nullptr);

}  // namespace qerlin::xml
