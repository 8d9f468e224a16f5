// The XML layer: libxml2, libxslt and libexslt made ready for the module, started and stopped
// with a use count and a keep flag, and the state that every XML routine of the module shares:
// the HTML error lists (one per thread), the cancel flag and the layer's own connection settings
// and HTTP client; and the buffer and read-only folders, which belong to each operation.
//
// Every member is safe to call from any thread. The shared state sits behind one small lock
// that is held for the access only, never across a library call or a request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/download_client.h"
#include "settings/internet_settings.h"

namespace qerlin::xml {

// Registers a user and sets the layer up when it had none: a counted user (`keep` false) adds
// one to the use count; a keep user sets the one keep flag. Setting up clears the cancel flag,
// creates the error list, reads the connection settings stored in the registry and builds the
// layer's HTTP client from them; no operation's folders change.
// A registry file that cannot be read or does not parse throws (the text names the file), as a
// proxy that cannot be used does: downloads never go around the proxy the user chose. A set-up
// that fails leaves the layer as it was, the user not registered.
void StartXmlLib(bool keep);
// Unregisters a user (a keep stop clears the keep flag) and tears the layer down when no user
// is left: client, settings and error list are dropped. The cancel flag stays. libxml2's and
// libxslt's global state is never cleaned up here: another thread may be parsing (the library's own
// workers use libxml2 too).
void StopXmlLib(bool keep);
// The entries that other parts of the module call.
inline void XmlLibInit(bool keep) { StartXmlLib(keep); }
inline void XmlLibDone(bool keep) { StopXmlLib(keep); }

// Whether the layer is up (the error list exists).
bool XmlLayerUp();
int32_t XmlLibUseCount();
bool XmlLibKeep();

// ---- The HTML error list: report lines, each an HTML fragment ending in "<br>" ----
// Each operation collects its own report: the list is the calling thread's own (an operation
// runs on one thread; one that hands work to another thread hands the lines back itself), so
// no operation sees or takes another's lines, and it ends with its thread. All of these do
// nothing (or give nothing) while the layer is down; a set-up starts every list empty.
void AddXmlError(std::string line);
// Puts the line at the top of the list.
void InsertXmlError(std::string line);
// Adds the line unless the list already holds it.
void AddXmlErrorOnce(const std::string& line);
int32_t XmlErrorCount();
// Every line followed by CR LF; empty while the layer is down.
std::string XmlErrorText();
// Empties the list and forgets the structured sink's remembered position.
void ClearXmlErrors();
// XmlErrorText, then ClearXmlErrors.
std::string TakeXmlErrors();
// Empties the list but keeps the remembered position.
void EmptyXmlErrorList();

// Where the structured sink's last line pointed.
struct RememberedPosition {
  std::string file;
  int line = -1;
  int column = -1;
};
// Under the layer's lock: `compose` builds a line from the remembered position (which it may
// change); a non-empty line is appended. Nothing happens while the layer is down. `compose`
// must only work on strings.
void AppendComposedXmlError(const std::function<std::string(RememberedPosition&)>& compose);

// ---- Cancel flag: set by a cancel request; the XML routines stop their remaining work ----
std::atomic<bool>& XmlCancelFlag();
// The cancel flag, or the stop of the calling thread's registered work (a break, FinalizeDLL,
// exit): what the XML routines ask between their steps.
bool XmlWorkCancelled();

// ---- Folders of an operation (each held with a trailing "/" when set; empty when not) ----
// An operation reads the folders of its own thread: those of the thread's innermost
// XmlFolderScope, else those the thread set itself (none at first). No operation can change
// what another reads: a thread that an operation starts is handed the folders and opens a scope
// of its own.
struct XmlFolders {
  std::string buffer;
  std::string readOnly;
};
// While it lives, the calling thread's operation works with `folders` (each given its trailing
// "/"); the setters below change these, and the outer folders come back at its end. Scopes
// nest.
class XmlFolderScope {
 public:
  explicit XmlFolderScope(XmlFolders folders);
  ~XmlFolderScope();
  XmlFolderScope(const XmlFolderScope&) = delete;
  XmlFolderScope& operator=(const XmlFolderScope&) = delete;

 private:
  XmlFolders folders_;
  XmlFolders* outer_;
};
XmlFolders CurrentFolders();
std::string BufferDir();
void SetBufferDir(const std::string& folder);
std::string ReadOnlyDir();
void SetReadOnlyDir(const std::string& folder);
// The folder the layer buffers in when no buffer folder is set: the library's private
// temporary folder (mode 0700, checked), with its trailing "/"; empty when none can be made.
std::string DefaultBufferDir();
// The folder of supplied schemas and stylesheets: "Xsd/" in the folder of the loaded library
// (hosts that ship the library in a folder of their own), else the installed data folder.
std::string XsdFolder();
// The installed data folder of the schemas and stylesheets (${datadir}/qerlinui/Xsd/).
std::string InstalledXsdFolder();
// The first of the two folders that exists; the one beside the library when neither does (the
// messages then name the folder a host's installer fills).
std::string ChooseXsdFolder(const std::string& besideLibrary, const std::string& installed);

// ---- Connection settings and HTTP client of the layer (none while it is down) ----
std::shared_ptr<const settings::THaldenLIBInternetSettings> XmlInternetSettings();
std::shared_ptr<platform::TMainIdHTTP> XmlHTTP();
// Puts other settings in place and builds a new client from them (none for no settings). Does
// nothing while the layer is down. Throws what CreateHTTP throws; the old pair then stays.
void ReplaceXmlInternetSettings(std::unique_ptr<settings::THaldenLIBInternetSettings> settings);

// ---- Small services ----
// Whether the machine has a network connection. When it has none, the list gets the line
// "Brak aktywanego połączenia z internetem.<br>" unless it holds it already.
bool CheckInternetConnection();

// The module's unload: a keep stop, then the calling thread's folders and remembered file name
// emptied.
void FinalizeXmlUnit();

#ifdef QERLINUI_TEST_HOOKS
// ---- For tests: other folders in place of the module's Xsd folder and of the private
// temporary folder (nullopt gives the real ones back), so that tests never write beside the
// built library ----
void SetXsdFolderForTesting(std::optional<std::string> folder);
void SetDefaultBufferDirForTesting(std::optional<std::string> folder);
#endif  // QERLINUI_TEST_HOOKS

}  // namespace qerlin::xml
