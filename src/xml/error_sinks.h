// The two sinks that turn libxml2's and libxslt's diagnostics into report lines of the error
// list, and the formatter of the generic one.
#pragma once

#include <libxml/xmlerror.h>

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace qerlin::xml {

// A conversion that XmlFormatMessage does not know.
class XmlFormatError : public std::runtime_error {
 public:
  XmlFormatError() : std::runtime_error("Unsupported Format Specifier") {}
};

// printf-style formatting of a library message: %% gives '%'; %d and %i a 32-bit signed and %u
// a 32-bit unsigned decimal; %x a 32-bit unsigned as exactly eight upper-case hexadecimal
// digits; %g a double in the shortest general form with up to 15 significant digits and the
// process's decimal separator; %s a NUL-terminated text as it is. No flags, widths, precisions
// or length modifiers: any other conversion, and a '%' at the end, throw XmlFormatError. Every
// LF written (from the format or an argument) is written as CR LF.
std::string XmlFormatMessage(const char* format, va_list args);

// libxml2's and libxslt's generic error callback: one line per call, the formatted message
// without its final line breaks, HTML-escaped, followed by "<br>". Nothing while the layer is
// down. A failure (an unsupported conversion) is recorded for the thread's XmlWorkScope to
// raise after the library call; nothing is thrown through the library.
extern "C" void XmlGenericErrorSink(void* context, const char* format, ...);

// libxml2's structured error callback (schema parser and validation contexts): one line made
// of the position (only when file, line or column changed since the last line), the extra
// texts and the message, all outside texts HTML-escaped. Nothing while the layer is down.
extern "C" void XmlStructuredErrorSink(void* userData, xmlErrorPtr error);

}  // namespace qerlin::xml
