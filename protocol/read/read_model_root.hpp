#pragma once

// The records that are read and written on their own (replies, and what a printer or
// the bridge host takes out of one) are instantiated once, in their module's .cpp:
// TARMEL_READ_MODEL_ROOT(extern, T) in the header, TARMEL_READ_MODEL_ROOT(, T) there.
// Every other unit links to that one copy instead of building its own.

#include <string>

#include "json/record.hpp"

#define TARMEL_READ_MODEL_ROOT(prefix, T)                                                 \
  prefix template Result<protocol::read::T> from_value<protocol::read::T>(JsonValue&&); \
  prefix template void write_pretty<protocol::read::T>(std::string&, const protocol::read::T&, int, \
                                                     const WriteOptions&)
