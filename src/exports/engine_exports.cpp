// Exports of the submission family: queueing documents, the last error, proxy parameters, the
// report directory, waiting, reference numbers, breaking and finalisation.
#include <filesystem>
#include <mutex>
#include <optional>

#include "QerlinUI.h"
#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/module_state.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "settings/proxy_params.h"

using namespace qerlin;

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The copy of the last error whose text JPKGetLastError hands out until its next call.
std::mutex& LastErrorCopyMutex() {
  static std::mutex m;
  return m;
}
platform::HostText& LastErrorCopy() {
  static platform::HostText text;
  return text;
}

// A failed add drops the whole queue, so the host's view of it stays all-or-nothing.
int32_t FailAdd(int32_t code, const std::string& text) {
  ClearPending();
  JPKSetLastError(code, text);
  return code;
}

int32_t AddFile(const char16_t* fileName, std::optional<std::string> utf8Name,
                TDocumentType docType) {
  if (fileName == nullptr && !utf8Name) return FailAdd(-1, "Parametr XMLFileName jest pusty.");
  const std::string name = utf8Name ? *utf8Name : platform::Utf16ToUtf8(fileName);
  if (name.empty()) return FailAdd(-10, "Brak pliku XML");
  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) return FailAdd(-5, "Brak pliku: \"" + name + "\".");
  AddPending({name, static_cast<DocumentType>(docType), false, {}});
  return 0;
}

}  // namespace

extern "C" {

QERLINUI_API int32_t AddXMLJPK(const char* XML, TDocumentType DocType, const char16_t* FileName) {
  if (XML == nullptr) return FailAdd(-1, "Parametr XML jest pusty.");
  std::string data(XML);
  if (data.size() >= 3 && data.compare(0, 3, kUtf8Bom) == 0) data.erase(0, 3);
  AddPending(
      {platform::Utf16ToUtf8(FileName), static_cast<DocumentType>(DocType), true, std::move(data)});
  return 0;
}

// One entry point under two names.
QERLINUI_API int32_t AddXMLJPKA(const char* XML, TDocumentType DocType, const char16_t* FileName)
    __attribute__((alias("AddXMLJPK")));

QERLINUI_API int32_t AddXMLJPKFile(const char16_t* FileName, TDocumentType DocType) {
  return AddFile(FileName, std::nullopt, DocType);
}

QERLINUI_API int32_t AddXMLJPKFileA(const char* FileName, TDocumentType DocType) {
  if (FileName == nullptr) return AddFile(nullptr, std::nullopt, DocType);
  return AddFile(nullptr, platform::LocaleToUtf8(FileName), DocType);
}

QERLINUI_API int32_t JPKGetLastError(const char16_t** ErrMsg) {
  // Copy and clear in one step, so an error set meanwhile is never lost.
  TLastErrorRec error = TakeGlobalLastError();
  std::lock_guard guard(LastErrorCopyMutex());
  LastErrorCopy() = platform::HostText(std::string_view(error.ErrText));
  if (ErrMsg) *ErrMsg = LastErrorCopy().c_str();
  return error.ErrCode;
}

QERLINUI_API void SetProxyParamsHTTP(const char16_t* User, const char16_t* Password,
                                     const char16_t* Host, int32_t Port) {
  SetProxyParams(false, platform::Utf16ToUtf8(User), platform::Utf16ToUtf8(Password),
                 platform::Utf16ToUtf8(Host), Port);
}

QERLINUI_API void SetProxyParamsHTTPA(const char* User, const char* Password, const char* Host,
                                      int32_t Port) {
  SetProxyParams(false, platform::LocaleToUtf8(User), platform::LocaleToUtf8(Password),
                 platform::LocaleToUtf8(Host), Port);
}

QERLINUI_API void SetProxyParamsHTTPS(const char16_t* User, const char16_t* Password,
                                      const char16_t* Host, int32_t Port) {
  SetProxyParams(true, platform::Utf16ToUtf8(User), platform::Utf16ToUtf8(Password),
                 platform::Utf16ToUtf8(Host), Port);
}

QERLINUI_API void SetProxyParamsHTTPSA(const char* User, const char* Password, const char* Host,
                                       int32_t Port) {
  SetProxyParams(true, platform::LocaleToUtf8(User), platform::LocaleToUtf8(Password),
                 platform::LocaleToUtf8(Host), Port);
}

QERLINUI_API void SetRaportDir(const char16_t* Dir) {
  SetRaportDir(Dir ? std::optional<std::string>(platform::Utf16ToUtf8(Dir)) : std::nullopt);
}

QERLINUI_API void SetRaportDirA(const char* Dir) {
  SetRaportDir(Dir ? std::optional<std::string>(platform::LocaleToUtf8(Dir)) : std::nullopt);
}

QERLINUI_API const char16_t* WaitForEnd(void* SessionID, const char16_t** ReferenceNumbers) {
  return qerlin::WaitForEnd(SessionID, ReferenceNumbers);
}

QERLINUI_API const char16_t* GetReferenceNumbers(void* SessionID) {
  return FindReferenceNumbers(SessionID);
}

QERLINUI_API void SignSendBreak(void* SessionID) {
  if (SessionID != nullptr) return AddBreak(SessionID);
  for (TMainObj* session : LiveSessions()) AddBreak(session->SessionID());
}

QERLINUI_API int32_t PrintUPO(void) {
  platform::ShowMessageBox(
      {"PrintUPO - Opcja w opracowaniu...", "UWAGA!", platform::MessageBoxIcon::Information});
  return -1;
}

QERLINUI_API void FinalizeDLL(void) { FinalizeModule(); }

}  // extern "C"
