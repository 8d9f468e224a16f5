#include "xml/work_scope.h"

#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <utility>

#include "xml/error_sinks.h"
#include "xml/xml_libraries.h"

namespace qerlin::xml {

namespace {

thread_local const EntityPolicy* t_policy = nullptr;
thread_local std::exception_ptr t_failure;

}  // namespace

const EntityPolicy* CurrentEntityPolicy() { return t_policy; }

XmlWorkScope::XmlWorkScope(EntityPolicy policy)
    // The loader is in place before any work under a policy.
    : outerPolicy_((EnsureXmlLibraries(), t_policy)),
      policy_(policy),
      outerFailure_(std::exchange(t_failure, nullptr)),
      outerGenericContext_(xmlGenericErrorContext),
      outerGenericHandler_(xmlGenericError),
      outerStructuredContext_(xmlStructuredErrorContext),
      outerStructuredHandler_(xmlStructuredError) {
  t_policy = &policy_;
  xmlSetGenericErrorFunc(nullptr, XmlGenericErrorSink);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
}

XmlWorkScope::~XmlWorkScope() {
  xmlSetStructuredErrorFunc(outerStructuredContext_, outerStructuredHandler_);
  xmlSetGenericErrorFunc(outerGenericContext_, outerGenericHandler_);
  t_policy = outerPolicy_;
  // A failure nobody raised here is not lost: the outer scope raises it.
  if (outerFailure_ || !t_failure) t_failure = outerFailure_;
}

void XmlWorkScope::RaiseRecorded() {
  if (std::exception_ptr failure = std::exchange(t_failure, nullptr))
    std::rethrow_exception(failure);
}

void RecordCallbackFailure(std::exception_ptr failure) noexcept {
  // Outside every scope nobody would raise it: a library call of code outside the layer.
  if (t_policy != nullptr && !t_failure) t_failure = std::move(failure);
}

}  // namespace qerlin::xml
