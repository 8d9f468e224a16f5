/*
 * Turns outside text and caught exceptions into pieces of HTML report lines, and normalises line
 * breaks to CR LF. ErrorLine builds on the other helpers: it escapes the error's demangled,
 * unqualified class name and its message with HtmlEscape, joins them with " : " and ends the line
 * with "<br>".
 */
#include "xml/html_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qerlin::xml {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  // The escaped text is never shorter than the input, so its size is a lower bound.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ErrorClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // "std::runtime_error" keeps only "runtime_error".
  if (const size_t colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

std::string ErrorLine(const std::exception& error) {
  return HtmlEscape(ErrorClassName(error)) + " : " + HtmlEscape(error.what()) + "<br>";
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "a\nb\r\nc" becomes "a\r\nb\r\nc"; a lone CR is left as it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace qerlin::xml
