/*
 * Builds the exit-code errors, prints them and success envelopes, parses the output format, and
 * formats quoted or padded message text. Each Err helper goes through typed, which fills an
 * ErrDetail and always supplies a wrapped cause, so such errors print as the JSON error envelope.
 * Errors without a detail fall back to an "error: " line sanitised by PrintText. ExitCodeOf reads
 * the code back from the outermost error only.
 */
#include "kelm-cli/internal/output/output.hpp"

#include <cstdint>

#include "kelm-cli/internal/output/utf8.hpp"
#include "platform/text.hpp"

namespace kelm::output {

namespace j = tarmel::json;

Error NewExitError(ExitCode code, std::optional<ErrDetail> detail, std::optional<Error> err) {
  auto n = std::make_shared<ExitError>();
  n->Code = code;
  if (detail)
    n->text = detail->Message;
  else if (err)
    n->text = err->text();
  else
    n->text = "exit code " + Itoa(code);
  n->Detail = std::move(detail);
  // Keeping the wrapped error's node as the cause is what lets Unwrap return it and Is match it,
  // as the tests check.
  if (err) n->cause = err->node();
  return Error(std::move(n));
}

namespace {
Error typed(ExitCode code, const char* type, std::string message, std::string hint, std::optional<Error> err) {
  ErrDetail d;
  d.Type = type;
  d.Message = std::move(message);
  d.Hint = std::move(hint);
  // Without a wrapped error a fresh one is made from the message, so every typed error has a
  // cause; being new, it matches no other error by Is even when the text is equal.
  if (!err) err = Error::New(d.Message);
  return NewExitError(code, std::move(d), std::move(err));
}
}  // namespace

Error ErrValidation(std::string message) { return typed(ExitValidation, "validation", std::move(message), "", {}); }

// Hint comes before message here, the reverse of the ErrDetail field order.
Error ErrAuth(std::string hint, std::string message) {
  return typed(ExitAuth, "auth", std::move(message), std::move(hint), {});
}

Error ErrNetwork(const Error& err) {
  return typed(ExitNetwork, "network", err.text(), "check your network connection and try again", err);
}

Error ErrInternal(const Error& err) { return typed(ExitInternal, "internal", err.text(), "", err); }

ExitCode ExitCodeOf(const Error& err) {
  if (const auto* e = err.As<ExitError>()) return e->Code;
  return ExitInternal;
}

void PrintError(Writer& err_out, const Error& err) {
  const auto* e = err.As<ExitError>();
  // Only ExitErrors with a detail print as JSON; this path skips terminal_text, so its text is
  // escaped only by the JSON writer.
  if (e != nullptr && e->Detail) {
    ErrEnvelope env;
    env.Detail = *e->Detail;
    std::string text = j::to_pretty(env, j::WriteOptions{.escape_html = true, .plain_floats = true});
    text += '\n';
    (void)err_out.Write(text);
    return;
  }
  (void)PrintText(err_out, "error: " + err.text() + "\n");
}

Status PrintText(Writer& w, std::string_view text) { return w.Write(tarmel::platform::terminal_text(text)); }

Status PrintSuccess(Writer& out, std::optional<j::JsonValue> data) {
  Envelope env;
  env.Data = std::move(data);
  return PrintJSON(out, env);
}

Result<Format> ParseFormat(std::string_view text) {
  std::string lower(text);
  // Only ASCII letters are folded, and nothing is trimmed, so " json" is rejected.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.empty() || lower == "json") return Format::JSON;
  if (lower == "table") return Format::Table;
  if (lower == "csv") return Format::CSV;
  // The message quotes the text as given, not the folded copy.
  return Error::New("unknown format " + Quote(text) + " — choose: json, table, csv");
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, i, cp);
    // An undecodable byte is shown as \x and two lowercase hex digits, then skipped alone so
    // decoding resumes at the next byte.
    if (n == 0) {
      const auto c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          out += kHex[cp >> 4];
          out += kHex[cp & 15];
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Counts code points, an undecodable byte as one, and never truncates: PadRunes("张三", 5) counts 2
// and appends 3 spaces.
std::string PadRunes(std::string_view text, std::size_t width) {
  std::size_t runes = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUTF8(text, i, cp);
    i += n == 0 ? 1 : n;
    ++runes;
  }
  std::string out(text);
  if (runes < width) out.append(width - runes, ' ');
  return out;
}

}  // namespace kelm::output
