/*
 * Compiles a cached schema file under the schema-sources entity policy, with its diagnostics going
 * to the structured error sink.
 */
#include "xml/schema_parse.h"

#include "xml/error_sinks.h"
#include "xml/work_scope.h"

namespace qerlin::xml {

platform::XmlSchemaPtr ParseCachedSchema(const std::string& path) {
  XmlWorkScope scope(EntityPolicy::SchemaSources);
  platform::XmlSchemaParserCtxtPtr parser(xmlSchemaNewParserCtxt(path.c_str()));
  if (!parser) return nullptr;
  xmlSchemaSetParserStructuredErrors(parser.get(), XmlStructuredErrorSink, nullptr);
  platform::XmlSchemaPtr schema(xmlSchemaParse(parser.get()));
  // The parser context is freed before RaiseRecorded can throw.
  parser.reset();
  scope.RaiseRecorded();
  return schema;
}

}  // namespace qerlin::xml
