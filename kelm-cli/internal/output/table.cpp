/*
 * Measures terminal width and lays out borderless tables. PrintTable sanitises every header and
 * cell with terminal_text, splits them into lines, wraps long headers at spaces, and takes each
 * column's width from its widest header or cell line. Only then does it render header lines, a
 * separator and rows into one string and write it once. DisplayWidth, used for all measuring,
 * skips colour escapes and sizes code points by two range tables.
 */
#include <algorithm>
#include <cstdint>
#include <limits>

#include "kelm-cli/internal/output/output.hpp"
#include "kelm-cli/internal/output/utf8.hpp"
#include "platform/text.hpp"

namespace kelm::output {

namespace {

struct WidthRange {
  std::uint32_t first, last;
};
#include "kelm-cli/internal/output/width_table.inc"

// upper_bound finds the first range starting after cp, so cp is in the table only if the range
// just before reaches it; this needs the table sorted by first and without overlaps.
template <std::size_t N>
bool in_table(const WidthRange (&t)[N], std::uint32_t cp) {
  const auto* it = std::upper_bound(std::begin(t), std::end(t), cp,
                                    [](std::uint32_t c, const WidthRange& r) { return c < r.first; });
  return it != std::begin(t) && cp <= (it - 1)->last;
}

// Length of a colour or erase escape at s[i] (ESC [ digits(;digits)* then m, K or |), or 0.
std::size_t escape_length(std::string_view s, std::size_t i) {
  // Three bytes from i are the least an escape takes (ESC, [ and the final letter); shorter
  // remainders are no escape.
  if (i + 2 >= s.size() || s[i] != '\x1b' || s[i + 1] != '[') return 0;
  const auto end_char = [](char c) { return c == 'm' || c == 'K' || c == '|'; };
  std::size_t p = i + 2;
  // The parameter list is optional; when it does not match, the letter must follow at once.
  std::size_t q = p;
  bool params = true;
  // Up to three digits per parameter: for ESC [1234m the scan stops after 123 with '4' next,
  // neither form matches, and 0 is returned, so the text is measured as ordinary characters.
  for (bool first = true;; first = false) {
    if (!first) {
      if (q >= s.size() || s[q] != ';') break;
      ++q;
    }
    std::size_t digits = 0;
    while (q < s.size() && digits < 3 && s[q] >= '0' && s[q] <= '9') ++q, ++digits;
    if (digits == 0) {
      if (first) params = false;
      else --q;  // a trailing ';' is not part of the list
      break;
    }
  }
  if (params && q < s.size() && end_char(s[q])) return q + 1 - i;
  if (p < s.size() && end_char(s[p])) return p + 1 - i;
  return 0;
}

// Always yields at least one line: an empty input gives one empty line, and a trailing line feed
// gives a final empty one.
std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(s.substr(start));
      return lines;
    }
    lines.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// Splits on every single space, so two spaces in a row give an empty word.
std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sp = s.find(' ', start);
    if (sp == std::string_view::npos) {
      words.emplace_back(s.substr(start));
      return words;
    }
    words.emplace_back(s.substr(start, sp - start));
    start = sp + 1;
  }
}

// Breaks words into lines of at most lim columns with the least raggedness (the sum of
// squared unused columns of every line but the last); over-long lines cost extra.
std::vector<std::string> wrap_words(const std::vector<std::string>& words, std::int64_t lim) {
  const std::size_t n = words.size();
  std::vector<std::int64_t> width(n);
  for (std::size_t i = 0; i < n; ++i) width[i] = static_cast<std::int64_t>(DisplayWidth(words[i]));
  auto length = [&](std::size_t i, std::size_t j) {  // words i..j with single spaces
    std::int64_t l = 0;
    for (std::size_t k = i; k <= j; ++k) l += width[k] + (k > i ? 1 : 0);
    return l;
  };
  constexpr std::int64_t kPenalty = 100000;
  // Unset costs start at the int32 maximum so the first candidate break replaces them; next[i] ==
  // n marks the last line.
  std::vector<std::int64_t> cost(n, std::numeric_limits<std::int32_t>::max());
  std::vector<std::size_t> next(n, n);
  // Walking back from the last word makes cost[j] final for every later start; a suffix that fits
  // on one line costs nothing, so the last line is never charged.
  for (std::size_t i = n; i-- > 0;) {
    if (length(i, n - 1) <= lim) {
      cost[i] = 0;
      next[i] = n;
      continue;
    }
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::int64_t used = length(i, j - 1);
      const std::int64_t d = lim - used;
      std::int64_t c = d * d + cost[j];
      // With lim at least the widest word, as header_lines passes it, only a multi-word line can
      // exceed lim; the penalty makes such lines a last resort.
      if (used > lim) c += kPenalty;
      if (c < cost[i]) {
        cost[i] = c;
        next[i] = j;
      }
    }
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; i = next[i]) {
    std::string line;
    for (std::size_t k = i; k < next[i]; ++k) {
      if (k > i) line += ' ';
      line += words[k];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool is_space(std::uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0; }
bool is_num_or_space(std::uint32_t c) { return (c >= '0' && c <= '9') || is_space(c); }

std::vector<std::uint32_t> runes(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, i, cp);
    // An undecodable byte becomes 0xFFFD on its own, so format_header writes it back as that code
    // point.
    out.push_back(n == 0 ? 0xFFFD : cp);
    i += n == 0 ? 1 : n;
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Header text: "_" and "." (except a "." between digits) become spaces, then trimmed
// and upper-cased; a header that trims to nothing keeps one space.
std::string format_header(std::string_view h) {
  std::vector<std::uint32_t> rs = runes(h);
  for (std::size_t i = 0; i < rs.size(); ++i) {
    if (rs[i] == '_') {
      rs[i] = ' ';
    } else if (rs[i] == '.') {
      // A dot stays only when each neighbour that exists is a digit or space: "1.5" keeps it,
      // while "v.2" and "a. b" lose it.
      if ((i != 0 && !is_num_or_space(rs[i - 1])) || (i + 1 != rs.size() && !is_num_or_space(rs[i + 1])))
        rs[i] = ' ';
    }
  }
  std::size_t a = 0, b = rs.size();
  while (a < b && is_space(rs[a])) ++a;
  while (b > a && is_space(rs[b - 1])) --b;
  std::string out;
  for (std::size_t i = a; i < b; ++i) {
    std::uint32_t c = rs[i];
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    append_utf8(out, c);
  }
  // An all-space header such as "__" keeps one space; an empty header stays empty.
  if (out.empty() && !h.empty()) return std::string(1, ' ');
  return out;
}

// The lines of a header and their widest, wrapping lines wider than 30 columns at spaces.
std::vector<std::string> header_lines(std::string_view h, std::size_t& width) {
  constexpr std::size_t kMaxWidth = 30;
  std::vector<std::string> raw = split_lines(h);
  std::size_t max_width = 0;
  for (const auto& line : raw) max_width = std::max(max_width, DisplayWidth(line));
  max_width = std::min(max_width, kMaxWidth);
  std::size_t new_width = max_width;
  std::vector<std::string> lines;
  for (const auto& para : raw) {
    std::vector<std::string> words = split_spaces(para);
    // Each paragraph wraps at the widest raw line capped at 30, raised to its widest word so no
    // word is split.
    std::int64_t lim = static_cast<std::int64_t>(max_width);
    for (const auto& w : words) lim = std::max(lim, static_cast<std::int64_t>(DisplayWidth(w)));
    for (auto& line : wrap_words(words, lim)) {
      // Never below the capped raw width: the 51-column test header reports 30 although its lines
      // are 24 and 26 wide.
      new_width = std::max(new_width, DisplayWidth(line));
      lines.push_back(std::move(line));
    }
  }
  width = new_width;
  return lines;
}

void pad_right(std::string& out, std::string_view s, std::size_t width) {
  out += s;
  const std::size_t w = DisplayWidth(s);
  if (w < width) out.append(width - w, ' ');
}

}  // namespace

// Zero width is checked first, so a code point in both tables counts 0.
int RuneWidth(std::uint32_t cp) {
  if (cp > 0x10FFFF || in_table(kZeroWidth, cp)) return 0;
  if (in_table(kDoubleWidth, cp)) return 2;
  return 1;
}

std::size_t DisplayWidth(std::string_view s) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < s.size();) {
    // An ESC that starts no recognised escape falls through and is measured as an ordinary code
    // point.
    if (s[i] == '\x1b') {
      if (const std::size_t e = escape_length(s, i)) {
        i += e;
        continue;
      }
    }
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      w += 1;  // counted as U+FFFD
      ++i;
      continue;
    }
    w += static_cast<std::size_t>(RuneWidth(cp));
    i += n;
  }
  return w;
}

void PrintTable(Writer& w, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
  // The longest of the header list and every row sets the column count, so short rows get blank
  // cells and long rows add unheaded columns.
  std::size_t columns = headers.size();
  for (const auto& r : rows) columns = std::max(columns, r.size());
  std::vector<std::size_t> widths(columns, 0);

  std::vector<std::vector<std::string>> head(columns);
  using tarmel::platform::terminal_text;
  // Headers must come first: header_lines assigns widths[c] rather than widening it, and the cells
  // below can only widen it.
  for (std::size_t c = 0; c < headers.size(); ++c) head[c] = header_lines(terminal_text(headers[c]), widths[c]);
  std::vector<std::vector<std::vector<std::string>>> cells(rows.size(), std::vector<std::vector<std::string>>(columns));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      // Cells are sanitised before measuring, so replaced controls count as visible characters and
      // the layout matches what is printed.
      cells[r][c] = split_lines(c < rows[r].size() ? terminal_text(rows[r][c]) : std::string());
      for (const auto& line : cells[r][c]) widths[c] = std::max(widths[c], DisplayWidth(line));
    }
  }

  std::string out;
  // With no columns nothing is written at all, not even a line feed.
  if (columns == 0) return;
  // Without headers there is no header line and no separator.
  std::size_t head_height = 0;
  for (const auto& h : head) head_height = std::max(head_height, h.size());
  // A header shorter than the tallest gets blank lines, and format_header runs here, after the
  // widths were measured on the raw lines.
  for (std::size_t line = 0; line < head_height; ++line) {
    out += ' ';
    for (std::size_t c = 0; c < columns; ++c) {
      out += ' ';
      pad_right(out, line < head[c].size() ? format_header(head[c][line]) : std::string(), widths[c]);
      out += ' ';
      out += c + 1 < columns ? "  " : " ";
    }
    out += '\n';
  }
  if (!headers.empty()) {
    out += '-';
    for (std::size_t c = 0; c < columns; ++c) {
      out.append(widths[c] + 2, '-');
      out += c + 1 < columns ? '+' : '-';
    }
    out += '\n';
  }
  for (const auto& row : cells) {
    std::size_t height = 0;
    for (const auto& cell : row) height = std::max(height, cell.size());
    // A row is as tall as its tallest cell; shorter cells print blank padding so later columns
    // stay aligned, with the same margins as the header lines.
    for (std::size_t line = 0; line < height; ++line) {
      for (std::size_t c = 0; c < columns; ++c) {
        out += c == 0 ? " " : "  ";
        out += ' ';
        pad_right(out, line < row[c].size() ? std::string_view(row[c][line]) : std::string_view(), widths[c]);
        out += ' ';
      }
      out += ' ';
      out += '\n';
    }
  }
  (void)w.Write(out);
}

}  // namespace kelm::output
