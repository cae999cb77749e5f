#pragma once

// How a running transfer hears of its Cancel (inside the HTTP client only).

#include "http/cancel.hpp"

namespace tarmel::http::internal {

// How a transfer waits on a Cancel: while registered, cancel() calls wake(context)
// (which must be safe from any thread). add() refuses when already cancelled.
struct CancelHook {
  static bool add(Cancel& c, void* context, void (*wake)(void*));
  static void remove(Cancel& c, void* context);
};

}  // namespace tarmel::http::internal
