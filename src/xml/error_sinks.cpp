/*
 * Turns libxml2 and libxslt diagnostics into HTML lines of the error list. The generic sink
 * formats its printf-style message with XmlFormatMessage, which handles a fixed set of conversions
 * and writes each LF as CR LF. The structured sink builds a line from the fields of an xmlError
 * through ComposeLine, printing the position only when it changed since the previous line. Both
 * catch every exception and hand it to RecordCallbackFailure, so nothing is thrown through the C
 * libraries.
 */
#include "xml/error_sinks.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "platform/text/format_settings.h"
#include "xml/html_text.h"
#include "xml/work_scope.h"
#include "xml/xml_layer.h"

namespace qerlin::xml {

namespace {

// Each LF is preceded by a CR; all other characters are copied unchanged.
void AppendWithCrLf(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

// The shortest general form with up to 15 significant digits: exponent form below 1E-4 and from
// 1E15 on, written with 'E', a '-' only for negative exponents and no leading zeros.
std::string GeneralFloat(double value) {
  // NaN and the infinities get fixed upper-case names instead of what %g would write.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buffer[64];
  // 1.5e-05 prints as "1.5e-05" and becomes "1.5E-5" when the separator is '.', and 1e+20 becomes
  // "1E20"; any '.' is replaced by the process's decimal separator.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string text(buffer);
  const std::string separator = platform::ProcessFormatSettings().DecimalSeparator;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      out += separator;
    } else if (c == 'e') {
      out += 'E';
      size_t j = i + 1;
      if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
        if (text[j] == '-') out += '-';
        ++j;
      }
      while (j + 1 < text.size() && text[j] == '0') ++j;
      out += text.substr(j);
      break;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string XmlFormatMessage(const char* format, va_list args) {
  std::string out;
  if (format == nullptr) return out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      AppendWithCrLf(out, std::string_view(p, 1));
      continue;
    }
    ++p;
    switch (*p) {
      case '%':
        out += '%';
        break;
      case 'd':
      case 'i':
        out += std::to_string(va_arg(args, int32_t));
        break;
      case 'u':
        out += std::to_string(va_arg(args, uint32_t));
        break;
      case 'x': {
        char hex[16];
        // Always eight digits, zero-padded: 255 gives "000000FF".
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(va_arg(args, uint32_t)));
        out += hex;
        break;
      }
      case 'g':
        out += GeneralFloat(va_arg(args, double));
        break;
      case 's': {
        // A null text argument adds nothing to the message.
        const char* text = va_arg(args, const char*);
        if (text != nullptr) AppendWithCrLf(out, text);
        break;
      }
      default:
        throw XmlFormatError();  // also the end of the format after a '%'
    }
  }
  return out;
}

extern "C" void XmlGenericErrorSink(void* /*context*/, const char* format, ...) {
  try {
    // While the layer is down the message is ignored and its arguments are never read.
    if (!XmlLayerUp()) return;
    va_list args;
    va_start(args, format);
    std::string message;
    try {
      message = XmlFormatMessage(format, args);
    } catch (...) {
      // va_end must pair va_start even when formatting throws; the rethrown exception reaches the
      // outer catch, which records it.
      va_end(args);
      throw;
    }
    va_end(args);
    // Trailing line breaks are dropped because each line ends in <br>.
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n'))
      message.pop_back();
    AddXmlError(HtmlEscape(message) + "<br>");
  } catch (...) {
    RecordCallbackFailure(std::current_exception());
  }
}

namespace {

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// An extra text as the line shows it: escaped, or two quotation marks when it is empty.
std::string ShownValue(const char* text) {
  const std::string value = Text(text);
  return value.empty() ? std::string("\"\"") : HtmlEscape(value);
}

// Consecutive errors at the same file, line and column show the position once. A first error in
// a.xsd at 3:5 gets "Plik: a.xsd<br>" and the position; a second at the same place gets neither; a
// third at 4:1 in the same file gets only the position. remembered is updated whenever the
// position is printed.
std::string ComposeLine(const xmlError& error, RememberedPosition& remembered) {
  const std::string file = Text(error.file);
  const int line = error.line;
  const int column = error.int2;
  std::string p;
  if (line != remembered.line || column != remembered.column || file != remembered.file) {
    const std::string position = "<font color=\"red\">linia: " + std::to_string(line) +
                                 "   kolumna: " + std::to_string(column) + "</font> ";
    p = file != remembered.file ? "Plik: " + HtmlEscape(file) + "<br>" + position : position;
    remembered = RememberedPosition{file, line, column};
  }
  if (error.str1 != nullptr) {
    const std::string value = "Wartość: <font color=\"red\">" + ShownValue(error.str1) + "</font>";
    // str1 and str2 stay on the current line; str3 always follows a <br>, and the message does too
    // unless it is the first part. An error with no fields and no message gives an empty text.
    p = p.empty() ? value : p + "  " + value;
  }
  if (error.str2 != nullptr) p += "   Powód błędu: " + ShownValue(error.str2);
  if (error.str3 != nullptr) p += "<br>  " + ShownValue(error.str3);
  const std::string message = Text(error.message);
  if (!message.empty()) p = p.empty() ? HtmlEscape(message) : p + "<br>" + HtmlEscape(message);
  if (!p.empty()) p += "<br>";
  return p;
}

}  // namespace

extern "C" void XmlStructuredErrorSink(void* /*userData*/, xmlErrorPtr error) {
  if (error == nullptr) return;
  try {
    // The remembered position is kept by AppendComposedXmlError, which hands it to the lambda; the
    // lambda copies only the error pointer, so it is used while the sink runs.
    AppendComposedXmlError(
        [error](RememberedPosition& remembered) { return ComposeLine(*error, remembered); });
  } catch (...) {
    RecordCallbackFailure(std::current_exception());
  }
}

}  // namespace qerlin::xml
