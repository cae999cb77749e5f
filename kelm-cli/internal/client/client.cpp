#include "kelm-cli/internal/client/client.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kelm::client {

namespace j = tarmel::json;

namespace {

const char* os_name() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* arch_name() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "amd64";
#else
  return "unknown";
#endif
}

// Shortest digits; exponent form (two digits at least) when the exponent is below -4
// or 6 and above.
void append_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Whole numbers stay whole, however they were written.
  if (v == std::trunc(v) && std::fabs(v) < 9.2e18) {
    out += std::to_string(static_cast<long long>(v));
    return;
  }
  char buf[64];
  const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) {
    out += sci.substr(0, e);
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_text(std::string& out, const j::JsonValue& v) {
  switch (v.kind()) {
    case j::JsonValue::Kind::Null: out += "<nil>"; break;
    case j::JsonValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case j::JsonValue::Kind::U64: out += std::to_string(v.as_u64()); break;
    case j::JsonValue::Kind::I64: out += std::to_string(v.as_i64()); break;
    case j::JsonValue::Kind::F64: append_float(out, v.as_f64()); break;
    case j::JsonValue::Kind::String: out += v.as_string(); break;
    case j::JsonValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ' ';
        first = false;
        append_text(out, e);
      }
      out += ']';
      break;
    }
    case j::JsonValue::Kind::Object: {
      out += "map[";
      bool first = true;
      for (const auto& m : v.as_object()) {  // members are held in key order
        if (!first) out += ' ';
        first = false;
        out += m.key.view();
        out += ':';
        append_text(out, m.value);
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

KelmClient New(std::string_view base_url, std::string token, std::string_view version) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  KelmClient c;
  c.endpoint = std::string(base_url) + "/mcp";
  c.token = std::move(token);
  c.appID = "kelm-cli/" + std::string(version);
  c.userAgent = "kelm-cli/" + std::string(version) + " (" + os_name() + "/" + arch_name() + ")";
  return c;
}

std::string GeneralText(const j::JsonValue& v) {
  std::string out;
  append_text(out, v);
  return out;
}

}  // namespace kelm::client
