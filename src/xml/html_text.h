// Pieces of the HTML report lines: every outside text that goes into a line passes through
// HtmlEscape; the fixed markup around it does not.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace qerlin::xml {

// The text with & < > " ' written as character references.
std::string HtmlEscape(std::string_view text);

// The unqualified name of the error's class (runtime_error, HttpRequestError, ...).
std::string ErrorClassName(const std::exception& error);
// The report line of an error caught in a download, a page read or the entity loader:
// class name, " : ", message, "<br>".
std::string ErrorLine(const std::exception& error);

// Every line break (LF, not already preceded by CR) written as CR LF.
std::string WithCrLf(std::string_view text);

}  // namespace qerlin::xml
