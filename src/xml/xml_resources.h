// XML documents compiled into the library (stylesheets named after their files).
#pragma once

#include <string>
#include <string_view>

namespace qerlin::xml {

// The name with every '-' and '.' replaced by '_'.
std::string ResourceNameOf(std::string_view name);
// Whether the library holds the resource (the first '.' of the name read as '_').
bool XmlResourceExists(std::string_view name);
// The resource parsed and written back without indentation (UTF-8); empty when it is missing,
// empty or does not parse.
std::string LoadXmlResource(std::string_view name);

}  // namespace qerlin::xml
