#include "packaging/form_code.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/text/text.h"

namespace qerlin {

namespace {

// The elements among which KodFormularza must be (it is the header's first, near the start).
constexpr int kMaxElements = 100;
// The longest name or value kept; a longer one cannot be a form code's.
constexpr size_t kMaxKept = 1024;
// Bytes read between two questions whether to go on.
constexpr size_t kPollInterval = size_t{1} << 20;

constexpr std::string_view kGatewayTakesUtf8 =
    ", a bramka przyjmuje dokumenty JPK wyłącznie w kodowaniu UTF-8.";
constexpr std::string_view kWithoutFormCode =
    ", a bramka nie przyjmuje dokumentu bez kodu formularza.";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Ends a name: blanks and the characters that follow a name in a tag.
bool EndsName(char c) { return IsBlank(c) || c == '/' || c == '>' || c == '=' || c == '<'; }

std::string_view LocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The character `reference` (between '&' and ';') stands for; false for another entity.
bool ResolveReference(std::string_view reference, std::string& out) {
  static const std::pair<std::string_view, char> kPredefined[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [name, c] : kPredefined) {
    if (reference != name) continue;
    out += c;
    return true;
  }
  if (reference.size() < 2 || reference[0] != '#') return false;
  const bool hex = reference[1] == 'x';
  const std::string_view digits = reference.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t code = 0;
  for (char c : digits) {
    const int digit = hex ? platform::HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
  }
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  std::u16string units;
  if (code < 0x10000) {
    units += static_cast<char16_t>(code);
  } else {
    units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
  }
  out += platform::Utf16ToUtf8(units);
  return true;
}

// Character data with its references resolved; a reference the scan does not know stays as it
// is written.
std::string Resolved(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const size_t end = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
    if (end != std::string_view::npos && ResolveReference(raw.substr(i + 1, end - i - 1), out)) {
      i = end;
      continue;
    }
    out += raw[i];
  }
  return out;
}

std::string Trimmed(std::string text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// An attribute's value as XML reads it: each blank one space.
std::string AttributeText(std::string_view raw) {
  std::string value = Resolved(raw);
  for (char& c : value)
    if (IsBlank(c)) c = ' ';
  return value;
}

}  // namespace

class FormCodeReader::Machine {
 public:
  explicit Machine(std::function<bool()> interrupted) : interrupted_(std::move(interrupted)) {}

  bool feed(std::string_view bytes) {
    if (state_ == State::Head) {
      const size_t taken = std::min(bytes.size(), 4 - head_.size());
      head_.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
      if (head_.size() < 4) return false;
      takeHead();
    }
    run(bytes);
    return state_ == State::Done;
  }

  FormCodeScan finish() {
    if (state_ == State::Head) takeHead();
    if (state_ == State::Done) return scan_;
    // The document ended inside KodFormularza: what it held so far.
    if (inKodFormularza_) {
      endKodFormularza();
      return scan_;
    }
    refuseWithoutElement();
    return scan_;
  }

 private:
  enum class State : uint8_t {
    Head,            // the first bytes, until the encoding is known
    Text,            // between markup
    Markup,          // after '<'
    Bang,            // after "<!"
    Comment,         // inside "<!--"
    Cdata,           // inside "<![CDATA["
    Declaration,     // inside "<!DOCTYPE" and the like
    Instruction,     // inside "<?"
    TagName,         // a start tag's name
    Tag,             // a start tag, between its attributes
    AttributeName,   //
    AttributeValue,  // inside its quotes
    EndTag,          // an end tag, up to its '>'
    Done,
  };

  // The encoding from the first (up to four) bytes; then those bytes as the document's.
  void takeHead() {
    const auto byte = [this](size_t i) {
      return i < head_.size() ? static_cast<unsigned char>(head_[i]) : -1;
    };
    std::string_view rest = head_;
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
      rest.remove_prefix(3);
    } else if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)) {
      const bool utf32 = byte(0) == 0xFF && byte(2) == 0 && byte(3) == 0;
      return utf32 ? refuseOtherEncoding() : refuseUtf16();
    } else if ((byte(0) == 0 && byte(1) == 0) || (byte(1) == 0 && byte(2) == 0) ||
               head_ == "\x4C\x6F\xA7\x94") {
      // UTF-32 (big- and little-endian), "<?xm" in EBCDIC
      return refuseOtherEncoding();
    } else if (head_.find('\0') != std::string::npos) {
      return refuseUtf16();
    }
    state_ = State::Text;
    run(rest);
  }

  // Steps through the bytes in slices that end where the next question whether to go on is due.
  void run(std::string_view bytes) {
    while (!bytes.empty() && state_ != State::Done) {
      const std::string_view slice = bytes.substr(0, kPollInterval - sincePoll_);
      size_t at = 0;
      while (at < slice.size() && state_ != State::Done) at = step(slice, at);
      bytes.remove_prefix(at);
      sincePoll_ += at;
      if (sincePoll_ < kPollInterval) continue;
      sincePoll_ = 0;
      if (interrupted_ && interrupted_()) throw ScanInterrupted();
    }
  }

  // Takes the bytes from `at` on that the current state passes over at once, or one byte; the
  // position after them.
  size_t step(std::string_view bytes, size_t at) {
    const char c = bytes[at];
    switch (state_) {
      case State::Text:
        return text(bytes, at);
      case State::Markup:
        markup(c);
        break;
      case State::Bang:
        bang(c);
        break;
      case State::Comment:
        if (run_ == 0 && c != '-') return Skip(bytes, at, '-');
        if (c == '>' && run_ >= 2) state_ = State::Text;
        run_ = c == '-' ? run_ + 1 : 0;
        break;
      case State::Cdata:
        cdata(c);
        break;
      case State::Declaration:
        declaration(c);
        break;
      case State::Instruction:
        if (run_ == 0 && c != '?' && !firstInstruction_) return Skip(bytes, at, '?');
        instruction(c);
        break;
      case State::TagName:
        if (!EndsName(c)) {
          keep(name_, c);
          break;
        }
        endTagName();
        return at;  // the byte belongs to the tag
      case State::Tag:
        tag(c);
        break;
      case State::AttributeName:
        if (!EndsName(c)) {
          keep(name_, c);
          break;
        }
        // A name too long to be kodSystemowy or wersjaSchemy matches neither.
        attribute_ = overflow_ ? std::string() : std::move(name_);
        name_.clear();
        state_ = State::Tag;
        return at;
      case State::AttributeValue:
        if (c == quote_) {
          endAttributeValue();
        } else if (!inKodFormularza_) {
          return Skip(bytes, at, quote_);
        } else {
          keep(value_, c);
        }
        break;
      case State::EndTag:
        if (c != '>') return Skip(bytes, at, '>');
        if (--depth_ <= 0) refuseWithoutElement();  // the root element ended
        else state_ = State::Text;
        break;
      case State::Head:
      case State::Done:
        break;
    }
    return at + 1;
  }

  // The position of the next `c` at or after `at`, or the end.
  static size_t Skip(std::string_view bytes, size_t at, char c) {
    const void* found = std::memchr(bytes.data() + at, c, bytes.size() - at);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - bytes.data())
                 : bytes.size();
  }

  size_t text(std::string_view bytes, size_t at) {
    const size_t end = Skip(bytes, at, '<');
    const std::string_view data = bytes.substr(at, end - at);
    if (capturing_) {
      keep(text_, data);
    } else if (depth_ == 0) {
      // Outside the root element only blanks may stand between markup.
      for (char c : data) {
        if (IsBlank(c)) continue;
        if (c == '\0') refuseOtherEncoding();
        else refuseWithoutElement();
        return end;
      }
    }
    if (end == bytes.size()) return end;
    state_ = State::Markup;
    return end + 1;
  }

  void markup(char c) {
    const bool first = !markupSeen_;
    markupSeen_ = true;
    if (c == '?') {
      state_ = State::Instruction;
      firstInstruction_ = first;
      instruction_.clear();
      run_ = 0;
    } else if (c == '!') {
      state_ = State::Bang;
      bang_.clear();
    } else if (capturing_) {
      // An end tag, or an element inside KodFormularza: its text ends here.
      endKodFormularza();
    } else if (c == '/') {
      state_ = State::EndTag;
    } else if (!EndsName(c)) {
      state_ = State::TagName;
      name_.assign(1, c);
      overflow_ = false;
    } else {
      refuseWithoutElement();
    }
  }

  void bang(char c) {
    static constexpr std::string_view kComment = "--", kCdata = "[CDATA[";
    bang_ += c;
    run_ = 0;
    if (bang_ == kComment) {
      state_ = State::Comment;
    } else if (bang_ == kCdata) {
      state_ = State::Cdata;
    } else if (kComment.substr(0, bang_.size()) != bang_ &&
               kCdata.substr(0, bang_.size()) != bang_) {
      // "<!DOCTYPE ...>" or another declaration: its bytes so far are its own.
      state_ = State::Declaration;
      quote_ = 0;
      brackets_ = 0;
      declarationComment_ = 0;
      for (char d : bang_) declaration(d);
    }
  }

  void cdata(char c) {
    if (c == ']') {
      ++run_;
      return;
    }
    if (c == '>' && run_ >= 2) {
      if (capturing_) keep(text_, std::string(run_ - 2, ']'));
      state_ = State::Text;
    } else if (capturing_) {
      keep(text_, std::string(run_, ']'));
      // The text's references are resolved at its end; a CDATA section's '&' is no reference.
      keep(text_, c == '&' ? std::string_view("&amp;") : std::string_view(&c, 1));
    }
    run_ = 0;
  }

  // A document type declaration ends at the first '>' outside quotes and its internal subset;
  // comments inside the subset may hold either.
  void declaration(char c) {
    if (declarationComment_ == 4) {
      if (c == '>' && run_ >= 2) declarationComment_ = 0;
      run_ = c == '-' ? run_ + 1 : 0;
      return;
    }
    if (quote_ != 0) {
      if (c == quote_) quote_ = 0;
      return;
    }
    static constexpr std::string_view kCommentStart = "<!--";
    const int seen = declarationComment_;
    if (c == kCommentStart[static_cast<size_t>(seen)]) declarationComment_ = seen + 1;
    else declarationComment_ = c == '<' ? 1 : 0;
    if (declarationComment_ == 4) {
      run_ = 0;
      return;
    }
    if (c == '"' || c == '\'') {
      quote_ = c;
    } else if (c == '[') {
      ++brackets_;
    } else if (c == ']' && brackets_ > 0) {
      --brackets_;
    } else if (c == '>' && brackets_ == 0) {
      state_ = State::Text;
    }
  }

  void instruction(char c) {
    if (c == '>' && run_ > 0) {
      state_ = State::Text;
      if (firstInstruction_) checkDeclaredEncoding();
      return;
    }
    if (firstInstruction_ && run_ > 0) keep(instruction_, '?');
    run_ = c == '?' ? 1 : 0;
    if (firstInstruction_ && c != '?') keep(instruction_, c);
  }

  void endTagName() {
    ++elements_;
    inKodFormularza_ =
        !overflow_ && platform::EqualsIgnoreAsciiCase(LocalName(name_), "KodFormularza");
    overflow_ = false;
    if (!inKodFormularza_ && elements_ >= kMaxElements) return refuseWithoutElement();
    name_.clear();
    attribute_.clear();
    slash_ = false;
    state_ = State::Tag;
  }

  void tag(char c) {
    if (IsBlank(c) || c == '=') return;
    if (c == '>') return endStartTag();
    if (c == '<') return refuseWithoutElement();
    slash_ = c == '/';
    if (slash_) return;
    overflow_ = false;
    if (c == '"' || c == '\'') {
      quote_ = c;
      value_.clear();
      state_ = State::AttributeValue;
      return;
    }
    name_.assign(1, c);
    state_ = State::AttributeName;
  }

  void endAttributeValue() {
    state_ = State::Tag;
    if (!inKodFormularza_) return;
    const std::string_view name = LocalName(attribute_);
    if (overflow_) {
      value_.clear();  // too long to be a form code's: as if not given
      overflow_ = false;
    }
    if (platform::EqualsIgnoreAsciiCase(name, "kodSystemowy"))
      scan_.values.systemCode = AttributeText(value_);
    if (platform::EqualsIgnoreAsciiCase(name, "wersjaSchemy"))
      scan_.values.schemaVersion = AttributeText(value_);
    attribute_.clear();
  }

  void endStartTag() {
    state_ = State::Text;
    if (inKodFormularza_) {
      if (slash_) return endKodFormularza();
      capturing_ = true;
      overflow_ = false;
      text_.clear();
      return;
    }
    if (!slash_) ++depth_;
    // An empty root element: the document has no more elements.
    else if (depth_ == 0) refuseWithoutElement();
  }

  void endKodFormularza() {
    if (!overflow_) scan_.values.formCode = Trimmed(Resolved(text_));
    if (scan_.values.systemCode.empty())
      return refuse("element KodFormularza nie podaje atrybutu kodSystemowy" +
                    std::string(kWithoutFormCode));
    if (scan_.values.schemaVersion.empty())
      return refuse("element KodFormularza nie podaje atrybutu wersjaSchemy" +
                    std::string(kWithoutFormCode));
    if (scan_.values.formCode.empty())
      return refuse("element KodFormularza jest pusty" + std::string(kWithoutFormCode));
    state_ = State::Done;
  }

  // An XML declaration that names an encoding other than UTF-8.
  void checkDeclaredEncoding() {
    const std::string_view text = instruction_;
    if (text.substr(0, 3) != "xml" || text.size() < 4 || !IsBlank(text[3])) return;
    size_t at = text.find("encoding");
    if (at == std::string_view::npos) return;
    at += 8;
    while (at < text.size() && (IsBlank(text[at]) || text[at] == '=')) ++at;
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return;
    const size_t end = text.find(text[at], at + 1);
    if (end == std::string_view::npos) return;
    const std::string encoding(text.substr(at + 1, end - at - 1));
    if (platform::EqualsIgnoreAsciiCase(encoding, "UTF-8") ||
        platform::EqualsIgnoreAsciiCase(encoding, "UTF8"))
      return;
    if (platform::EqualsIgnoreAsciiCase(encoding, "UTF-16")) return refuseUtf16();
    refuse("jest zapisany w kodowaniu \"" + encoding + "\"" + std::string(kGatewayTakesUtf8));
  }

  void refuseUtf16() {
    refuse("jest zapisany w kodowaniu UTF-16" + std::string(kGatewayTakesUtf8));
  }

  void refuseOtherEncoding() {
    refuse(
        "nie jest zapisany w kodowaniu UTF-8, a bramka przyjmuje dokumenty JPK wyłącznie w tym "
        "kodowaniu.");
  }

  void refuseWithoutElement() {
    refuse("w nagłówku nie ma elementu KodFormularza" + std::string(kWithoutFormCode));
  }

  void refuse(std::string reason) {
    scan_.refusal = std::move(reason);
    state_ = State::Done;
  }

  // Appends while the text stays within kMaxKept; beyond, notes the overflow.
  void keep(std::string& to, std::string_view bytes) {
    if (to.size() + bytes.size() > kMaxKept) {
      overflow_ = true;
      return;
    }
    to.append(bytes);
  }
  void keep(std::string& to, char c) { keep(to, std::string_view(&c, 1)); }

  std::function<bool()> interrupted_;
  size_t sincePoll_ = 0;
  State state_ = State::Head;
  std::string head_;
  bool markupSeen_ = false;  // an XML declaration can only be the first markup
  int depth_ = 0;
  int elements_ = 0;
  size_t run_ = 0;  // terminator characters in a row: '-' of "-->", ']' of "]]>", '?' of "?>"
  char quote_ = 0;  // the quote that a value or a literal is inside
  int brackets_ = 0;
  int declarationComment_ = 0;  // how much of "<!--" a declaration showed; 4: inside a comment
  std::string bang_;
  std::string instruction_;  // the first instruction's text: the XML declaration's
  bool firstInstruction_ = false;
  std::string name_;  // of the current tag or attribute
  std::string attribute_;
  std::string value_;
  bool slash_ = false;
  bool inKodFormularza_ = false;  // its start tag, then its content
  bool capturing_ = false;        // its content
  bool overflow_ = false;         // a name or value was longer than kept
  std::string text_;
  FormCodeScan scan_;
};

FormCodeReader::FormCodeReader(std::function<bool()> interrupted)
    : machine_(std::make_unique<Machine>(std::move(interrupted))) {}

FormCodeReader::~FormCodeReader() = default;

bool FormCodeReader::feed(std::string_view bytes) { return machine_->feed(bytes); }

FormCodeScan FormCodeReader::finish() { return machine_->finish(); }

FormCodeScan ScanFormCode(std::string_view bytes, const std::function<bool()>& interrupted) {
  FormCodeReader reader(interrupted);
  reader.feed(bytes);
  return reader.finish();
}

}  // namespace qerlin
