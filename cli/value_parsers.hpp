#pragma once

// Parsers of option values and of the batch file, run when a command starts and
// before anything is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/failure.hpp"
#include "protocol/local.hpp"
#include "protocol/read/requests.hpp"

namespace tarmel::cli {

// What a read prints. compact and json are both asked of the browser as json.
enum class ReadOutputFormat { Text, Chunks, Compact, Json };

protocol::read::ReadFormat wire_format(ReadOutputFormat f);

// "text", "chunks", "compact" or "json", exactly.
Outcome<ReadOutputFormat> parse_read_format(std::string_view text);

// The --format of the commands whose replies print as text or JSON (actions, regions,
// act, wait, batch): "text" or "json", exactly. Checked before the request is sent, so
// an action is never performed for a command that then fails on its format.
Outcome<void> check_text_or_json_format(std::string_view text);

// The comma-separated image formats of `download images --format`: trimmed, without
// leading dots, lower-cased, empty pieces dropped. No text gives no list.
Outcome<std::optional<std::vector<std::string>>> parse_format_list(const std::optional<std::string>& text);

// A byte count such as "1.5MB", "10 kb" or "7": decimal units, rounded half away from
// zero, saturating at the largest 64-bit count. No text gives no count.
Outcome<std::optional<std::uint64_t>> parse_optional_byte_size(const std::optional<std::string>& text);

// The batch file's bytes as a batch request; a failure names the first step that
// does not read.
Outcome<protocol::LocalBridgeBatchRequest> parse_batch_request(std::string_view bytes);

// The command line's say over the file: --timeout-ms replaces the file's time-out,
// --continue-on-error turns stopping off; otherwise the file's values stand.
void apply_batch_overrides(protocol::LocalBridgeBatchRequest& request, std::optional<std::uint64_t> timeout_ms,
                           bool continue_on_error);

}  // namespace tarmel::cli
