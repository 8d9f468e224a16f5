// The engine's module state, owned by one object per load of the module: the pending documents,
// the live sessions, break requests, stored reference numbers, finalisation procedures, status
// threads, the report directory, the session classes and the windows of
// the window-aware unit.
//
// The module makes the object at start-up and makes a fresh one for the next load (the first
// call after FinalizeDLL). No exit handler of the C runtime destroys it: FinalizeDLL ends
// everything it holds, and at process exit the module's own exit path does, so nothing that
// still runs then finds it gone; a session's worker that outlives the stop holds it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/module_hooks.h"
#include "packaging/types.h"
#include "platform/text/text.h"
#include "ui/windows.h"

namespace qerlin {

struct StatusQuestionList;

// One entry of ReferenceNumberList.
struct ReferenceEntry {
  const void* session;
  platform::HostText text;
};

// The windows of the window-aware unit.
struct WindowState {
  std::mutex mutex;  // guards the window pointers; workers report through GlobalProgressProc
  ui::WindowHandle parentWindow = 0;
  std::unique_ptr<ui::ProgressWindow> progressForm;
  // Made on first need, kept; a showing holds it too, so that a window released while it
  // shows goes only when its modal run has ended.
  std::shared_ptr<ui::CertificateChoiceWindow> certListForm;
};

struct Module {
  Module();
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The documents queued by the add exports for the next submission.
  std::mutex pendingMutex;
  TDataRecArrayInt pending;

  // MainObjList: the live sessions, owned here until they are freed.
  std::mutex sessionsMutex;
  std::vector<std::unique_ptr<TMainObj>> sessions;

  // The session addresses asked to stop by SignSendBreak (not owned; a session removes its own
  // address when it starts).
  std::mutex breakMutex;
  std::vector<const void*> breaks;

  // ReferenceNumberList. Entries live in a deque: dropping the oldest and appending keep the
  // others in place, so the text pointers handed out stay valid while their entry exists.
  std::mutex referenceMutex;
  std::deque<ReferenceEntry> references;
  std::unordered_map<const void*, const ReferenceEntry*> referenceIndex;
  size_t referenceCap;

  // FinalizeDLLList.
  std::mutex finalizeMutex;
  std::vector<std::function<void()>> finalizers;

  // GetUpoThreadList: the questions their starters hold.
  std::shared_ptr<StatusQuestionList> statusQuestions;

  // RaportDir; a leaf lock, held for one access only.
  std::mutex raportDirMutex;
  std::optional<std::string> raportDir;

  // MainObjClass and MainThreadClass (empty: the engine's own), how a starting session takes
  // its credentials, and the question status threads ask.
  std::mutex classesMutex;
  MainObjFactory mainObjClass;
  MainThreadFactory mainThreadClass;
  CredentialsProvider credentialsProvider;
  StatusQuery statusQuery;

  WindowState windows;
};

// The module state of the current load, made on first use; on a thread that holds a load's state
// (ModuleHold), that one.
Module& TheModule();
std::shared_ptr<Module> CurrentModule();
// The state the calling thread works in: the one it holds (a session's worker), else the
// current one. A work started from here is handed it.
std::shared_ptr<Module> ThisLoadsModule();
// Replaces it by a fresh one for the next load. The old one goes once no worker holds it.
void RenewModuleState();
// Keeps the current state for good: calls of other threads were still in it when the next load
// began (a fault, reported), and they may go on using it.
void KeepModuleStateForLateCalls();

// Makes `module` the calling thread's TheModule() while it lives, and keeps it alive so long:
// a session's worker holds its load's state, also past FinalizeDLL and into the next load.
class ModuleHold {
 public:
  explicit ModuleHold(std::shared_ptr<Module> module);
  ~ModuleHold();
  ModuleHold(const ModuleHold&) = delete;
  ModuleHold& operator=(const ModuleHold&) = delete;

 private:
  std::shared_ptr<Module> held_;
  Module* outer_;
  const std::shared_ptr<Module>* outerShared_;
};

}  // namespace qerlin
