#pragma once

// What every command shares for talking to its caller: the error that carries an exit
// code and a machine-readable detail, the success envelope, the output format, and the
// JSON, table and CSV printers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "kelm-cli/internal/error.hpp"
#include "kelm-cli/internal/output/writer.hpp"

namespace kelm::output {

enum ExitCode : int {
  ExitOK = 0,
  ExitNetwork = 1,
  ExitValidation = 2,
  ExitInternal = 5,
  ExitAuth = 11,
};

// "validation", "auth", "network" or "internal".
using ErrType = std::string;

struct ErrDetail {
  ErrType Type;
  std::optional<std::int64_t> Code;  // no path of the program sets it
  std::string Message;
  std::string Hint;
  std::optional<tarmel::json::JsonValue> Detail;  // no path of the program sets it
};
constexpr auto json_description(tarmel::json::tag<ErrDetail>) {
  namespace j = tarmel::json;
  return j::record<ErrDetail>("ErrDetail", j::key("type", &ErrDetail::Type), j::key("code", &ErrDetail::Code),
                              j::key("message", &ErrDetail::Message),
                              j::key("hint", &ErrDetail::Hint, j::omit_when_empty),
                              j::key("detail", &ErrDetail::Detail));
}

// The error that chooses an exit code. Its text is the detail's message, else the
// wrapped error's text, else "exit code N".
struct ExitError : Error::Node {
  ExitCode Code = ExitInternal;
  std::optional<ErrDetail> Detail;
};

// Success: {"ok": true, "data": ...}, data left out when absent.
struct Envelope {
  bool OK = true;
  std::optional<tarmel::json::JsonValue> Data;
};
constexpr auto json_description(tarmel::json::tag<Envelope>) {
  namespace j = tarmel::json;
  return j::record<Envelope>("Envelope", j::key("ok", &Envelope::OK), j::key("data", &Envelope::Data));
}

// Failure: {"ok": false, "error": {...}}.
struct ErrEnvelope {
  bool OK = false;
  ErrDetail Detail;
};
constexpr auto json_description(tarmel::json::tag<ErrEnvelope>) {
  namespace j = tarmel::json;
  return j::record<ErrEnvelope>("errEnvelope", j::key("ok", &ErrEnvelope::OK), j::key("error", &ErrEnvelope::Detail));
}

enum class Format { JSON, Table, CSV };

// A general ExitError: code, optional detail, optional wrapped error.
Error NewExitError(ExitCode code, std::optional<ErrDetail> detail, std::optional<Error> err);

Error ErrValidation(std::string message);
Error ErrAuth(std::string hint, std::string message);
Error ErrNetwork(const Error& err);
Error ErrInternal(const Error& err);

// The error's own code when the error value itself is an ExitError, else 5. Wrapped
// errors are not looked into.
ExitCode ExitCodeOf(const Error& err);

// An ExitError with a detail as the JSON error envelope (HTML-safe escaping), any
// other error as "error: <text>" through PrintText. Write errors are ignored.
void PrintError(Writer& err_out, const Error& err);

// Text for a person (the plain-text forms, progress lines, notices): outside text in it
// (names, links, messages of the service) reaches the terminal without its control
// characters, which become U+FFFD (platform::terminal_text); tabs and line feeds stay.
Status PrintText(Writer& w, std::string_view text);

// The success envelope through PrintJSON.
Status PrintSuccess(Writer& out, std::optional<tarmel::json::JsonValue> data);

// "json" (also empty), "table" or "csv" in any case.
Result<Format> ParseFormat(std::string_view text);

// Text in double quotes with backslash escapes for quotes, backslashes and control
// characters (the %q of the messages).
std::string Quote(std::string_view text);

// Pretty JSON (two-space indent), no HTML escaping, plain floats, then a line break.
template <class T>
Status PrintJSON(Writer& w, const T& value) {
  std::string text = tarmel::json::to_pretty(value, tarmel::json::WriteOptions{.plain_floats = true});
  text += '\n';
  return w.Write(text);
}

// The text padded on the right with spaces to `width` code points (the %-Ns of messages).
std::string PadRunes(std::string_view text, std::size_t width);

// Terminal columns of a text: East Asian wide characters count two, combining marks,
// controls and colour escape sequences zero.
std::size_t DisplayWidth(std::string_view text);

// The borderless table layout: formatted headers, a separator line, cells padded to the
// display width of their column. Headers and cells are outside text: they lose their
// control characters as in PrintText. Write errors are ignored.
void PrintTable(Writer& w, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

// Comma-separated records ended by a line feed; fields quoted where they must be.
Status PrintCSV(Writer& w, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

}  // namespace kelm::output
