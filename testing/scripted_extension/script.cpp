/*
 * Turns script lines into instructions for scripted_extension and builds the JSON bodies of the
 * result frames it sends. parse_line splits off the verb and checks its arguments. For result, on
 * and once it hands the rest to parse_action, which reads an action word and its JSON values and
 * calls itself again for late, twice and unknown-id, so actions can nest. A ParsedLine comes back
 * holding an Instruction, a ParseError, or neither for blank and comment lines. append_result_body
 * writes a whole result body. append_data_bytes_start together with an action's shared_end splits
 * a data-bytes body, so its large tail is built once at parse time and can be sent without being
 * copied.
 */
#include "testing/scripted_extension/script.hpp"

#include <signal.h>

#include <charconv>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarmel::testing::script {

namespace {

// Strips spaces, tabs and CR at both ends, so a script saved with CRLF line ends reads the same as
// one with plain newlines.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The first word and the rest after it.
std::pair<std::string_view, std::string_view> split_word(std::string_view s) {
  // Example: "on readPage data {}" gives {"on", "readPage data {}"}. A single word gives an empty
  // rest, which the callers treat as a missing argument.
  s = trim(s);
  const std::size_t sp = s.find_first_of(" \t");
  if (sp == std::string_view::npos) return {s, {}};
  return {s.substr(0, sp), trim(s.substr(sp + 1))};
}

// What a data-bytes body holds after its start: n letters, then the closing brackets.
void append_data_bytes_end(std::string& out, std::uint64_t n) {
  // Example: n = 3 appends xxx"}}, which closes the text string, the data object and the result
  // object in turn.
  out.reserve(out.size() + n + 3);
  out.append(n, 'x');
  out += "\"}}";
}

// Decimal digits only, and they must fill the whole text: "250" passes, while "", "-1", " 5" and
// "12ms" fail. A value too large for 64 bits also fails.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The JSON value at the start of `s` as text, and what follows it.
std::optional<std::pair<std::string, std::string_view>> split_json(std::string_view s, std::string& why) {
  // The reader stops after one value, and its offset splits the text there. Example: {"a":1} "e"
  // gives {"a":1} and "e". The value is kept as it was written (trimmed), not written out again,
  // so its spacing reaches the frame unchanged.
  json::TextReader r(s);
  json::JsonValue v;
  if (!r.parse_value(v)) {
    why = r.error().display();
    return std::nullopt;
  }
  return std::make_pair(std::string(trim(s.substr(0, r.offset()))), trim(s.substr(r.offset())));
}

std::optional<Action> parse_action(std::string_view text, std::string& why) {
  const auto split = split_word(text);
  const std::string_view word = split.first;
  std::string_view rest = split.second;
  Action a;
  using K = Action::Kind;
  // Used by the kinds that take exactly one JSON value; anything after that value is an error
  // rather than being ignored.
  auto one_json = [&](std::string& into) {
    auto v = split_json(rest, why);
    if (!v) return false;
    if (!v->second.empty()) {
      why = "unexpected text after the JSON value: " + std::string(v->second);
      return false;
    }
    into = std::move(v->first);
    return true;
  };
  // The recursion lets wrappers stack. Example: "late 100 twice data {}" answers twice, 100 ms
  // after the command arrives.
  auto nested = [&]() {
    auto inner = parse_action(rest, why);
    if (!inner) return false;
    a.inner = std::make_shared<const Action>(std::move(*inner));
    return true;
  };
  if (word == "data") {
    a.kind = K::Data;
    if (!one_json(a.data)) return std::nullopt;
  } else if (word == "error") {
    a.kind = K::Error;
    if (!one_json(a.error)) return std::nullopt;
  } else if (word == "both") {
    a.kind = K::Both;
    // both reads a data value and then an error value, e.g. both {"ok":1} "bad"; only the second
    // value has to end the line.
    auto first = split_json(rest, why);
    if (!first) return std::nullopt;
    a.data = std::move(first->first);
    rest = first->second;
    if (!one_json(a.error)) return std::nullopt;
  } else if (word == "neither" || word == "echo" || word == "never") {
    a.kind = word == "neither" ? K::Neither : word == "echo" ? K::Echo : K::Never;
    if (!rest.empty()) {
      why = std::string(word) + " takes nothing";
      return std::nullopt;
    }
  } else if (word == "data-bytes") {
    a.kind = K::DataBytes;
    if (!parse_number(rest, a.number)) {
      why = "data-bytes needs a byte count";
      return std::nullopt;
    }
    // The tail is built once here and shared by every answer this action gives, so a count of tens
    // of MiB is paid for once rather than once per command.
    auto end = std::make_shared<std::string>();
    append_data_bytes_end(*end, a.number);
    a.shared_end = std::move(end);
  } else if (word == "late") {
    a.kind = K::Late;
    // The first word after late is the delay in milliseconds; everything after it must be another
    // action.
    auto [ms, action] = split_word(rest);
    if (!parse_number(ms, a.number)) {
      why = "late needs milliseconds";
      return std::nullopt;
    }
    rest = action;
    if (!nested()) return std::nullopt;
  } else if (word == "twice" || word == "unknown-id") {
    a.kind = word == "twice" ? K::Twice : K::UnknownId;
    if (!nested()) return std::nullopt;
  } else {
    // An empty word means the line ended where an action was expected.
    why = word.empty() ? "an action is missing" : "unknown action: " + std::string(word);
    return std::nullopt;
  }
  return a;
}

// Accepts INT, TERM, HUP and KILL with or without a SIG prefix, or a number from 1 to 127. Parsing
// a number also leaves it in `number`.
std::optional<int> signal_number(std::string_view name, std::uint64_t& number) {
  struct Named {
    std::string_view name;
    int number;
  } names[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"KILL", SIGKILL}};
  for (const auto& n : names)
    if (name == n.name || (name.starts_with("SIG") && name.substr(3) == n.name)) return n.number;
  if (parse_number(name, number) && number > 0 && number < 128) return static_cast<int>(number);
  return std::nullopt;
}

}  // namespace

ParsedLine parse_line(std::string_view line) {
  ParsedLine out;
  const std::string_view stripped = trim(line);
  // Blank lines and lines starting with # yield a ParsedLine with neither an instruction nor an
  // error.
  if (stripped.empty() || stripped.front() == '#') return out;
  const auto split = split_word(stripped);
  const std::string_view verb = split.first;
  const std::string_view rest = split.second;
  // Every error names its verb first, e.g. "sleep: needs milliseconds".
  auto fail = [&](std::string why) {
    out.error = ParseError{std::string(verb) + ": " + why};
    return out;
  };
  Instruction in;
  using V = Instruction::Verb;
  std::string why;
  if (verb == "ready") {
    in.verb = V::Ready;
    auto [device, more] = split_word(rest);
    auto [version, browser] = split_word(more);
    if (device.empty() || version.empty()) return fail("needs a device id and an extension version");
    in.device_id = device;
    in.version = version;
    // "-" holds the browser's place, so no browser field is sent.
    if (!browser.empty() && browser != "-") in.browser = std::string(browser);
  } else if (verb == "ping") {
    in.verb = V::Ping;
    if (rest.empty()) return fail("needs a request id");
    in.text = rest;
  } else if (verb == "send") {
    // The body is the rest of the line exactly as written after one space.
    in.verb = V::Send;
    // Counts from the raw line rather than the trimmed rest, so spaces inside and at the end of
    // the body survive, and exactly one character after "send" is skipped. Example: "send  {}"
    // gives " {}".
    const std::size_t at = line.find("send") + 4;
    in.text = at < line.size() ? std::string(line.substr(at + 1)) : std::string();
    while (!in.text.empty() && in.text.back() == '\r') in.text.pop_back();
  } else if (verb == "send-length") {
    in.verb = V::SendLength;
    // The length has to fit the 32-bit frame prefix.
    if (!parse_number(rest, in.number) || in.number > 0xFFFFFFFFu) return fail("needs a 32-bit length");
  } else if (verb == "send-bytes") {
    in.verb = V::SendBytes;
    // Two hex digits per byte. Example: "0a0d" gives bytes 0x0A and 0x0D; an odd length or a
    // non-hex digit fails the whole line.
    if (rest.size() % 2 != 0) return fail("needs hexadecimal byte pairs");
    for (std::size_t i = 0; i < rest.size(); i += 2) {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + i + 2, v, 16);
      if (ec != std::errc() || p != rest.data() + i + 2) return fail("needs hexadecimal byte pairs");
      in.text.push_back(static_cast<char>(v));
    }
  } else if (verb == "result" || verb == "on" || verb == "once") {
    in.verb = verb == "result" ? V::Result : verb == "on" ? V::On : V::Once;
    auto [name, action_text] = split_word(rest);
    if (name.empty()) return fail(verb == "result" ? "needs a request id" : "needs a command name");
    in.text = name;
    auto action = parse_action(action_text, why);
    if (!action) return fail(why);
    // Both kinds need the command frame, and a result line answers an id without one.
    if (in.verb == V::Result &&
        (action->kind == Action::Kind::Echo || action->kind == Action::Kind::UnknownId))
      return fail("a result has no command to echo or to take an id from");
    in.action = std::move(*action);
  } else if (verb == "sleep") {
    in.verb = V::Sleep;
    if (!parse_number(rest, in.number)) return fail("needs milliseconds");
  } else if (verb == "close-stdin" || verb == "wait-exit" || verb == "stop-reading" || verb == "resume-reading") {
    in.verb = verb == "close-stdin"    ? V::CloseStdin
              : verb == "wait-exit"    ? V::WaitExit
              : verb == "stop-reading" ? V::StopReading
                                       : V::ResumeReading;
    if (!rest.empty()) return fail("takes nothing");
  } else if (verb == "mark") {
    in.verb = V::Mark;
    if (rest.empty()) return fail("needs a text");
    in.text = rest;
  } else if (verb == "signal") {
    in.verb = V::Signal;
    auto n = signal_number(rest, in.number);
    if (!n) return fail("needs INT, TERM, HUP, KILL or a number");
    // number ends up holding the signal, while text keeps the name as it was written.
    in.number = static_cast<std::uint64_t>(*n);
    in.text = rest;
  } else {
    return fail("unknown instruction");
  }
  out.instruction = std::move(in);
  return out;
}

std::string result_body(std::string_view id, const Action& action, std::string_view command) {
  std::string out;
  append_result_body(out, id, action, command);
  return out;
}

void append_result_body(std::string& out, std::string_view id, const Action& action, std::string_view command) {
  using K = Action::Kind;
  // Room for the whole body up front: a data-bytes body can be tens of MiB.
  std::size_t room = 64 + 6 * id.size();
  if (action.kind == K::Data || action.kind == K::Both) room += action.data.size();
  if (action.kind == K::Error || action.kind == K::Both) room += action.error.size();
  if (action.kind == K::Echo) room += command.size();
  if (action.kind == K::DataBytes) room += action.number;
  out.reserve(out.size() + room);
  out += "{\"type\":\"result\",\"requestId\":";
  json::write_string(out, id);
  switch (action.kind) {
    case K::Data: out.append(",\"data\":").append(action.data); break;
    case K::Error: out.append(",\"error\":").append(action.error); break;
    case K::Both: out.append(",\"data\":").append(action.data).append(",\"error\":").append(action.error); break;
    case K::Echo: out.append(",\"data\":").append(command); break;
    // The tail closes every open brace itself, so the return skips the final brace. An action
    // without a prepared tail builds it here.
    case K::DataBytes:
      out += ",\"data\":{\"text\":\"";
      if (action.shared_end) {
        out += *action.shared_end;
      } else {
        append_data_bytes_end(out, action.number);
      }
      return;
    // Neither and Never add no data and no error, so the body holds only type and requestId.
    default: break;
  }
  out += "}";
}

// Must write exactly what append_result_body writes before the tail for DataBytes, because main
// sends this start and shared_end together as one frame.
void append_data_bytes_start(std::string& out, std::string_view id) {
  out += "{\"type\":\"result\",\"requestId\":";
  json::write_string(out, id);
  out += ",\"data\":{\"text\":\"";
}

}  // namespace tarmel::testing::script
