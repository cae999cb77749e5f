/*
 * Renders the header record and every row into one string, each record ended by a line feed, and
 * returns the status of a single Write.
 */
#include "kelm-cli/internal/output/output.hpp"

namespace kelm::output {

Status PrintCSV(Writer& w, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  auto record = [&](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ',';
      const std::string& f = fields[i];
      // Quote when a comma, quote, CR or LF appears, on a leading space or tab, or for exactly
      // backslash-dot; an empty field stays bare.
      const bool quote = !f.empty() && (f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos ||
                                        f[0] == ' ' || f[0] == '\t');
      if (!quote) {
        out += f;
        continue;
      }
      out += '"';
      for (char c : f) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  };
  record(headers);
  for (const auto& r : rows) record(r);
  return w.Write(out);
}

}  // namespace kelm::output
