// The form-code scan: the values of a document's KodFormularza that the InitUpload header names
// the document's form by, read from the document's beginning as its bytes stream past, and why
// the gateway would refuse the document when they cannot be read.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qerlin {

struct FormCodeValues {
  std::string systemCode, schemaVersion, formCode;
};

// What the scan found. `refusal` is empty when all three values were found; otherwise it says
// why the gateway would refuse the document, as a clause that follows the document's name
// ("jest zapisany w kodowaniu UTF-16, a bramka ...", see RefusalText).
struct FormCodeScan {
  FormCodeValues values;
  std::string refusal;
  bool found() const { return refusal.empty(); }
};

// Raised by the scan when it was asked to stop.
class ScanInterrupted : public std::runtime_error {
 public:
  ScanInterrupted() : std::runtime_error("form-code scan interrupted") {}
};

// Reads a document's bytes as they come, in pieces of any size, up to its KodFormularza element,
// as an XML reader would find it:
// - the encoding first: a UTF-16 byte-order mark, or zero bytes where UTF-16 puts them around
//   the first characters, mean UTF-16; UTF-32 and EBCDIC, or an XML declaration that names any
//   encoding but UTF-8, another encoding. The gateway takes UTF-8 only: the scan ends there.
// - the XML declaration, processing instructions, comments, a document type declaration, CDATA
//   sections and blanks are passed over however long they are, and never kept;
// - the element is the first whose local name is KodFormularza (letters in any case) among the
//   document's first 100 elements. Its attributes kodSystemowy and wersjaSchemy (local names,
//   any case) and its text (CDATA included, blanks around it dropped) are the three values;
//   character references and the five predefined entities are resolved.
// The scan ends at the end of that element's text, at the 100th element when that is another,
// at text or markup outside the root element that XML does not allow there, or at the root
// element's end. It keeps a few kilobytes at most whatever the input (a name or value longer than
// 1024 bytes counts as none), takes time linear in what it reads, and asks `interrupted`, when
// given, once per MiB read: true ends the scan with ScanInterrupted.
class FormCodeReader {
 public:
  explicit FormCodeReader(std::function<bool()> interrupted = {});
  ~FormCodeReader();
  FormCodeReader(const FormCodeReader&) = delete;
  FormCodeReader& operator=(const FormCodeReader&) = delete;

  // Takes the next bytes; true once the answer is known (bytes fed later change nothing).
  bool feed(std::string_view bytes);
  // The answer, once feed returned true or the document's every byte was fed.
  FormCodeScan finish();

 private:
  class Machine;
  std::unique_ptr<Machine> machine_;
};

// The scan of a whole document in memory.
FormCodeScan ScanFormCode(std::string_view bytes, const std::function<bool()>& interrupted = {});

}  // namespace qerlin
