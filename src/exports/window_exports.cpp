// The window-aware exports: submissions that show the certificate-choice window when no
// certificate is at hand and a progress row when the host gives no progress callback, the host's
// control of those windows, and the proxy-settings dialog.
#include "QerlinUI.h"
#include "engine/window_aware.h"
#include "exports/boundary.h"
#include "exports/handed_texts.h"

using qerlin::exports::AsQBool;
using qerlin::exports::Boundary;
using qerlin::exports::HandOut;
using qerlin::exports::TextKind;
using qerlin::exports::WriteEmpty;

extern "C" {

QERLINUI_API void* SignSendJPK(QBool TestMode, TProgressProc Progress, TFinishProc FinishProc,
                               QBool SyncFinish) {
  return Boundary(static_cast<void*>(nullptr), [&]() -> void* {
    // Any nonzero QBool counts as true. The session pointer goes to the host as an opaque handle,
    // and the fallback is nullptr.
    return qerlin::SignSendJPKSession(TestMode != 0, Progress, FinishProc, SyncFinish != 0);
  });
}

QERLINUI_API QBool SignSendJPKAndWait(QBool TestMode, TProgressProc Progress,
                                      const char16_t** ReferenceNumbers) {
  // Written first so the host holds an empty text when no reference numbers come back.
  WriteEmpty(ReferenceNumbers);
  return Boundary(QBool{0}, [&] {
    std::optional<std::u16string> numbers;
    const bool started = qerlin::SubmitAndWait(TestMode != 0, Progress, numbers);
    // Numbers are handed out only when the submission produced some. Otherwise the empty text
    // stays in place, even if the call returns true.
    if (numbers && ReferenceNumbers)
      *ReferenceNumbers = HandOut(TextKind::ReferenceNumbers, *numbers);
    return AsQBool(started);
  });
}

QERLINUI_API QBool OneSignSendJPK(QBool TestMode, const char16_t* FileName, TDocumentType DocType,
                                  const char16_t* CaptionText) {
  return Boundary(QBool{0}, [&] {
    return AsQBool(qerlin::SubmitOneFile(TestMode != 0, FileName, DocType, CaptionText));
  });
}

QERLINUI_API int32_t ShowCertList(uintptr_t ParentWnd) {
  // -1 is the fallback result, which the host cannot tell apart from the chooser returning -1
  // itself.
  return Boundary(-1, [&] { return qerlin::ChooseCertificateIndex(ParentWnd); });
}

QERLINUI_API QBool SetProgressCaption(void* SessionID, const char16_t* CaptionText) {
  return Boundary(QBool{0},
                  [&] { return AsQBool(qerlin::SetSessionCaption(SessionID, CaptionText)); });
}

QERLINUI_API void SetParentwindowHandle(uintptr_t Handle) {
  // Void exports go through Boundary's overload without a fallback value, since there is nothing
  // to return.
  Boundary([&] { qerlin::SetParentWindow(Handle); });
}

QERLINUI_API void InternetSettingsForm(uintptr_t ParentWnd) {
  Boundary([&] { qerlin::ShowInternetSettings(ParentWnd); });
}

}  // extern "C"
