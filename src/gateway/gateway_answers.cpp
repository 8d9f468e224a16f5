#include "gateway/gateway_answers.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/text/text.h"

namespace qerlin {

namespace {

using Json = nlohmann::ordered_json;
using platform::EqualsIgnoreAsciiCase;

constexpr const char* kIncorrectJson = "Incorrect json file";

// The gateway's answers nest four levels deep at most. Copying or printing a JSON value recurses
// once per level, so an answer nested thousands of levels deep would overflow the stack of
// whichever thread reads it: such an answer is not read as JSON at all.
constexpr size_t kMaxJsonNesting = 32;

// Whether the text's arrays and objects nest deeper than `limit`, found in one pass over the
// text without building anything from it.
bool NestsDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

// The storage asks for a handful of headers per part; a list beyond these bounds is refused
// before anything is sent (libcurl would fail on it with a misleading "Out of memory").
constexpr size_t kMaxHeaderListEntries = 100;
constexpr size_t kMaxHeaderEntrySize = 8192;  // name and value

// Headers that frame the request: the client sets them from the address and the part itself.
bool IsFramingHeader(const std::string& name) {
  return EqualsIgnoreAsciiCase(name, "Host") || EqualsIgnoreAsciiCase(name, "Content-Length") ||
         EqualsIgnoreAsciiCase(name, "Transfer-Encoding");
}

// A header name as an error text shows it: printable, and cut short when it is long.
std::string ShownHeaderName(const std::string& name) {
  constexpr size_t kShown = 64;
  if (name.size() <= kShown) return Printable(name);
  return Printable(name.substr(0, kShown)) + "...";
}

// The document's reference number from the answer, without the blanks around it; nullopt when
// there is none or it holds a control character. Such a number would be cut short at the host
// (NUL) or become two numbers in the CR LF-joined list, while the status question asked about
// another one.
std::optional<std::string> ReferenceNumberOf(const Json& answer) {
  std::string number = TextOf(answer, "ReferenceNumber");
  const size_t first = number.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  number = number.substr(first, number.find_last_not_of(' ') - first + 1);
  const bool control = std::any_of(number.begin(), number.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control) return std::nullopt;
  return number;
}

// Reads an item; nullopt with `errMsg` set when it cannot be used.
std::optional<PartUpload> ReadUploadItem(const Json& item, std::string& errMsg) {
  if (!item.is_object() || !item.contains("Url") || !item["Url"].is_string()) {
    errMsg = kIncorrectJson;
    return std::nullopt;
  }
  PartUpload part;
  part.url = item["Url"].get<std::string>();
  part.blobName = TextOf(item, "BlobName");
  auto list = item.find("HeaderList");
  if (list == item.end() || list->is_null()) return part;
  if (!list->is_array()) {
    errMsg = kIncorrectJson;
    return std::nullopt;
  }
  if (list->size() > kMaxHeaderListEntries) {
    errMsg = "Liczba nagłówków na liście \"HeaderList\": " + std::to_string(list->size()) +
             " (dopuszczalne najwyżej " + std::to_string(kMaxHeaderListEntries) + ").";
    return std::nullopt;
  }
  for (const Json& header : *list) {
    if (!header.is_object()) continue;
    std::string key = TextOf(header, "Key");
    std::string value = TextOf(header, "Value");
    if (key.size() + value.size() > kMaxHeaderEntrySize) {
      errMsg = "Nagłówek \"" + ShownHeaderName(key) + "\" z listy \"HeaderList\" ma " +
               std::to_string(key.size() + value.size()) + " B (dopuszczalne najwyżej " +
               std::to_string(kMaxHeaderEntrySize) + " B).";
      return std::nullopt;
    }
    if (!platform::IsSafeHeaderName(key) || !platform::IsSafeHeaderValue(value)) {
      errMsg = "Invalid header in HeaderList: " + ShownHeaderName(key);
      return std::nullopt;
    }
    if (IsFramingHeader(key)) continue;
    // A later header of the same name replaces an earlier one.
    auto same = std::find_if(part.headers.begin(), part.headers.end(),
                             [&](const auto& h) { return EqualsIgnoreAsciiCase(h.name, key); });
    if (same != part.headers.end()) same->value = std::move(value);
    else part.headers.push_back({std::move(key), std::move(value)});
  }
  return part;
}

}  // namespace

std::optional<Json> JsonObjectOf(const std::string& body) {
  if (NestsDeeperThan(body, kMaxJsonNesting)) return std::nullopt;
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

std::string TextOf(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::optional<int32_t> IntegerOf(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return ParseInteger(it->get_ref<const std::string&>());
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      return std::nullopt;
    return static_cast<int32_t>(v);
  }
  return std::nullopt;
}

int InitUploadErrorCode(const Json& object) {
  auto it = object.find("Code");
  if (it != object.end() && (it->is_object() || it->is_array())) return 400;
  return IntegerOf(object, "Code").value_or(-1);
}

std::string ErrorMessageOf(const std::string& body) {
  if (auto json = JsonObjectOf(body)) return TextOf(*json, "Message");
  return body;
}

std::optional<std::vector<PartUpload>> ReadUploadList(const Json* answer, size_t partCount,
                                                      std::string& referenceNumber,
                                                      std::string& errMsg) {
  if (!answer || !answer->is_object()) {
    errMsg = kIncorrectJson;
    return std::nullopt;
  }
  std::optional<std::string> number = ReferenceNumberOf(*answer);
  if (!number) {
    errMsg = kIncorrectJson;
    return std::nullopt;
  }
  referenceNumber = std::move(*number);
  auto list = answer->find("RequestToUploadFileList");
  if (list == answer->end() || !list->is_array() || list->size() != partCount) {
    errMsg = kIncorrectJson;
    return std::nullopt;
  }
  std::vector<PartUpload> uploads;
  for (const Json& item : *list) {
    auto upload = ReadUploadItem(item, errMsg);
    if (!upload) return std::nullopt;
    uploads.push_back(std::move(*upload));
  }
  return uploads;
}

int ReadStatusAnswer(int status, const std::string& body, TOutputRec& output) {
  constexpr int kFailed = -20000;
  std::optional<Json> json = JsonObjectOf(body);
  if (!json) return status;
  if (status == 200) {
    std::optional<int32_t> code = IntegerOf(*json, "Code");
    if (!code) return kFailed;
    output.FStatus = *code;
    output.FStatusText = TextOf(*json, "Description");
    output.FUPO = TextOf(*json, "Upo");
    return status;
  }
  output.FStatus = IntegerOf(*json, "Errors").value_or(0);
  output.FStatusText = TextOf(*json, "Message");
  return status;
}

}  // namespace qerlin
