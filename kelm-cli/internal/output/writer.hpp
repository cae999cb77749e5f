#pragma once

// Where kelm-cli's output goes: a descriptor, or a string in tests.

#include <string>
#include <string_view>

#include "kelm-cli/internal/error.hpp"

namespace kelm::output {

// Where a command's text goes: standard output or error, or a string in tests.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view text) = 0;
};

// Writes to a file descriptor, all of the text or an error.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status Write(std::string_view text) override;

 private:
  int fd_;
};

class StringWriter : public Writer {
 public:
  Status Write(std::string_view text) override {
    text_ += text;
    return {};
  }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace kelm::output
