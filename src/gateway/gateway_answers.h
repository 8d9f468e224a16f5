// Reading the gateway's JSON answers: the InitUploadSigned answer's reference number and upload
// list, and a status answer. Pure functions of the received text, so that every answer the
// network can bring is read the same way in the client and in the fuzz harnesses.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/types.h"
#include "platform/net/http_client.h"

namespace qerlin {

// The body as a JSON object; nullopt for anything else, and for an answer nested deeper than
// the gateway ever nests (reading one would overflow the reading thread's stack).
std::optional<nlohmann::ordered_json> JsonObjectOf(const std::string& body);

// A member as text: strings as they are, a missing member or null as empty, anything else in
// its JSON form.
std::string TextOf(const nlohmann::ordered_json& object, const char* key);

// A member holding a 32-bit integer, as a JSON number or as text; nullopt for anything else.
std::optional<int32_t> IntegerOf(const nlohmann::ordered_json& object, const char* key);

// The result of a 400 answer of InitUploadSigned: the gateway's "Code"; -1 when it is missing
// or holds no integer; 400 when it cannot be read as text at all.
int InitUploadErrorCode(const nlohmann::ordered_json& object);

// The message of an answer other than 200: the gateway's "Message", or the raw text.
std::string ErrorMessageOf(const std::string& body);

// One part's upload, read from its item of "RequestToUploadFileList".
struct PartUpload {
  std::string url;
  std::string blobName;
  std::vector<platform::HttpHeader> headers;
};

// Reads the InitUploadSigned answer for a document of `partCount` parts: first its reference
// number into `referenceNumber` (without the blanks around it), then one upload per part.
// nullopt with `errMsg` set when the answer cannot be used (`referenceNumber` is set when the
// number itself was readable); every item is read before any part goes out.
std::optional<std::vector<PartUpload>> ReadUploadList(const nlohmann::ordered_json* answer,
                                                      size_t partCount,
                                                      std::string& referenceNumber,
                                                      std::string& errMsg);

// Reads a status answer of HTTP status `status` into `output` (200: FStatus, FStatusText,
// FUPO from "Code", "Description", "Upo"; any other status: FStatus and FStatusText from
// "Errors" and "Message"). Returns `status`, or -20000 when a 200 answer holds no integer
// "Code".
int ReadStatusAnswer(int status, const std::string& body, TOutputRec& output);

}  // namespace qerlin
