// Compiling a schema file of the cache: its imports and includes come through the entity
// loader's schema policy, and its diagnostics arrive in the error list through the structured
// sink.
#pragma once

#include <string>

#include "platform/libraries/xml.h"

namespace qerlin::xml {

// The compiled schema, or null when the file cannot be read or does not compile. Throws the
// failure a callback recorded.
platform::XmlSchemaPtr ParseCachedSchema(const std::string& path);

}  // namespace qerlin::xml
