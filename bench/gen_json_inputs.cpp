// Writes the inputs of the JSON benchmark: documents shaped like the traffic of the
// browser chain, the same bytes on every machine (a fixed seed, our own random
// numbers, no library distributions, no libm).
//
//   gen_json_inputs DIR                  page.json (about 8 MiB), floats.json,
//                                        messages.jsonl (10000 messages, one a line)
//   gen_json_inputs --page-mib N DIR     only page-<N>mib.json, of about N MiB
//
// The text is written here, not with our own writer, so that keys come in the
// order a browser sends them (not sorted) and numbers and escapes look like a
// browser's: integers for whole coordinates, float32-derived fractions, \u and \/
// escapes from HTML-safe and ASCII-only serializers.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// splitmix64: tiny, fast, and identical everywhere.
class Rng {
 public:
  // The whole generator state is this one 64-bit word, so the same seed always replays the same
  // sequence of draws. Every file is fixed by its seed and by the order in which the code below
  // makes its draws.
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    // The state steps by a fixed odd constant and wraps modulo 2^64, which unsigned arithmetic
    // defines. The two shift-multiply rounds then mix the new state into the returned value.
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Reduces by remainder, so the result lies in [0, n) and n must be nonzero.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Both ends are inclusive. For example, range(5, 22) calls below(18) and returns 5 through 22.
  // The caller must pass hi >= lo.
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  // Keeps the top 53 bits and scales them by 2^-53, so the result lies in [0, 1) and is exactly
  // representable. For example, a shifted value of 2^52 gives 0.5.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // True with probability p. chance(0) can never be true because unit() is never below 0.
  bool chance(double p) { return unit() < p; }
  // N is deduced from the array type, so only real arrays can be passed here, not pointers.
  template <class T, std::size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }

 private:
  std::uint64_t s_;
};

// How a producer escapes strings: only what JSON requires; HTML-safe (< > & / and
// the line separators as escapes); or ASCII-only (everything else as \u, emoji as
// surrogate pairs).
enum class Escape { Plain, HtmlSafe, AsciiOnly };

// Decodes the UTF-8 sequence at s[i] (the generator only makes valid UTF-8).
std::uint32_t decode_utf8(std::string_view s, std::size_t& i) {
  // Reads each byte as unsigned so that the comparisons with 0xE0 and 0xF0 hold when char is
  // signed. Callers only come here with a lead byte of 0x80 or more.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The lead byte chooses the length. For example, "é" is C3 A9, which gives (0x03 << 6) | 0x29 =
  // 0xE9, and i moves on by 2.
  if (c < 0xE0) {
    const std::uint32_t cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    i += 2;
    return cp;
  }
  if (c < 0xF0) {
    // Three-byte form. For example, "€" is E2 82 AC, which gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    const std::uint32_t cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    i += 3;
    return cp;
  }
  // Four-byte form, for code points at or above 0x10000. For example, F0 9F 9A 80 gives 0x1F000 |
  // 0x680 | 0 = 0x1F680.
  const std::uint32_t cp =
      ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
  i += 4;
  return cp;
}

// A JSON text builder that places the commas itself.
class Emitter {
 public:
  // Public so that callers can read the text, measure its size or move it out when done. It holds
  // only complete JSON once every begin has been matched by an end.
  std::string out;

  // separate() runs before the brace so that the new container counts as one value of the
  // enclosing one. The pushed true marks the new container as still empty.
  void begin_object() {
    separate();
    out.push_back('{');
    first_.push_back(true);
  }
  // Pops without checking, so begin and end calls must be balanced. No separate() runs here, so no
  // comma ever lands before a closing brace.
  void end_object() {
    first_.pop_back();
    out.push_back('}');
  }
  void begin_array() {
    separate();
    out.push_back('[');
    first_.push_back(true);
  }
  void end_array() {
    first_.pop_back();
    out.push_back(']');
  }
  // separate() writes the comma before a key. after_key_ then tells the value's own separate() to
  // write nothing. Keys are always escaped Plain.
  void key(std::string_view k) {
    separate();
    quoted(k, Escape::Plain);
    out.push_back(':');
    after_key_ = true;
  }
  void string(std::string_view s, Escape e = Escape::Plain) {
    separate();
    quoted(s, e);
  }
  // 24 bytes holds any int64 in decimal, at most 20 characters with the sign. to_chars returns the
  // end pointer, and the text is appended up to it.
  void integer(std::int64_t v) {
    separate();
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  // Shortest round-trip digits; whole values come out as integers, as a browser
  // writes them.
  void number(double v) {
    separate();
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void boolean(bool b) {
    separate();
    out.append(b ? "true" : "false");
  }
  void null() {
    separate();
    out.append("null");
  }
  // A finished piece of JSON text as the next value.
  void raw(std::string_view json) {
    separate();
    out.append(json);
  }

  // Each field helper writes the key and then the value. The value's separate() therefore uses up
  // the after_key_ flag.
  void field(std::string_view k, std::string_view s, Escape e = Escape::Plain) {
    key(k);
    string(s, e);
  }
  void field_int(std::string_view k, std::int64_t v) {
    key(k);
    integer(v);
  }
  void field_num(std::string_view k, double v) {
    key(k);
    number(v);
  }
  void field_bool(std::string_view k, bool b) {
    key(k);
    boolean(b);
  }
  void field_raw(std::string_view k, std::string_view json) {
    key(k);
    raw(json);
  }

 private:
  // There are four cases. Right after a key, write nothing and clear the flag. At top level (empty
  // stack), write nothing. On a container's first element, write nothing but mark it non-empty.
  // Otherwise write a comma. For example, begin_array, integer(1), integer(2) gives "[1,2".
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out.push_back(',');
      first_.back() = false;
    }
  }

  void hex4(std::uint32_t u) {
    static const char digits[] = "0123456789abcdef";
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(u >> shift) & 0xF]);
  }

  // Steps by bytes on ASCII but by whole code points on non-ASCII. AsciiOnly and HtmlSafe can then
  // test the code point, while other cases copy the original bytes unchanged.
  void quoted(std::string_view s, Escape e) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        const std::size_t start = i;
        const std::uint32_t cp = decode_utf8(s, i);
        if (e == Escape::AsciiOnly) {
          if (cp >= 0x10000) {
            hex4(0xD800 + ((cp - 0x10000) >> 10));
            hex4(0xDC00 + ((cp - 0x10000) & 0x3FF));
          } else {
            hex4(cp);
          }
        } else if (e == Escape::HtmlSafe && (cp == 0x2028 || cp == 0x2029)) {
          hex4(cp);
        } else {
          // Copies the bytes from start up to the i that decode_utf8 advanced past.
          out.append(s.substr(start, i - start));
        }
        continue;
      }
      // Moves past the single ASCII byte before the switch, so every case below has already
      // consumed it.
      ++i;
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\t': out.append("\\t"); break;
        case '\r': out.append("\\r"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '<':
        case '>':
        case '&':
          if (e == Escape::Plain)
            out.push_back(static_cast<char>(c));
          else
            hex4(c);
          break;
        // Only HtmlSafe writes "\/". AsciiOnly leaves '/' as it is.
        case '/':
          if (e == Escape::HtmlSafe)
            out.append("\\/");
          else
            out.push_back('/');
          break;
        default:
          if (c < 0x20)
            hex4(c);
          else
            out.push_back(static_cast<char>(c));
      }
    }
    out.push_back('"');
  }

  // One entry per open container, true until that container gets its first element.
  std::vector<bool> first_;
  // Set only by key(), and cleared by the next separate().
  bool after_key_ = false;
};

// ---- words and texts

const char* const kEnglish[] = {
    "the",         "of",        "and",      "to",         "in",        "is",          "for",
    "on",          "that",      "with",     "as",         "page",      "browser",     "results",
    "search",      "account",   "privacy",  "settings",   "download",  "review",      "price",
    "shipping",    "delivery",  "customer", "support",    "article",   "update",      "version",
    "release",     "notes",     "document", "section",    "table",     "contents",    "overview",
    "community",   "question",  "answer",   "comment",    "reply",     "share",       "subscribe",
    "newsletter",  "weather",   "forecast", "market",     "report",    "analysis",    "quarterly",
    "revenue",     "growth",    "team",     "project",    "install",   "configure",   "server",
    "network",     "security",  "password", "reset",      "login",     "checkout",    "cart",
    "wishlist",    "available", "stock",    "color",      "size",      "material",    "warranty",
    "return",      "policy",    "terms",    "conditions", "cookies",   "accept",      "manage",
    "preferences", "language",  "region",   "location",   "map",       "directions",  "hours",
    "open",        "closed",    "today",    "tomorrow",   "yesterday", "minutes",     "ago",
    "read",        "more",      "less",     "show",       "hide",      "next",        "previous",
    "first",       "last",      "new",      "popular",    "trending",  "recommended", "because",
    "however",     "although",  "which",    "would",      "could",     "should"};

// A mix of words with two-byte UTF-8 letters and plain ASCII words, so that strings mix both paths
// of quoted().
const char* const kLatin[] = {
    "café",      "élève",       "déjà",    "naïve",       "français", "être",        "où",
    "très",      "garçon",      "château", "numéro",      "réponse",  "résumé",      "Straße",
    "Übersicht", "schön",       "Größe",   "Mädchen",     "für",      "Überweisung", "Bestätigung",
    "niño",      "año",         "corazón", "información", "búsqueda", "página",      "configuración",
    "São",       "ação",        "não",     "informação",  "łódź",     "żółw",        "čeština",
    "příliš",    "smörgåsbord", "fjärd",   "Ærø",         "ñandú",    "la",          "le",
    "de",        "et",          "und",     "der",         "die",      "el",          "los",
    "que",       "pour",        "avec",    "mit",         "sur",      "über",        "para",
    "con"};

// Three-byte UTF-8 words. Chosen for Lang::Cjk, which joins words without spaces.
const char* const kCjk[] = {
    "日本語", "ページ",   "東京", "検索結果", "お問い合わせ", "ログイン", "設定", "ダウンロード", "中文",
    "浏览器", "数据",     "用户", "隐私政策", "购物车",       "价格",     "评论", "更新",         "下载",
    "한국어", "브라우저", "검색", "결과",     "로그인",       "설정",     "가격", "배송",         "の",
    "は",     "を",       "に",   "が",       "と",           "的",       "是",   "在",           "了"};

const char* const kCyrillic[] = {"привет", "документ", "страница", "поиск",      "результаты", "настройки",
                                 "цена",   "доставка", "отзыв",    "обновление", "и",          "в",
                                 "на",     "с",        "для",      "не",         "что",        "это"};

// Some entries are more than one code point, such as a base plus a modifier or selector, so
// quoted() handles each code point in turn.
const char* const kEmoji[] = {"😀", "🚀", "👍🏽", "🇫🇷", "❤️", "🎉", "✅",   "🔥",
                              "😂", "🙏", "📦",        "⭐",  "💡",      "👀", "🤔"};

// Includes an apostrophe, a dot and non-Latin scripts. These show up only as comment authors.
const char* const kNames[] = {"Anna Müller",    "José García",  "李伟",       "佐藤 健",
                              "Olga Ivanova",   "Chloé Martin", "Sam O'Neil", "Priya Patel",
                              "Jonas Ødegaard", "kim_min-jun",  "dev-null",   "M. Dubois"};

const char* const kDomains[] = {"www.example.com",  "news.example.org",  "shop.example.net",
                                "docs.example.com", "forum.example.org", "cdn.example.net",
                                "wiki.example.com", "maps.example.org"};

enum class Lang { English, Latin, Cjk, Cyrillic };

// The thresholds are cumulative: 65% English, 17% Latin, 12% CJK and 6% Cyrillic. For example, u =
// 0.9 falls past 0.82 and below 0.94, giving Cjk.
Lang pick_lang(Rng& r) {
  const double u = r.unit();
  if (u < 0.65) return Lang::English;
  if (u < 0.82) return Lang::Latin;
  if (u < 0.94) return Lang::Cjk;
  return Lang::Cyrillic;
}

void append_word(Rng& r, Lang lang, std::string& s) {
  switch (lang) {
    case Lang::English: s += r.pick(kEnglish); break;
    // The Latin setting draws from kLatin only half the time, so the text reads as mixed-language.
    case Lang::Latin: s += r.chance(0.5) ? r.pick(kLatin) : r.pick(kEnglish); break;
    case Lang::Cjk: s += r.pick(kCjk); break;
    case Lang::Cyrillic: s += r.pick(kCyrillic); break;
  }
}

// Each form is equally likely: an integer, a year, a euro amount with a two-digit comma part (10
// to 99), or a percentage.
void append_number_word(Rng& r, std::string& s) {
  switch (r.below(4)) {
    case 0: s += std::to_string(r.range(1, 999)); break;
    case 1: s += std::to_string(r.range(1990, 2025)); break;
    case 2: s += "€" + std::to_string(r.range(1, 499)) + "," + std::to_string(r.range(10, 99)); break;
    default: s += std::to_string(r.range(1, 100)) + "%"; break;
  }
}

// A sentence has 5 to 22 words. CJK text has no spaces between words and uses ideographic
// punctuation.
std::string sentence(Rng& r, Lang lang) {
  std::string s;
  const bool spaced = lang != Lang::Cjk;
  const int words = static_cast<int>(r.range(5, 22));
  // Since words is at least 5, the upper bound is at least 2. The closing mark after word quote_at
  // + 2 therefore always falls inside the sentence. For example, with words = 5, quote_at is 0 to
  // 2 and the close comes after word 2 to 4.
  const int quote_at = r.chance(0.15) ? static_cast<int>(r.range(0, words - 3)) : -1;
  // Straight quotes go through the \" escape. Curly ones go through the UTF-8 path.
  const bool typographic = r.chance(0.4);
  for (int i = 0; i < words; ++i) {
    if (i > 0 && spaced) s += ' ';
    if (i == quote_at) s += typographic ? "“" : "\"";
    if (r.chance(0.04))
      append_number_word(r, s);
    else
      append_word(r, lang, s);
    if (quote_at >= 0 && i == quote_at + 2) s += typographic ? "”" : "\"";
    if (r.chance(0.015)) {
      if (spaced) s += ' ';
      s += r.pick(kEmoji);
    }
    // Commas are added only between words, never after the last one.
    if (spaced && i + 1 < words && r.chance(0.06)) s += ',';
    if (!spaced && i + 1 < words && r.chance(0.1)) s += "、";
  }
  // Capitalizes only an ASCII lowercase first byte, by subtracting 32 (so 't' becomes 'T'). A
  // quote mark or non-ASCII first letter stays as it is.
  if (!s.empty() && spaced) s[0] = static_cast<char>(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 32 : s[0]);
  s += spaced ? (r.chance(0.1) ? "?" : ".") : "。";
  return s;
}

// CJK sentences are joined without a space, as the words inside them are.
std::string paragraph(Rng& r, Lang lang, int sentences) {
  std::string p;
  for (int i = 0; i < sentences; ++i) {
    if (i > 0 && lang != Lang::Cjk) p += ' ';
    p += sentence(r, lang);
  }
  return p;
}

std::string code_text(Rng& r) {
  // Holds backslashes, both quote kinds, tabs, < > & and '/', so code chunks exercise nearly every
  // escape in quoted(). The "\t" in these literals are real tab characters.
  static const char* const lines[] = {"if (path.startsWith(\"C:\\\\Users\\\\\")) {",
                                      "\treturn value.replace(/\\s+/g, \" \");",
                                      "const re = new RegExp(\"^\\\\d{3}-\\\\d{4}$\");",
                                      "\tconsole.log(`Loaded ${count} items`);",
                                      "}",
                                      "printf(\"%s\\n\", name);",
                                      "\t\tsettings[\"theme\"] = \"dark\";",
                                      "C:\\Program Files\\Browser\\profile\\prefs.json",
                                      "SELECT id, name FROM users WHERE name LIKE '%\\_%';",
                                      "<div class=\"card\">&nbsp;</div>"};
  std::string s;
  // Lines are joined with '\n', which the emitter writes as \n. A code chunk has 3 to 12 lines.
  const int n = static_cast<int>(r.range(3, 12));
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += '\n';
    s += r.pick(lines);
  }
  return s;
}

// Rows are split by '\n' and cells by '\t'. The first column is always a word, and later cells are
// numbers 60% of the time.
std::string table_text(Rng& r, Lang lang) {
  std::string s;
  const int rows = static_cast<int>(r.range(3, 10));
  const int cols = static_cast<int>(r.range(2, 5));
  for (int i = 0; i < rows; ++i) {
    if (i > 0) s += '\n';
    for (int j = 0; j < cols; ++j) {
      if (j > 0) s += '\t';
      if (j > 0 && r.chance(0.6))
        append_number_word(r, s);
      else
        append_word(r, lang, s);
    }
  }
  return s;
}

// A lo of 0 allows an empty string, as the image alt text uses.
std::string short_text(Rng& r, Lang lang, int lo, int hi) {
  std::string s;
  const int n = static_cast<int>(r.range(lo, hi));
  for (int i = 0; i < n; ++i) {
    if (i > 0 && lang != Lang::Cjk) s += ' ';
    append_word(r, lang, s);
  }
  return s;
}

// Writes 32 hex digits, with dashes before digits 8, 12, 16 and 20, in the 8-4-4-4-12 form.
std::string uuid(Rng& r) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    unsigned d = static_cast<unsigned>(r.below(16));
    // Digit 12 is forced to 4 and digit 16 to 8 through b, the random-UUID layout. The draw is
    // still made for both, so every call uses the same number of draws.
    if (i == 12) d = 4;
    if (i == 16) d = 8 + (d & 3);
    s += digits[d];
  }
  return s;
}

// Has 1 to 4 path segments, some with a numeric suffix. 40% get a query, whose '?', '&' and '/'
// characters matter under HtmlSafe.
std::string url(Rng& r) {
  std::string s = "https://";
  s += r.pick(kDomains);
  const int parts = static_cast<int>(r.range(1, 4));
  for (int i = 0; i < parts; ++i) {
    s += '/';
    s += r.pick(kEnglish);
    if (r.chance(0.3)) {
      s += '-';
      s += std::to_string(r.range(100, 99999));
    }
  }
  if (r.chance(0.4)) {
    s += "?ref=";
    s += r.pick(kEnglish);
    s += "&utm_source=feed&id=";
    s += std::to_string(r.below(1000000));
  }
  return s;
}

std::string iso_time(Rng& r) {
  char buf[40];
  // The year is fixed text and the day is capped at 28, so every month is valid. The result is
  // always 24 characters, which fits the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "2024-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(r.range(1, 12)),
                static_cast<int>(r.range(1, 28)), static_cast<int>(r.range(0, 23)),
                static_cast<int>(r.range(0, 59)), static_cast<int>(r.range(0, 59)),
                static_cast<int>(r.range(0, 999)));
  return buf;
}

// Builds ids such as id("chunk-", 41), which gives "chunk-41".
std::string id(const char* prefix, std::int64_t n) { return std::string(prefix) + std::to_string(n); }

// ---- numbers as a browser reports them

// A layout coordinate: a whole pixel, a fraction of a device pixel, or a
// float32-derived value with all its digits.
double coordinate(Rng& r, double lo, double hi) {
  // Of ten cases, three truncate to a whole pixel, three truncate to an eighth and four round
  // through float. For example, v = 123.456 gives 123, or 987/8 = 123.375, or 123.45600128173828.
  const double v = r.uniform(lo, hi);
  switch (r.below(10)) {
    case 0:
    case 1:
    case 2: return static_cast<double>(static_cast<std::int64_t>(v));
    case 3:
    case 4:
    case 5: return static_cast<double>(static_cast<std::int64_t>(v * 8)) / 8;
    default: return static_cast<double>(static_cast<float>(v));
  }
}

// Any value in [0, 1), nearly always printed with many digits.
double score(Rng& r) { return r.unit(); }

// Only y is tied to the current screen band. x and the sizes range over the whole page width.
void bounds(Emitter& e, Rng& r, double y0, double y1) {
  e.key("bounds");
  e.begin_object();
  e.field_num("x", coordinate(r, 0, 1200));
  e.field_num("y", coordinate(r, y0, y1));
  e.field_num("width", coordinate(r, 8, 1100));
  e.field_num("height", coordinate(r, 10, 600));
  e.end_object();
}

// Fixed at 1280 by 720, matching the 720-pixel step that screen() and float_document() use per
// round.
void viewport(Emitter& e) {
  e.key("viewport");
  e.begin_object();
  e.field_int("width", 1280);
  e.field_int("height", 720);
  e.end_object();
}

// The envelope of a native reply: {"type":"result","requestId":...,"data":{ ... }}.
// The caller closes both objects.
void begin_result(Emitter& e, Rng& r) {
  // Opens the envelope and the data object and leaves both open.
  e.begin_object();
  e.field("type", "result");
  e.field("requestId", uuid(r));
  e.key("data");
  e.begin_object();
}

// ---- the page-like document: the reply to a read of a long, busy page

class PageBuilder {
 public:
  // Every list starts as "[", so screen() only adds elements and finish() closes them. r must
  // outlive the builder, since only a reference is kept.
  explicit PageBuilder(Rng& r) : r_(r) {
    for (Emitter* e : lists_) e->begin_array();
  }

  // About the size of the finished text.
  std::size_t size() const {
    // Counts the page text plus a sixteenth of it, plus every list so far. Chunk texts count
    // twice, as they appear both in "text" and in "chunks". The envelope that finish() adds is not
    // counted.
    std::size_t n = text_.size() + text_.size() / 16;
    for (const Emitter* e : lists_) n += e->out.size();
    return n;
  }

  // One scroll round: a screen of content and what was seen on it.
  void screen() {
    // Rounds start at 1. Round 3, for example, covers y from 1440 to 2160.
    const int round = ++round_;
    const double y0 = (round - 1) * 720.0;
    const double y1 = y0 + 720.0;
    const std::string shot = id("shot-", round);
    const Lang lang = pick_lang(r_);

    const int chunk_count = static_cast<int>(r_.range(12, 30));
    // chunk() pre-increments chunk_id_, so if 40 chunks exist, this round's chunks are chunk-41
    // onward.
    const std::int64_t first_chunk = chunk_id_ + 1;
    // Chunks run first. Their referenceIds and imageIds therefore name ids at or after the next
    // ones that reference() and image() hand out. The call order also fixes the draw order and so
    // the output bytes.
    for (int i = 0; i < chunk_count; ++i) chunk(lang, y0, y1, shot, round);
    for (int i = 0, n = static_cast<int>(r_.range(4, 14)); i < n; ++i) reference(lang, y0, y1, shot, round);
    for (int i = 0, n = static_cast<int>(r_.range(0, 4)); i < n; ++i) image(lang, y0, y1, shot, round);
    for (int i = 0, n = static_cast<int>(r_.range(15, 40)); i < n; ++i) node(y0, y1);
    for (int i = 0, n = static_cast<int>(r_.range(1, 6)); i < n; ++i) action(lang, y0, y1, shot, round);

    screenshots_.begin_object();
    screenshots_.field("id", shot);
    // Only the first round is a viewport shot. Later ones are scroll shots.
    screenshots_.field("kind", round == 1 ? "viewport" : "scroll");
    viewport(screenshots_);
    screenshots_.field("url", page_url_);
    // The same title_ is written here with AsciiOnly and in pageInformation with Plain escaping.
    screenshots_.field("title", title_, Escape::AsciiOnly);
    screenshots_.field_int("scrollRound", round);
    screenshots_.end_object();

    trace_.begin_object();
    trace_.field_int("round", round);
    trace_.field_num("scrollY", y0);
    trace_.field_int("viewportHeight", 720);
    trace_.field_int("newChunks", chunk_count);
    trace_.field_int("elapsedMs", r_.range(40, 900));
    // Grows by 713 per round from a fixed base, so timestamps rise with the round number.
    trace_.field_int("timestamp", 1715938282481 + round * 713);
    trace_.field_num("settleScore", score(r_));
    trace_.end_object();

    // When added, a heading points at this round's first chunk.
    if (r_.chance(0.3)) {
      headings_.begin_object();
      headings_.field_int("level", r_.range(1, 4));
      headings_.field("text", short_text(r_, lang, 2, 8));
      headings_.field("chunkId", id("chunk-", first_chunk));
      headings_.end_object();
    }
    if (r_.chance(0.5)) region(first_chunk, chunk_count, y0, y1);
    if (r_.chance(0.6)) entity(y0, y1);
    if (r_.chance(0.2)) {
      focus_.begin_object();
      focus_.field("id", id("focus-", round));
      focus_.field("label", short_text(r_, lang, 1, 4));
      // Lists the first half of this round's chunks. chunk_count is at least 12, so there are at
      // least 6.
      ids(focus_, "chunkIds", "chunk-", first_chunk, chunk_count / 2);
      focus_.field_num("score", score(r_));
      focus_.end_object();
    }
    // True on rounds 1, 8, 15 and so on. Round 1 is labelled a cookie banner and later ones an
    // overlay.
    if (round % 7 == 1) {
      notices_.begin_object();
      notices_.field("kind", round == 1 ? "cookieBanner" : "overlay");
      notices_.field("severity", "info");
      notices_.field("text", sentence(r_, lang), Escape::HtmlSafe);
      bounds(notices_, r_, y0, y1);
      notices_.end_object();
      layers_.begin_object();
      layers_.field("id", id("layer-", round));
      layers_.field("kind", "fixed");
      // Either the largest 32-bit int or -1.
      layers_.field_int("zIndex", r_.chance(0.5) ? 2147483647 : -1);
      bounds(layers_, r_, y0, y1);
      layers_.field_num("opacity", coordinate(r_, 0, 1));
      layers_.end_object();
    }
  }

  // Must run once, after the last screen(). It closes the lists and then nests them into the reply
  // in a fixed key order. r is the same generator the screens used, so its draws continue that
  // sequence.
  std::string finish(Rng& r) {
    for (Emitter* e : lists_) e->end_array();

    Emitter e;
    begin_result(e, r);
    e.field("responseId", uuid(r));
    e.field("documentVersion", "v" + std::to_string(r.range(1, 40)) + "-" + uuid(r).substr(0, 8));
    // The whole page text is written as one Plain string. Its newlines and quotes become escapes.
    e.field("text", text_);
    e.field_raw("chunks", chunks_.out);
    e.key("stats");
    e.begin_object();
    e.field_int("rounds", round_);
    e.field_int("screens", round_);
    e.field_int("elapsedMs", r.range(2000, 90000));
    e.field("stopReason", "endOfPage");
    e.end_object();
    e.key("trace");
    e.begin_object();
    e.field_raw("rounds", trace_.out);
    e.field_num("totalScroll", round_ * 720.0);
    e.end_object();
    e.field("sessionId", uuid(r));
    e.field_bool("canContinue", false);
    e.key("visualState");
    e.begin_object();
    e.field_int("scrollX", 0);
    // Picks any coordinate between the top and the bottom of all scrolled rounds.
    e.field_num("scrollY", coordinate(r, 0, round_ * 720.0));
    e.field_num("documentHeight", round_ * 720.0 + 311.5);
    // A whole double prints as an integer, so this writes 2 while 1.25 keeps its fraction.
    e.field_num("devicePixelRatio", 2);
    e.field_num("zoom", 1.25);
    e.field_bool("focused", true);
    e.key("activeElement");
    e.null();
    e.end_object();
    e.field_raw("notices", notices_.out);
    e.field_raw("visualLayers", layers_.out);
    e.key("warnings");
    e.begin_array();
    e.string("lazy images below the fold were not loaded");
    e.string("iframe from " + std::string(r.pick(kDomains)) + " skipped: cross-origin", Escape::HtmlSafe);
    e.end_array();
    e.field_raw("references", references_.out);
    e.field_raw("images", images_.out);
    e.key("evidence");
    e.begin_object();
    e.field("schemaVersion", "2");
    e.field_raw("screenshots", screenshots_.out);
    e.end_object();
    e.key("visualGraph");
    e.begin_object();
    e.field_raw("nodes", nodes_.out);
    e.field_raw("edges", edges_.out);
    e.end_object();
    e.key("pageInformation");
    e.begin_object();
    e.field("title", title_);
    e.field("url", page_url_, Escape::HtmlSafe);
    e.field("language", "en");
    e.field_raw("headings", headings_.out);
    // Lists the ids from ev-1 to ev-min(evidence_id_, 200). With no evidence at all, it writes an
    // empty array.
    ids(e, "evidenceIds", "ev-", 1, static_cast<int>(evidence_id_ < 200 ? evidence_id_ : 200));
    e.end_object();
    e.field_raw("regions", regions_.out);
    e.field_raw("entities", entities_.out);
    e.field_raw("focusSets", focus_.out);
    e.field_raw("actionCandidates", actions_.out);
    e.key("continuation");
    e.begin_object();
    e.field_bool("canContinue", false);
    e.field_int("nextRound", round_ + 1);
    e.key("cursor");
    e.null();
    e.end_object();
    // Closes the data object and then the envelope that begin_result opened.
    e.end_object();
    e.end_object();
    return std::move(e.out);
  }

 private:
  // Writes n consecutive ids from first. For example, first = 41 and n = 3 gives chunk-41,
  // chunk-42 and chunk-43. An n of 0 gives [].
  void ids(Emitter& e, const char* key, const char* prefix, std::int64_t first, int n) {
    e.key(key);
    e.begin_array();
    for (int i = 0; i < n; ++i) e.string(id(prefix, first + i));
    e.end_array();
  }

  // evidence_id_ is shared by chunks, references, images and actions, so evidence ids are unique
  // across all of those lists.
  void evidence(Emitter& e, double y0, double y1, const std::string& shot, int round) {
    e.key("evidence");
    e.begin_object();
    e.field("id", id("ev-", ++evidence_id_));
    e.field("screenshotId", shot);
    bounds(e, r_, y0, y1);
    viewport(e);
    e.field_int("scrollRound", round);
    e.field("sourceScope", r_.chance(0.8) ? "viewport" : "fullPage");
    if (r_.chance(0.1)) e.field("frameId", id("frame-", r_.range(1, 5)));
    e.field_int("anchorId", r_.range(1, 60000));
    if (r_.chance(0.5)) e.field("containerId", id("container-", r_.range(1, 300)));
    e.field_num("confidence", score(r_));
    e.key("reasons");
    e.begin_array();
    e.string("visible");
    if (r_.chance(0.5)) e.string("textMatch");
    e.end_array();
    e.end_object();
  }

  void chunk(Lang lang, double y0, double y1, const std::string& shot, int round) {
    // The weights come from repetition: paragraph 4 of 11, listitem 2 of 11, and every other role
    // 1 of 11.
    static const char* const roles[] = {"paragraph", "paragraph", "paragraph", "paragraph",
                                        "heading",   "listitem",  "listitem",  "table",
                                        "code",      "comment",   "caption"};
    const std::string role = r_.pick(roles);
    std::string text;
    // In 30% of paragraph chunks, two paragraphs are joined by a single newline.
    if (role == "paragraph")
      text = r_.chance(0.3) ? paragraph(r_, lang, static_cast<int>(r_.range(2, 6))) + "\n" +
                                  paragraph(r_, lang, static_cast<int>(r_.range(2, 6)))
                            : paragraph(r_, lang, static_cast<int>(r_.range(2, 9)));
    else if (role == "heading" || role == "caption")
      text = short_text(r_, lang, 2, 10);
    else if (role == "listitem")
      text = sentence(r_, lang);
    else if (role == "table")
      text = table_text(r_, lang);
    else if (role == "code")
      text = code_text(r_);
    else
      text = paragraph(r_, lang, static_cast<int>(r_.range(1, 3)));
    // Chunks are joined by a blank line, and the first chunk gets no leading separator.
    if (!text_.empty()) text_ += "\n\n";
    text_ += text;

    chunks_.begin_object();
    chunks_.field("id", id("chunk-", ++chunk_id_));
    // Half of the code chunks escape HtmlSafe here, while the same text sits Plain in text_.
    chunks_.field("text", text, role == "code" && r_.chance(0.5) ? Escape::HtmlSafe : Escape::Plain);
    bounds(chunks_, r_, y0, y1);
    chunks_.key("containerId");
    // The key is written before the choice, so the value is either a string or null, and the key
    // is never missing.
    if (r_.chance(0.7))
      chunks_.string(id("container-", r_.range(1, 300)));
    else
      chunks_.null();
    chunks_.field("role", role);
    chunks_.field_num("confidence", score(r_));
    chunks_.field_bool("repeated", r_.chance(0.05));
    if (role == "comment") {
      chunks_.field("commentAuthor", r_.pick(kNames));
      chunks_.field("commentTime", iso_time(r_));
    }
    chunks_.key("referenceIds");
    chunks_.begin_array();
    // Names up to three ids from ref_id_ + 1 to ref_id_ + 10, counted before this round's
    // references are made.
    for (int i = 0, n = static_cast<int>(r_.range(0, 3)); i < n; ++i)
      chunks_.string(id("ref-", ref_id_ + 1 + static_cast<std::int64_t>(r_.below(10))));
    chunks_.end_array();
    chunks_.key("imageIds");
    chunks_.begin_array();
    if (r_.chance(0.1)) chunks_.string(id("img-", image_id_ + 1));
    chunks_.end_array();
    if (r_.chance(0.6)) evidence(chunks_, y0, y1, shot, round);
    if (r_.chance(0.4)) {
      chunks_.key("visualContext");
      chunks_.begin_object();
      chunks_.field("role", r_.chance(0.8) ? "main" : "aside");
      chunks_.field("relation", r_.chance(0.7) ? "inside" : "below");
      chunks_.field("groupId", id("group-", r_.range(1, 80)));
      chunks_.field_int("columnIndex", r_.range(0, 3));
      chunks_.field_int("rowIndex", r_.range(0, 40));
      chunks_.key("uncertainty");
      chunks_.begin_object();
      chunks_.field("level", r_.chance(0.8) ? "low" : "medium");
      chunks_.key("reasons");
      chunks_.begin_array();
      if (r_.chance(0.2)) chunks_.string("overlapping");
      chunks_.end_array();
      chunks_.end_object();
      chunks_.end_object();
    }
    chunks_.end_object();
  }

  void reference(Lang lang, double y0, double y1, const std::string& shot, int round) {
    references_.begin_object();
    references_.field("id", id("ref-", ++ref_id_));
    // One href in five is HtmlSafe, so its '/' and '&' come out escaped.
    references_.field("href", url(r_), r_.chance(0.2) ? Escape::HtmlSafe : Escape::Plain);
    references_.field("text", short_text(r_, lang, 1, 8));
    bounds(references_, r_, y0, y1);
    if (r_.chance(0.2)) references_.field("rel", "nofollow noopener");
    references_.field_bool("external", r_.chance(0.3));
    if (r_.chance(0.5)) evidence(references_, y0, y1, shot, round);
    references_.end_object();
  }

  void image(Lang lang, double y0, double y1, const std::string& shot, int round) {
    images_.begin_object();
    images_.field("id", id("img-", ++image_id_));
    images_.field("sourceUrl", url(r_) + ".jpg");
    // The alt text may be empty (0 words), and 30% of alt texts are AsciiOnly.
    images_.field("alt", short_text(r_, lang, 0, 10), r_.chance(0.3) ? Escape::AsciiOnly : Escape::Plain);
    bounds(images_, r_, y0, y1);
    images_.field_int("naturalWidth", r_.range(64, 4000));
    images_.field_int("naturalHeight", r_.range(64, 3000));
    // Unlike chunks and references, images and actions always carry evidence.
    evidence(images_, y0, y1, shot, round);
    images_.end_object();
  }

  void node(double y0, double y1) {
    static const char* const kinds[] = {"block", "block", "inline", "text", "image", "link", "list", "grid"};
    const std::int64_t n = ++node_id_;
    nodes_.begin_object();
    nodes_.field("id", id("node-", n));
    nodes_.field("kind", r_.pick(kinds));
    // Picks one of ev-1 to ev-evidence_id_. The guard keeps below() from being called with 0.
    if (evidence_id_ > 0 && r_.chance(0.5))
      nodes_.field(
          "evidenceId",
          id("ev-", 1 + static_cast<std::int64_t>(r_.below(static_cast<std::uint64_t>(evidence_id_)))));
    bounds(nodes_, r_, y0, y1);
    nodes_.key("parentId");
    // The parent is one of the up to 8 nodes before this one. For example, n = 20 gives node-12 to
    // node-19, and n = 3 gives node-1 or node-2.
    if (n > 1)
      nodes_.string(
          id("node-",
             n - 1 - static_cast<std::int64_t>(r_.below(static_cast<std::uint64_t>(n - 1 < 8 ? n - 1 : 8)))));
    else
      nodes_.null();
    nodes_.field_int("depth", r_.range(1, 24));
    nodes_.field_num("weight", score(r_));
    nodes_.end_object();
    // Every node after the first gets an edge from the node before it, so edges always number one
    // fewer than nodes.
    if (n > 1) {
      edges_.begin_object();
      edges_.field("from", id("node-", n - 1));
      edges_.field("to", id("node-", n));
      edges_.field("kind", r_.chance(0.7) ? "contains" : "follows");
      edges_.field_num("weight", score(r_));
      edges_.end_object();
    }
  }

  void action(Lang lang, double y0, double y1, const std::string& shot, int round) {
    static const char* const kinds[] = {"click", "click", "type", "select", "toggle", "submit"};
    actions_.begin_object();
    actions_.field("id", id("action-", ++action_id_));
    actions_.field("kind", r_.pick(kinds));
    actions_.field("label", short_text(r_, lang, 1, 5));
    actions_.field_bool("enabled", r_.chance(0.9));
    bounds(actions_, r_, y0, y1);
    // The selector carries '>', quotes and brackets into a Plain string.
    actions_.field("selector", "#main > div:nth-child(" + std::to_string(r_.range(1, 40)) +
                                   ") > a[data-id=\"" + std::to_string(r_.below(100000)) + "\"]");
    evidence(actions_, y0, y1, shot, round);
    actions_.end_object();
  }

  void region(std::int64_t first_chunk, int chunk_count, double y0, double y1) {
    regions_.begin_object();
    regions_.field("id", id("region-", ++region_id_));
    regions_.field("kind", r_.chance(0.6) ? "main" : "sidebar");
    bounds(regions_, r_, y0, y1);
    ids(regions_, "chunkIds", "chunk-", first_chunk, chunk_count);
    regions_.field_num("score", score(r_));
    // Names four evidence ids ending one before the newest. For example, evidence_id_ = 10 gives
    // ev-6 to ev-9.
    ids(regions_, "evidenceIds", "ev-", evidence_id_ > 4 ? evidence_id_ - 4 : 1, 4);
    regions_.end_object();
  }

  void entity(double y0, double y1) {
    entities_.begin_object();
    entities_.field("id", id("entity-", ++entity_id_));
    // The price is drawn in cents. For example, 4599 writes "€45,99" and a value of 45.99.
    const std::int64_t cents = r_.range(99, 99999);
    entities_.field("kind", "price");
    entities_.field("text", "€" + std::to_string(cents / 100) + "," + std::to_string(cents % 100));
    entities_.field_num("value", static_cast<double>(cents) / 100);
    entities_.field("currency", "EUR");
    // Points at the most recently made chunk.
    entities_.field("chunkId", id("chunk-", chunk_id_));
    bounds(entities_, r_, y0, y1);
    entities_.field_num("confidence", score(r_));
    entities_.end_object();
  }

  // Shared with page_document, which hands the same generator to finish().
  Rng& r_;
  int round_ = 0;
  // Each counter is pre-incremented before use, so every id sequence starts at 1.
  std::int64_t chunk_id_ = 0, ref_id_ = 0, image_id_ = 0, evidence_id_ = 0, node_id_ = 0, action_id_ = 0,
               region_id_ = 0, entity_id_ = 0;
  std::string text_;
  // Holds '?', '&' and '/'. It is written HtmlSafe in pageInformation and Plain in screenshots.
  const std::string page_url_ =
      "https://www.example.com/forum/threads/12345-browser-extension-notes?page=3&sort=new";
  const std::string title_ = "Notes on the “browser extension” — Community forum 🚀";
  // The lists of the reply, filled a screen at a time.
  Emitter chunks_, trace_, notices_, layers_, references_, images_, screenshots_, nodes_, edges_, headings_,
      regions_, entities_, focus_, actions_;
  // Lists the fourteen Emitters that the constructor opens and finish() closes. size() also sums
  // them through this array.
  const std::array<Emitter*, 14> lists_{&chunks_,  &trace_,       &notices_, &layers_, &references_,
                                        &images_,  &screenshots_, &nodes_,   &edges_,  &headings_,
                                        &regions_, &entities_,    &focus_,   &actions_};
};

// Adds screens until the estimate reaches target, then builds the reply. The text therefore ends
// somewhat past target, by the last screen and the envelope.
std::string page_document(std::uint64_t seed, std::size_t target) {
  Rng r(seed);
  PageBuilder page(r);
  while (page.size() < target) page.screen();
  return page.finish(r);
}

// ---- the float-heavy document: layout frames of coordinates, boxes and scores

std::string float_document(std::uint64_t seed, std::size_t target) {
  // Its own seed and generator, so its bytes do not depend on the page document.
  Rng r(seed);
  Emitter e;
  begin_result(e, r);
  e.field("layoutVersion", "3");
  e.key("frames");
  e.begin_array();
  // The size is checked only before each frame. The output can therefore pass target by up to one
  // frame of 200 points, 100 boxes, 200 scores and a 64-value embedding.
  for (int frame = 1; e.out.size() < target; ++frame) {
    const double y0 = (frame - 1) * 720.0;
    e.begin_object();
    e.field("id", id("frame-", frame));
    e.field_int("scrollRound", frame);
    viewport(e);
    e.field_num("devicePixelRatio", 2);
    e.key("points");
    e.begin_array();
    for (int i = 0; i < 200; ++i) {
      e.begin_array();
      e.number(coordinate(r, 0, 1280));
      e.number(coordinate(r, y0, y0 + 720));
      e.end_array();
    }
    e.end_array();
    e.key("boxes");
    e.begin_array();
    for (int i = 0; i < 100; ++i) {
      e.begin_array();
      e.number(coordinate(r, 0, 1280));
      e.number(coordinate(r, y0, y0 + 720));
      e.number(coordinate(r, 1, 800));
      e.number(coordinate(r, 1, 400));
      e.end_array();
    }
    e.end_array();
    e.key("scores");
    e.begin_array();
    for (int i = 0; i < 200; ++i) {
      // Mostly full-precision scores, some tiny ones in exponent form.
      const double s = score(r);
      // Scaling 5% of scores by 1e-7 makes them print in exponent form.
      e.number(r.chance(0.05) ? s * 1e-7 : s);
    }
    e.end_array();
    e.key("embedding");
    e.begin_array();
    // Float32 values in [-1, 1) widened to double, so they print with the double's longer digits.
    for (int i = 0; i < 64; ++i) e.number(static_cast<double>(static_cast<float>(r.uniform(-1, 1))));
    e.end_array();
    e.end_object();
  }
  // Closes frames, then the data object and the envelope from begin_result.
  e.end_array();
  e.end_object();
  e.end_object();
  return std::move(e.out);
}

// ---- the message stream: small native messages, one a line

void tab(Emitter& e, Rng& r) {
  // Half of the tabs carry a favicon URL, so the objects do not all have the same keys.
  e.begin_object();
  e.field_int("tabId", r.range(1, 2000000));
  e.field_int("windowId", r.range(1, 40));
  e.field("url", url(r));
  e.field("title", short_text(r, pick_lang(r), 2, 9));
  e.field("status", r.chance(0.9) ? "complete" : "loading");
  e.field_bool("active", r.chance(0.2));
  if (r.chance(0.5)) e.field("favIconUrl", url(r) + "/favicon.ico");
  e.end_object();
}

std::string message(Rng& r) {
  Emitter e;
  // Kind 0 (1 in 20) is an error. The other 19 kinds are spread by kind % 6. Remainder 1 comes
  // from 1, 7, 13 and 19, so a tab list is slightly more common. The default branch comes from
  // only 5, 11 and 17.
  const std::uint64_t kind = r.below(20);
  if (kind == 0) {
    static const char* const codes[] = {"TAB_NOT_FOUND", "TIMEOUT", "PERMISSION_DENIED", "INVALID_REQUEST"};
    e.begin_object();
    e.field("type", "error");
    e.field("requestId", uuid(r));
    e.key("error");
    e.begin_object();
    e.field("code", r.pick(codes));
    // The message embeds straight quotes, which become \" in the output.
    e.field("message", "No tab with id " + std::to_string(r.range(1, 2000000)) + " (\"" +
                           short_text(r, Lang::English, 1, 3) + "\")");
    e.end_object();
    e.end_object();
    return std::move(e.out);
  }
  begin_result(e, r);
  switch (kind % 6) {
    case 0: {
      e.key("tab");
      tab(e, r);
      break;
    }
    case 1: {
      e.key("tabs");
      e.begin_array();
      for (int i = 0, n = static_cast<int>(r.range(2, 5)); i < n; ++i) tab(e, r);
      e.end_array();
      break;
    }
    case 2: {
      e.field("screenshotId", id("shot-", r.range(1, 400)));
      e.field("format", "png");
      e.field_int("width", 2560);
      e.field_int("height", 1440);
      e.field_int("byteLength", r.range(40000, 3000000));
      e.field_num("devicePixelRatio", 2);
      break;
    }
    case 3: {
      const Lang lang = pick_lang(r);
      e.field("query", short_text(r, lang, 1, 5));
      e.key("results");
      e.begin_array();
      for (int i = 0, n = static_cast<int>(r.range(2, 5)); i < n; ++i) {
        e.begin_object();
        e.field("title", short_text(r, lang, 3, 10));
        e.field("url", url(r), r.chance(0.3) ? Escape::HtmlSafe : Escape::Plain);
        e.field("snippet", sentence(r, lang));
        e.field_int("rank", i + 1);
        e.field_num("score", score(r));
        e.end_object();
      }
      e.end_array();
      break;
    }
    case 4: {
      e.key("stats");
      e.begin_object();
      e.field_int("rounds", r.range(1, 30));
      e.field_int("screens", r.range(1, 30));
      e.field_int("elapsedMs", r.range(100, 60000));
      e.field("stopReason", r.chance(0.7) ? "endOfPage" : "budget");
      e.end_object();
      e.key("candidates");
      e.begin_array();
      for (int i = 0, n = static_cast<int>(r.range(1, 6)); i < n; ++i) {
        e.begin_object();
        e.field("id", id("action-", r.range(1, 500)));
        e.field("label", short_text(r, pick_lang(r), 1, 4));
        bounds(e, r, 0, 4000);
        e.end_object();
      }
      e.end_array();
      break;
    }
    default: {
      e.field_bool("ok", true);
      e.field_int("timestamp", 1715938282481 + static_cast<std::int64_t>(r.below(100000000)));
      e.field("version", "1.4." + std::to_string(r.range(0, 30)));
      break;
    }
  }
  // Closes the data object and the envelope. The error branch returns before this and closes its
  // own objects.
  e.end_object();
  e.end_object();
  return std::move(e.out);
}

// Each message ends in '\n', the last one included. quoted() escapes every newline inside strings,
// so each message sits on exactly one line.
std::string message_stream(std::uint64_t seed, int count) {
  Rng r(seed);
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += message(r);
    out += '\n';
  }
  return out;
}

// ---- files

// Written beside the target and renamed, so a file that exists is complete.
bool write_file(const fs::path& path, const std::string& text) {
  // The temporary file takes the target's name plus ".tmp".
  fs::path tmp = path;
  tmp += ".tmp";
  {
    // The inner scope closes the stream before the rename. A failed write returns before the
    // rename, so the target never gets a partial file.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!f) {
      std::fprintf(stderr, "gen_json_inputs: cannot write %s\n", tmp.string().c_str());
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    std::fprintf(stderr, "gen_json_inputs: cannot rename to %s: %s\n", path.string().c_str(),
                 ec.message().c_str());
    return false;
  }
  std::printf("wrote %s (%zu bytes)\n", path.string().c_str(), text.size());
  return true;
}

constexpr std::uint64_t kSeed = 0x7A3E1B2024ULL;
constexpr std::size_t kMiB = 1024 * 1024;

// Returns 2 for bad arguments, apart from the 1 that main returns when writing fails.
int usage() {
  std::fprintf(stderr,
               "usage: gen_json_inputs DIR\n"
               "       gen_json_inputs --page-mib N DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long page_mib = 0;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    // A "--page-mib" with no value after it falls to the next branch. There it starts with '-', so
    // usage is printed.
    if (std::strcmp(argv[i], "--page-mib") == 0 && i + 1 < argc) {
      char* end = nullptr;
      page_mib = std::strtol(argv[++i], &end, 10);
      // The whole argument must be digits and between 1 and 4096. For example, "12x" or "0" gives
      // usage.
      if (*end != '\0' || page_mib <= 0 || page_mib > 4096) return usage();
    } else if (argv[i][0] == '-' || dir != nullptr) {
      return usage();
    } else {
      dir = argv[i];
    }
  }
  if (dir == nullptr) return usage();

  std::error_code ec;
  // A directory that already exists is not an error.
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "gen_json_inputs: cannot create %s: %s\n", dir, ec.message().c_str());
    return 1;
  }
  const fs::path base(dir);
  if (page_mib > 0) {
    const std::string name = "page-" + std::to_string(page_mib) + "mib.json";
    // Only the page file is written in this mode, about page_mib MiB. For example, 12 writes
    // page-12mib.json with a target of 12 * 1048576 bytes.
    return write_file(base / name, page_document(kSeed, static_cast<std::size_t>(page_mib) * kMiB)) ? 0 : 1;
  }
  // && stops at the first failed write, so later files are not generated after a failure.
  const bool ok = write_file(base / "page.json", page_document(kSeed, 8 * kMiB)) &&
                  write_file(base / "floats.json", float_document(kSeed + 1, 4 * kMiB)) &&
                  write_file(base / "messages.jsonl", message_stream(kSeed + 2, 10000));
  return ok ? 0 : 1;
}
