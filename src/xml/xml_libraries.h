// libxml2, libxslt and libexslt made ready once per process, before the first piece of XML
// work: the built-in schema types built, every EXSLT module registered, libxslt's generic
// errors sent to the layer's sink, and the one entity loader installed (see entity_loader.h). No
// process-wide parser default that substitutes entities or loads external DTDs is set; options are
// given per call instead.
#pragma once

namespace qerlin::xml {

// Safe to call from any thread, any number of times.
void EnsureXmlLibraries();

}  // namespace qerlin::xml
