#pragma once

// The check for a newer version, run beside the command and read without waiting.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelm::update {

// A one-slot channel: the check puts at most one version text into it.
class Slot {
 public:
  void Put(std::string version) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!value_) value_ = std::move(version);
  }
  // The version when the check has finished, without waiting.
  std::optional<std::string> TryGet() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> value_;
};

// Starts the check; the slot stays empty when the check is switched off or finds
// nothing newer.
std::shared_ptr<Slot> CheckAsync();

}  // namespace kelm::update
