// The frame around every piece of XML work on a thread: which external resources libxml2 may
// load while it runs (the entity policy), the thread's libxml2 error handlers pointed at the
// layer's generic sink, and the failures that callbacks recorded instead of throwing through
// the C libraries.
#pragma once

#include <libxml/xmlerror.h>

#include <exception>

namespace qerlin::xml {

// What the one entity loader of the process does for the thread.
enum class EntityPolicy {
  // Documents from outside (JPK files, receipts, downloaded pages): nothing is loaded.
  OutsideDocument,
  // Schemas and stylesheets: http and https addresses through the cache (downloaded once, by
  // the layer's own client); local files only inside the buffer and read-only folders.
  SchemaSources,
};

// The policy in force on this thread, or none outside every XmlWorkScope. Without one, local
// files go to libxml2's own loader and network addresses load nothing.
const EntityPolicy* CurrentEntityPolicy();

// While it lives, this thread's entity policy is `policy` and libxml2's generic error handler
// of this thread is XmlGenericErrorSink (the thread's structured handler is off). Scopes nest;
// the outer scope's state comes back at the end.
class XmlWorkScope {
 public:
  explicit XmlWorkScope(EntityPolicy policy);
  ~XmlWorkScope();
  XmlWorkScope(const XmlWorkScope&) = delete;
  XmlWorkScope& operator=(const XmlWorkScope&) = delete;

  // Throws (once) the first failure a callback recorded on this thread while the scope lived.
  void RaiseRecorded();

 private:
  const EntityPolicy* outerPolicy_;
  EntityPolicy policy_;
  std::exception_ptr outerFailure_;
  void* outerGenericContext_;
  xmlGenericErrorFunc outerGenericHandler_;
  void* outerStructuredContext_;
  xmlStructuredErrorFunc outerStructuredHandler_;
};

// Called inside a C callback instead of throwing: keeps the first failure for the thread's
// innermost XmlWorkScope (outside every scope it is dropped). Never throws.
void RecordCallbackFailure(std::exception_ptr failure) noexcept;

}  // namespace qerlin::xml
