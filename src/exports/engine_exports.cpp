// Exports of the submission family: queueing documents, the last error, proxy parameters, the
// report directory, waiting, reference numbers, breaking and finalisation.
#include "QerlinUI.h"
#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/module_life.h"
#include "engine/module_state.h"
#include "exports/boundary.h"
#include "exports/handed_texts.h"
#include "platform/text/text.h"
#include "settings/proxy_params.h"

using qerlin::exports::Boundary;
using qerlin::exports::FinalizeBoundary;
using qerlin::exports::HandOut;
using qerlin::exports::HandOutUtf8;
using qerlin::exports::TextKind;
using qerlin::exports::WriteEmpty;
namespace platform = qerlin::platform;

namespace {

// A refused proxy is reported through the last error; its record then fails every request.
void StoreProxyParams(bool https, std::string user, std::string password, const std::string& host,
                      int32_t port) {
  // SetProxyParams answers with a refusal text; an empty text means the parameters were accepted.
  const std::string refusal = qerlin::SetProxyParams(https, user, password, host, port);
  // The password came in by value, so the string wiped here is this call's own copy, wiped once
  // the store is done, whether it was accepted or refused.
  platform::SecureWipe(password);
  // Only a refusal touches the last error; an accepted proxy leaves any earlier error in place.
  if (!refusal.empty()) qerlin::JPKSetLastError(-1, refusal);
}

}  // namespace

extern "C" {

QERLINUI_API int32_t AddXMLJPK(const char* XML, TDocumentType DocType, const char16_t* FileName) {
  // -1 comes back when the module cannot be entered or the body throws; otherwise the queueing
  // result passes through unchanged.
  return Boundary(-1, [&] { return qerlin::QueueXMLJPK(XML, DocType, FileName); });
}

// One entry point under two names.
QERLINUI_API int32_t AddXMLJPKA(const char* XML, TDocumentType DocType, const char16_t* FileName)
    __attribute__((alias("AddXMLJPK")));

QERLINUI_API int32_t AddXMLJPKFile(const char16_t* FileName, TDocumentType DocType) {
  // No 8-bit name here (nullopt), so the UTF-16 FileName is the one queueing uses.
  return Boundary(-1, [&] { return qerlin::QueueXMLJPKFile(FileName, std::nullopt, DocType); });
}

// Null reads as empty text, as for every 8-bit text of the interface.
QERLINUI_API int32_t AddXMLJPKFileA(const char* FileName, TDocumentType DocType) {
  return Boundary(-1, [&] {
    // A null wide name and the converted 8-bit name: the 8-bit form of the same queueing call.
    return qerlin::QueueXMLJPKFile(nullptr, platform::LocaleToUtf8(FileName), DocType);
  });
}

// The calling thread's own error: it answers also while FinalizeDLL runs.
QERLINUI_API int32_t JPKGetLastError(const char16_t** ErrMsg) {
  // The out-parameter is empty before anything can fail, so even the -1 path leaves the host a
  // readable text.
  WriteEmpty(ErrMsg);
  return FinalizeBoundary(-1, [&] {
    // After FinalizeDLL this starts the next load (the errors of the last one were forgotten
    // when FinalizeDLL began); a start-up that fails is the error it reports.
    FinalizeBoundary([] {
      // Entered only to trigger the next load's start-up and left at once; if the start-up throws,
      // the inner FinalizeBoundary notes that failure as the last error, which is then taken
      // below.
      if (qerlin::EnterModule()) qerlin::LeaveModule();
    });
    const qerlin::TLastErrorRec error = qerlin::TakeLastError();
    // The text is handed out only when the host gave a place for it; the code is returned either
    // way.
    if (ErrMsg) *ErrMsg = HandOutUtf8(TextKind::LastError, error.ErrText);
    return error.ErrCode;
  });
}

// The four proxy exports differ only in the HTTPS flag (false here) and in how their texts are
// converted to UTF-8.
QERLINUI_API void SetProxyParamsHTTP(const char16_t* User, const char16_t* Password,
                                     const char16_t* Host, int32_t Port) {
  Boundary([&] {
    StoreProxyParams(false, platform::Utf16ToUtf8(User), platform::Utf16ToUtf8(Password),
                     platform::Utf16ToUtf8(Host), Port);
  });
}

QERLINUI_API void SetProxyParamsHTTPA(const char* User, const char* Password, const char* Host,
                                      int32_t Port) {
  Boundary([&] {
    StoreProxyParams(false, platform::LocaleToUtf8(User), platform::LocaleToUtf8(Password),
                     platform::LocaleToUtf8(Host), Port);
  });
}

QERLINUI_API void SetProxyParamsHTTPS(const char16_t* User, const char16_t* Password,
                                      const char16_t* Host, int32_t Port) {
  Boundary([&] {
    StoreProxyParams(true, platform::Utf16ToUtf8(User), platform::Utf16ToUtf8(Password),
                     platform::Utf16ToUtf8(Host), Port);
  });
}

QERLINUI_API void SetProxyParamsHTTPSA(const char* User, const char* Password, const char* Host,
                                       int32_t Port) {
  Boundary([&] {
    StoreProxyParams(true, platform::LocaleToUtf8(User), platform::LocaleToUtf8(Password),
                     platform::LocaleToUtf8(Host), Port);
  });
}

QERLINUI_API void SetRaportDir(const char16_t* Dir) {
  Boundary([&] {
    // Null and empty stay distinct: Dir null passes nullopt, while Dir "" passes an optional
    // holding an empty string.
    qerlin::SetRaportDir(Dir ? std::optional<std::string>(platform::Utf16ToUtf8(Dir))
                             : std::nullopt);
  });
}

QERLINUI_API void SetRaportDirA(const char* Dir) {
  Boundary([&] {
    qerlin::SetRaportDir(Dir ? std::optional<std::string>(platform::LocaleToUtf8(Dir))
                             : std::nullopt);
  });
}

QERLINUI_API const char16_t* WaitForEnd(void* SessionID, const char16_t** ReferenceNumbers) {
  WriteEmpty(ReferenceNumbers);
  return Boundary(static_cast<const char16_t*>(nullptr), [&]() -> const char16_t* {
    // nullopt from the wait means no reference numbers, so both the result and the out-parameter
    // stay null.
    const std::optional<std::u16string> numbers = qerlin::WaitForEnd(SessionID);
    if (!numbers) return nullptr;
    const char16_t* text = HandOut(TextKind::ReferenceNumbers, *numbers);
    // One handed-out text serves as both the return value and the out-parameter, so they are the
    // same pointer.
    if (ReferenceNumbers) *ReferenceNumbers = text;
    return text;
  });
}

QERLINUI_API const char16_t* GetReferenceNumbers(void* SessionID) {
  return Boundary(static_cast<const char16_t*>(nullptr), [&]() -> const char16_t* {
    // Same lookup as WaitForEnd but without waiting for the session, and with no out-parameter.
    const std::optional<std::u16string> numbers = qerlin::FindReferenceNumbers(SessionID);
    return numbers ? HandOut(TextKind::ReferenceNumbers, *numbers) : nullptr;
  });
}

QERLINUI_API void SignSendBreak(void* SessionID) {
  Boundary([&] { qerlin::BreakSessions(SessionID); });
}

QERLINUI_API int32_t PrintUPO(void) {
  // Whatever PrintUPONotAvailable returns goes straight to the host; -1 only for an entry or
  // exception failure.
  return Boundary(-1, [] { return qerlin::PrintUPONotAvailable(); });
}

QERLINUI_API void FinalizeDLL(void) {
  FinalizeBoundary([] {
    // The module is finalised first, and then the texts handed out to threads that have already
    // ended are freed.
    qerlin::FinalizeModule();
    qerlin::exports::FreeEndedThreadsTexts();
  });
}

}  // extern "C"
