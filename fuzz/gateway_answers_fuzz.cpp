// The gateway's JSON answers read from any bytes: InitUploadSigned's answer (its reference
// number and upload list, for as many parts as it lists), its refusal, and a status answer of
// each kind. No fault, no stack exhaustion, and what is read is usable: no reference number or
// header with a line break or NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/gateway_answers.h"

namespace {

bool HasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (int status : {200, 400, 500}) {
    qerlin::TOutputRec output;
    (void)qerlin::ReadStatusAnswer(status, body, output);
  }
  (void)qerlin::ErrorMessageOf(body);

  auto json = qerlin::JsonObjectOf(body);
  if (!json) return 0;
  (void)qerlin::InitUploadErrorCode(*json);
  size_t parts = 0;
  if (auto list = json->find("RequestToUploadFileList"); list != json->end() && list->is_array())
    parts = list->size();
  std::string reference, errMsg;
  auto uploads = qerlin::ReadUploadList(&*json, parts, reference, errMsg);
  if (uploads) {
    if (reference.empty() || HasLineBreakOrNul(reference) || uploads->size() != parts) std::abort();
    for (const qerlin::PartUpload& upload : *uploads)
      for (const auto& header : upload.headers)
        if (header.name.empty() || HasLineBreakOrNul(header.name) ||
            HasLineBreakOrNul(header.value))
          std::abort();
  }
  return 0;
}
