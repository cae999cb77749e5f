/*
 * System-category codes become OS errors by number; any other code keeps only its message, with
 * number zero.
 */
#include "bridge/io_error.hpp"

namespace tarmel::bridge {

platform::Error io_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return platform::Error::os(ec.value());
  return platform::Error{0, ec.message()};
}

}  // namespace tarmel::bridge
