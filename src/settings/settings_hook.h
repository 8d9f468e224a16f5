// The settings hook: the stored connection settings' loader, called
// before every gateway or storage client is built.
#pragma once

#include <functional>

namespace qerlin {

void SetLoadInternetSettingsProc(std::function<void()> proc);
// Runs the hook when one is set.
void CallLoadInternetSettingsProc();

}  // namespace qerlin
