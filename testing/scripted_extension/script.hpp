#pragma once

// The script language of the scripted extension: one instruction per line. See
// README.md beside this file for the format.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarmel::testing::script {

// How to answer one command.
struct Action {
  enum class Kind : std::uint8_t { Data, Error, Both, Neither, Echo, DataBytes, Never, Late, Twice, UnknownId };
  Kind kind = Kind::Echo;
  std::string data;   // JSON text (Data, Both)
  std::string error;  // JSON text (Error, Both)
  std::uint64_t number = 0;  // Late: milliseconds; DataBytes: the text's length
  std::shared_ptr<const Action> inner;  // Late, Twice, UnknownId
  // DataBytes: the body's end (the letters and the closing brackets), made once when
  // the line is read and shared by every reply, so a reply costs no new tens of MiB.
  std::shared_ptr<const std::string> shared_end;
};

struct Instruction {
  enum class Verb : std::uint8_t {
    Ready, Ping, Send, SendLength, SendBytes, Result, On, Once, Sleep, CloseStdin, Signal, WaitExit,
    StopReading, ResumeReading, Mark
  };
  Verb verb = Verb::Send;
  std::string text;            // Send: the body; SendBytes: the raw bytes; Ping/Result: the id;
                               // On/Once: the command name; Signal: the signal's name;
                               // Mark: the text reported
  std::string device_id;       // Ready
  std::string version;         // Ready
  std::optional<std::string> browser;  // Ready
  std::uint64_t number = 0;    // SendLength, Sleep; Signal: the number
  Action action;               // Result, On, Once
};

struct ParseError {
  std::string message;
};

// One line; unset for blank lines and comments.
struct ParsedLine {
  std::optional<Instruction> instruction;
  std::optional<ParseError> error;
};
ParsedLine parse_line(std::string_view line);

// The result message for request `id` under `action` (Data, Error, Both, Neither,
// Echo, DataBytes only). `command` is the command's body as received.
std::string result_body(std::string_view id, const Action& action, std::string_view command);
// The same, appended to `out` (a frame's prefix, say), so a large body is not copied again.
void append_result_body(std::string& out, std::string_view id, const Action& action, std::string_view command);
// The start of a DataBytes result for request `id`, appended to `out`; the body goes
// on with the action's shared_end.
void append_data_bytes_start(std::string& out, std::string_view id);

}  // namespace tarmel::testing::script
