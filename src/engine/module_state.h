// Module-wide state of the engine that several modules share: the global lock, the last error,
// the proxy parameters, the report directory and the settings hook.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "packaging/types.h"

namespace qerlin {

// The one global lock (recursive): held around progress callbacks, the gateway POSTs, the
// credential setters and holder reads.
std::recursive_mutex& EngineLock();

// Sets the module's last error (code and text as one pair).
void JPKSetLastError(int32_t code, const std::string& text);
void JPKSetLastError(const TLastErrorRec& error);
// Returns the last error and clears it in one step.
TLastErrorRec TakeGlobalLastError();

struct ProxyParams {
  bool Enabled = false;
  std::string UserName;
  std::string Password;
  std::string Serwer;
  int32_t Port = 0;
};

// Snapshot of the proxy parameters for https (true) or plain http (false) addresses.
ProxyParams GetProxyParams(bool https);
// Stores the four values and sets Enabled for good.
void SetProxyParams(bool https, const std::string& user, const std::string& password,
                    const std::string& host, int32_t port);

// The report directory, or nullopt when none is set.
std::optional<std::string> GetRaportDir();
void SetRaportDir(std::optional<std::string> dir);

// The settings hook, called before every gateway or storage client is built.
void SetLoadInternetSettingsProc(std::function<void()> proc);
void CallLoadInternetSettingsProc();

// The path with a trailing '/' unless it is empty or has one already.
std::string AddBackslash(const std::string& path);

}  // namespace qerlin
