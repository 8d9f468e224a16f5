// A login prompt that answers by itself, for the proxy-authorization tests.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "settings/login_prompt.h"

namespace qerlin::test {

class FakePrompt : public settings::ILoginPrompt {
 public:
  FakePrompt(std::string login, std::string password, bool confirm)
      : login_(std::move(login)), password_(std::move(password)), confirm_(confirm) {}

  void SetPromptText(const std::string& text) override {
    std::lock_guard guard(mutex_);
    text_ = text;
  }
  bool Execute(std::string& login, std::string& password) override {
    ++asked_;
    login = login_;
    password = password_;
    return confirm_;
  }

  std::string text() const {
    std::lock_guard guard(mutex_);
    return text_;
  }
  int asked() const { return asked_; }

 private:
  const std::string login_;
  const std::string password_;
  const bool confirm_;
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<int> asked_{0};
};

// Installs `prompt` as the provider for the life of this object.
class PromptInstalled {
 public:
  explicit PromptInstalled(std::shared_ptr<FakePrompt> prompt) {
    settings::SetLoginPromptFactory([prompt] { return prompt; });
  }
  ~PromptInstalled() { settings::SetLoginPromptFactory({}); }
  PromptInstalled(const PromptInstalled&) = delete;
  PromptInstalled& operator=(const PromptInstalled&) = delete;
};

}  // namespace qerlin::test
