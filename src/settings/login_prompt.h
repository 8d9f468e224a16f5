// The hook through which a proxy's login and password could be asked of the user. The library
// installs no prompt of its own, so by default nobody is asked.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qerlin::settings {

class ILoginPrompt {
 public:
  virtual ~ILoginPrompt() = default;
  virtual void SetPromptText(const std::string& text) = 0;
  // Asks for both values (shown as given, returned as entered); true when the user confirmed.
  virtual bool Execute(std::string& login, std::string& password) = 0;
};

using LoginPromptFactory = std::function<std::shared_ptr<ILoginPrompt>()>;

// Installs (or, with an empty factory, removes) the provider of prompts.
void SetLoginPromptFactory(LoginPromptFactory factory);
// A prompt from the installed provider; null when none is installed.
std::shared_ptr<ILoginPrompt> GetLoginPrompt();

}  // namespace qerlin::settings
