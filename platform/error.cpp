/*
 * Builds Error values: os pairs errno with the system's text and number, other carries a message
 * with code 0, and with_context puts a prefix before the message while keeping the code and the
 * refused flag.
 */
#include "platform/error.hpp"

#include <cerrno>
#include <system_error>

namespace tarmel::platform {

Error Error::os(int e) {
  return Error{e, std::system_category().message(e) + " (os error " + std::to_string(e) + ")"};
}

Error Error::os(int e, std::string_view context) { return os(e).with_context(context); }

Error Error::other(std::string message) { return Error{0, std::move(message)}; }

Error Error::with_context(std::string_view context) const {
  std::string text(context);
  text += ": ";
  text += message;
  return Error{code, std::move(text), refused};
}

bool Error::not_found() const { return code == ENOENT; }

}  // namespace tarmel::platform
