#pragma once

// The printers of bridge replies: each checks the reply's error, requires its data,
// reads the data into its record (the compact read form works on the raw data) and
// renders it as text or pretty JSON. They return what to print; the command writes it.

#include <optional>
#include <string>
#include <string_view>

#include "cli/failure.hpp"
#include "cli/value_parsers.hpp"
#include "json/record.hpp"
#include "protocol/local.hpp"

namespace tarmel::cli {

struct Printout {
  std::string text;
  // Set when the reply, though delivered, says that what was asked did not succeed
  // (an action, a wait or a batch); the command fails with it after printing.
  std::optional<std::string> reported_failure;
};

// The reply's error, else its data read into T; missing_data names what is missing.
template <class T>
Outcome<T> read_reply_data(protocol::LocalBridgeResponse&& response, std::string_view missing_data) {
  if (response.error) return Failure::of(*response.error);
  if (!response.data || response.data->is_null())
    return Failure::of(protocol::BridgeError::internal(std::string(missing_data)));
  auto record = json::from_value<T>(std::move(*response.data));
  if (!record) return Failure(record.error().display());
  return std::move(*record);
}

// The record as pretty JSON and a line break.
template <class T>
std::string pretty_line(const T& record) {
  std::string s;
  json::write_pretty(s, record);
  s += '\n';
  return s;
}

Outcome<Printout> print_read_bridge_response(protocol::LocalBridgeResponse response, ReadOutputFormat format);
Outcome<Printout> print_batch_bridge_response(protocol::LocalBridgeResponse response, std::string_view format);
Outcome<Printout> print_visual_wait_bridge_response(protocol::LocalBridgeResponse response, std::string_view format);
Outcome<Printout> print_page_regions_bridge_response(protocol::LocalBridgeResponse response, std::string_view format);
Outcome<Printout> print_session_list_bridge_response(protocol::LocalBridgeResponse response);
Outcome<Printout> print_browser_action_bridge_response(protocol::LocalBridgeResponse response, std::string_view format);
Outcome<Printout> print_action_candidates_bridge_response(protocol::LocalBridgeResponse response,
                                                          std::string_view format);

}  // namespace tarmel::cli
