#pragma once

// Asio error codes as the platform's error values.

#include <boost/system/error_code.hpp>

#include "platform/error.hpp"

namespace tarmel::bridge {

// An Asio error as a platform error: system errors with their number, as Error::os
// writes them; others (end of stream, cancellation) with their own text.
platform::Error io_error(const boost::system::error_code& ec);

}  // namespace tarmel::bridge
