#pragma once

// The bridge log: one compact JSON object per event, keys in byte order, appended to
// logs/bridge.log in the configuration directory. The host's standard output is the
// extension's channel, so this and standard error are all it has for diagnostics.

#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "platform/error.hpp"
#include "protocol/local.hpp"

namespace tarmel::bridge::host::logging {

// One line on standard error. Its values come from outside (device ids, request ids,
// versions, error texts that quote them), so control characters and line feeds are
// written as U+FFFD: none can forge a second line or reach a terminal, and a NUL
// does not cut the line short.
void write_stderr_line(std::string_view line);

// {"event": name}; add the event's keys with set().
json::JsonValue event(std::string_view name);

// Stamps an object with `ts` (now, in milliseconds; replacing one already there) and
// appends it as one line. It never fails: a line that cannot be written costs one
// "tarmel bridge log write failed: ..." line on standard error, and the caller goes on.
void log_bridge_event(json::JsonValue value);

// Finds the file, creates its directories (mode 0700) and the file (mode 0600) when
// missing, and appends the line in one write. The file stays open between events and
// is opened again when its path no longer names it (moved or removed); a symbolic link
// at the path or in place of the logs directory is refused, and wider modes of the file
// and its directory are narrowed. When the file ends mid-line (a line cut short by a
// full disk, this host's or another's) the line starts with a line feed, so it is
// never joined to the fragment.
platform::Result<void> append_bridge_log(const json::JsonValue& value);

// After a direct listSessions answered with data: a compact excerpt of the latest
// selection activity as "selection_diagnostics.snapshot". Anything else, or data that
// is not a session listing with diagnostics, logs nothing.
void log_selection_diagnostics_for_response(std::string_view kind, const protocol::LocalBridgeResponse& response);

// An entry's details reduced to what the snapshot keeps; JSON null without details.
json::JsonValue summarize_selection_debug_details(const std::optional<json::JsonValue>& details);

}  // namespace tarmel::bridge::host::logging
