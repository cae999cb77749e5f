/*
 * Builds application/x-www-form-urlencoded bodies: form_urlencode joins "name=value" pairs with
 * '&' in the order given, and append_form_escaped escapes each name and value.
 */
#include "http/form.hpp"

#include "base/hex.hpp"

namespace tarmel::http {

namespace {

void append_form_escaped(std::string& out, std::string_view s) {
  // Each byte is read as unsigned so that bytes of 0x80 and above give table indexes from 0 to 15;
  // for example, the UTF-8 bytes 0xC3 0xA9 become "%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += base::kHexUpper[c >> 4];
      out += base::kHexUpper[c & 0xF];
    }
  }
}

}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // The separator goes before every field except the first, so an empty list yields "".
    if (!out.empty()) out += '&';
    append_form_escaped(out, name);
    out += '=';
    append_form_escaped(out, value);
  }
  return out;
}

}  // namespace tarmel::http
