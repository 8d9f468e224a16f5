// Module state of the submission engine and the operations around sessions: the pending
// documents, the live sessions, break requests, stored reference numbers, finalisation
// procedures and the session factory (the module's life: module_life.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/session.h"

namespace qerlin {

// ---- Pending documents ----
// Both read the document up to its KodFormularza as a submission reads it (packaging's form-code
// scan) and refuse, with -1 and the reason, one whose form code the gateway could not read: in
// UTF-16 or another encoding than UTF-8, or without the element, its attributes or its text.
// AddXMLJPK: queues a UTF-8 document (a leading byte-order mark dropped); 0, or -1 for null XML
// or a refused document.
int32_t QueueXMLJPK(const char* xml, TDocumentType docType, const char16_t* fileName);
// AddXMLJPKFile: queues an existing file named in UTF-16 (`fileName`) or, when given, UTF-8
// (`utf8Name`); 0, -1 (null name, a file that cannot be read, a refused document), -5 (missing
// file, or a folder) or -10 (empty name). A negative result, and a failure of either queueing
// function, drops the whole queue.
int32_t QueueXMLJPKFile(const char16_t* fileName, std::optional<std::string> utf8Name,
                        TDocumentType docType);
void AddPending(TDataRecInt document);
void ClearPending();
bool PendingEmpty();
TDataRecArrayInt TakePending();

// ---- Live sessions (the list owns them) ----
TMainObj* AddSession(std::unique_ptr<TMainObj> session);
// Removes the session from the list and frees it (a running worker is ended first, waited for
// until `deadline`, the stop path's bound from now by default; one still running then frees the
// session itself when it ends).
void FreeSession(void* session);
void FreeSession(void* session, std::chrono::steady_clock::time_point deadline);
bool IsMainObjAlive(const void* session);
// Alive and not yet stopped-and-ended by the module (FinalizeDLL, the exit): what WaitForEnd waits
// for.
bool SessionRunning(const void* session);
// What a live session leaves its waiters (null when no session lives at that address).
std::shared_ptr<const SessionOutcome> OutcomeOfLiveSession(const void* session);
std::vector<TMainObj*> LiveSessions();

// ---- Break requests ----
// SignSendBreak: asks one session, or with null every live session, to stop.
void BreakSessions(void* session);
void AddBreak(void* session);
void RemoveBreak(void* session);
bool InBreakList(const void* session);

// ---- Stored reference numbers ----
// Appends {text, session}, dropping the oldest entry first when more than the cap are held.
void AppendReferenceNumbers(void* session, const std::string& text);
// A copy of the stored text of the session, or nullopt when none is stored.
std::optional<std::u16string> FindReferenceNumbers(const void* session);
bool ReferenceNumbersKeyed(const void* session);
size_t ReferenceNumberCount();
// The cap (10,000,000); tests lower it to exercise the drop.
void SetReferenceNumberCap(size_t cap);

// ---- Finalisation procedures ----
void AddFinalizeDLL(std::function<void()> procedure);

// PrintUPO: says in a message box that printing is not available; always -1.
int32_t PrintUPONotAvailable();

// The session factory (MainObjClass), with the host command line's switches applied.
// `starting`: the caller starts it next and says when that is over (TMainObj::SetStarting).
TMainObj* CreateMainObj(bool starting = false);
// Moves the pending documents into a new session and starts it; null with -10010 when nothing
// is queued, or when the session could not start.
TMainObj* StartSubmission(bool testMode, TProgressProc progress, TFinishProc finishProc,
                          bool syncFinish);
// Turns the host loop until the session is freed; then its reference numbers (nullopt when none
// are stored for it).
std::optional<std::u16string> WaitForEnd(void* session);

}  // namespace qerlin
