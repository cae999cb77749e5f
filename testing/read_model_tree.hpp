#pragma once

// A small ordered JSON tree for building read-model fixtures, and two writers for it:
// the canonical pretty text (what the record writers must give back byte for byte)
// and a scrambled text that must read as the same records (keys shuffled, unknown
// and repeated keys, nulls for unset keys, defaults left out, integers for whole
// floats, other string escapes, some records in array form).
//
// It knows nothing of the record engine on purpose: each fixture record states its
// own keys, in declaration order, with the write rule of each key, so the fixtures
// check the engine's key tables from the outside.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarmel::testing::tree {

struct Field;

struct Node {
  enum class Kind { Null, Bool, Number, String, List, Record, Map };
  Kind kind = Kind::Null;
  std::string text;  // Bool and Number: the canonical text; String: the string itself
  std::string alt;   // Number: another text that reads as the same field value, or empty
  std::vector<Node> items;    // List
  std::vector<Field> fields;  // Record: declaration order; Map: ascending key order

  bool is_null() const { return kind == Kind::Null; }
  bool empty_list() const { return kind == Kind::List && items.empty(); }
};

// How a record key is written, and what the scrambled text may do with it.
enum class Mode {
  Always,       // required: always written
  Defaulted,    // always written; may be left out when it holds its default
  NullWhenNone, // optional, written as null when none
  OmitWhenNone, // optional, left out when none
  OmitWhenEmpty,  // defaulted list, left out when empty
};

struct Field {
  std::string key;
  Node value;
  Mode mode = Mode::Always;
  bool is_default = false;     // a Defaulted key holding its default
  bool keep_in_array = false;  // an optional key that a short array must still hold
};

// ---------------------------------------------------------------- building

inline Node null() { return Node{}; }
// A leaf: its kind and its text as written.
inline Node leaf(Node::Kind kind, std::string text) {
  Node n;
  n.kind = kind;
  n.text = std::move(text);
  return n;
}
inline Node boolean(bool b) { return leaf(Node::Kind::Bool, b ? "true" : "false"); }
inline Node u64(std::uint64_t v) { return leaf(Node::Kind::Number, std::to_string(v)); }
inline Node i64(std::int64_t v) { return leaf(Node::Kind::Number, std::to_string(v)); }
// A float given as its canonical text ("12.5", "3.0", "1e+16", "-0.0"). A whole
// number in plain notation may also be given as an integer.
inline Node f64(std::string canonical) {
  Node n = leaf(Node::Kind::Number, std::move(canonical));
  const std::string& t = n.text;
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0 && t != "-0.0") n.alt = t.substr(0, t.size() - 2);
  return n;
}
// A float in a value kept as any JSON value: the text is its own, never an integer.
inline Node raw_number(std::string text) { return leaf(Node::Kind::Number, std::move(text)); }
inline Node str(std::string s) { return leaf(Node::Kind::String, std::move(s)); }
inline Node list(std::vector<Node> items) {
  Node n;
  n.kind = Node::Kind::List;
  n.items = std::move(items);
  return n;
}
inline Node strs(std::vector<std::string> items) {
  std::vector<Node> v;
  for (auto& s : items) v.push_back(str(std::move(s)));
  return list(std::move(v));
}
inline Node record(std::vector<Field> fields) {
  Node n;
  n.kind = Node::Kind::Record;
  n.fields = std::move(fields);
  return n;
}
// A JSON object held as a value: give its members in ascending byte order.
inline Node map(std::vector<std::pair<std::string, Node>> members) {
  Node n;
  n.kind = Node::Kind::Map;
  for (auto& [k, v] : members) n.fields.push_back(Field{k, std::move(v), Mode::Always, false, false});
  return n;
}

inline Field req(std::string key, Node v) { return Field{std::move(key), std::move(v), Mode::Always, false, false}; }
// A defaulted list or object; it holds its default when empty.
inline Field def(std::string key, Node v) {
  const bool d = v.empty_list() || (v.kind == Node::Kind::Map && v.fields.empty());
  return Field{std::move(key), std::move(v), Mode::Defaulted, d, false};
}
// A defaulted record; the caller says whether it holds the default.
inline Field def_record(std::string key, Node v, bool is_default) {
  return Field{std::move(key), std::move(v), Mode::Defaulted, is_default, false};
}
inline Field opt_null(std::string key, Node v) {
  return Field{std::move(key), std::move(v), Mode::NullWhenNone, false, false};
}
inline Field opt(std::string key, Node v) { return Field{std::move(key), std::move(v), Mode::OmitWhenNone, false, false}; }
inline Field omit_empty(std::string key, Node v) {
  const bool d = v.empty_list();
  return Field{std::move(key), std::move(v), Mode::OmitWhenEmpty, d, false};
}

// ---------------------------------------------------------------- canonical text

inline void write_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

inline bool written(const Field& f) {
  switch (f.mode) {
    case Mode::OmitWhenNone: return !f.value.is_null();
    case Mode::OmitWhenEmpty: return !f.value.empty_list();
    default: return true;
  }
}

inline void write_canonical(std::string& out, const Node& n, int depth);

inline void newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

inline void write_canonical(std::string& out, const Node& n, int depth) {
  switch (n.kind) {
    case Node::Kind::Null: out += "null"; return;
    case Node::Kind::Bool:
    case Node::Kind::Number: out += n.text; return;
    case Node::Kind::String: write_string(out, n.text); return;
    case Node::Kind::List: {
      if (n.items.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        if (i) out.push_back(',');
        newline(out, depth + 1);
        write_canonical(out, n.items[i], depth + 1);
      }
      newline(out, depth);
      out.push_back(']');
      return;
    }
    case Node::Kind::Record:
    case Node::Kind::Map: {
      bool first = true;
      out.push_back('{');
      for (const auto& f : n.fields) {
        if (n.kind == Node::Kind::Record && !written(f)) continue;
        if (!first) out.push_back(',');
        first = false;
        newline(out, depth + 1);
        write_string(out, f.key);
        out += ": ";
        write_canonical(out, f.value, depth + 1);
      }
      if (!first) newline(out, depth);
      out.push_back('}');
      return;
    }
  }
}

inline std::string canonical(const Node& n) {
  std::string out;
  write_canonical(out, n, 0);
  return out;
}

// ---------------------------------------------------------------- scrambled text

// A fixed pseudo-random sequence, the same on every platform.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : s_(seed ? seed : 1) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // true about once in n throws
  bool one_in(unsigned n) { return next() % n == 0; }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t s_;
};

struct ScrambleOdds {
  unsigned array_form = 6;    // a record in array form, one in N
  unsigned unknown_key = 3;   // an unknown key added to an object
  unsigned repeated_key = 8;  // a key given twice, the first time with a junk value
  unsigned null_for_none = 2; // an omitted optional key given as null
  unsigned drop_default = 2;  // a key holding its default left out
  unsigned integer_float = 2; // a whole float written as an integer
  unsigned odd_escape = 4;    // a string written with escapes the writer would not use
};

class Scrambler {
 public:
  Scrambler(std::uint64_t seed, ScrambleOdds odds = {}) : dice_(seed), odds_(odds) {}

  std::string text(const Node& n) {
    std::string out;
    write(out, n);
    return out;
  }

 private:
  void write(std::string& out, const Node& n) {
    switch (n.kind) {
      case Node::Kind::Null: out += "null"; return;
      case Node::Kind::Bool: out += n.text; return;
      case Node::Kind::Number:
        out += !n.alt.empty() && dice_.one_in(odds_.integer_float) ? n.alt : n.text;
        return;
      case Node::Kind::String: write_odd_string(out, n.text); return;
      case Node::Kind::List:
        out.push_back('[');
        for (std::size_t i = 0; i < n.items.size(); ++i) {
          if (i) out += ", ";
          write(out, n.items[i]);
        }
        out.push_back(']');
        return;
      case Node::Kind::Map: write_members(out, map_members(n)); return;
      case Node::Kind::Record:
        if (dice_.one_in(odds_.array_form))
          write_array_form(out, n);
        else
          write_members(out, record_members(n));
        return;
    }
  }

  using Members = std::vector<std::pair<std::string, const Node*>>;

  Members map_members(const Node& n) {
    std::vector<Members> groups;
    for (const auto& f : n.fields) groups.push_back({{f.key, &f.value}});
    return shuffled(groups);
  }

  // Each key's occurrences stay together and in order (a junk value before the real
  // one, which is the one a reader keeps); the groups are shuffled.
  Members record_members(const Node& n) {
    std::vector<Members> groups;
    for (const auto& f : n.fields) {
      const bool none = (f.mode == Mode::NullWhenNone || f.mode == Mode::OmitWhenNone) && f.value.is_null();
      if (none) {
        if (dice_.one_in(odds_.null_for_none)) groups.push_back({{f.key, &null_}});
        continue;
      }
      if (f.is_default && dice_.one_in(odds_.drop_default)) continue;
      if (f.mode == Mode::OmitWhenEmpty && f.value.empty_list()) {
        if (dice_.one_in(odds_.drop_default)) groups.push_back({{f.key, &f.value}});
        continue;
      }
      Members g;
      if (dice_.one_in(odds_.repeated_key)) g.emplace_back(f.key, &junk_[dice_.below(junk_.size())]);
      g.emplace_back(f.key, &f.value);
      groups.push_back(std::move(g));
    }
    if (dice_.one_in(odds_.unknown_key)) {
      // Never a key of any record: no record key is capitalised or has these names.
      static const char* names[] = {"operationWindow", "ID", "Text", "zzExtra", "bounds_", "_meta"};
      groups.push_back({{names[dice_.below(6)], &junk_[dice_.below(junk_.size())]}});
    }
    return shuffled(groups);
  }

  Members shuffled(std::vector<Members>& groups) {
    for (std::size_t i = groups.size(); i > 1; --i) std::swap(groups[i - 1], groups[dice_.below(i)]);
    Members m;
    for (auto& g : groups) m.insert(m.end(), g.begin(), g.end());
    return m;
  }

  void write_members(std::string& out, const Members& m) {
    out.push_back('{');
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (i) out += ", ";
      write_odd_string(out, m[i].first);
      out += ": ";
      write(out, *m[i].second);
    }
    out.push_back('}');
  }

  void write_array_form(std::string& out, const Node& n) {
    // Trailing keys that may be left off: unset optional ones and defaults.
    std::size_t end = n.fields.size();
    while (end > 0 && dice_.one_in(2)) {
      const Field& f = n.fields[end - 1];
      const bool none = (f.mode == Mode::NullWhenNone || f.mode == Mode::OmitWhenNone) && f.value.is_null();
      const bool leftable = (none && !f.keep_in_array) || f.is_default ||
                            (f.mode == Mode::OmitWhenEmpty && f.value.empty_list());
      if (!leftable) break;
      --end;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < end; ++i) {
      if (i) out += ", ";
      write(out, n.fields[i].value);
    }
    out.push_back(']');
  }

  void write_odd_string(std::string& out, const std::string& s) {
    if (!dice_.one_in(odds_.odd_escape)) {
      write_string(out, s);
      return;
    }
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '/') {
        out += "\\/";
      } else if (c < 0x80 && c >= 0x20 && c != '"' && c != '\\') {
        if (dice_.one_in(5)) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
      } else if (c >= 0xF0 && i + 3 < s.size()) {
        // A four-byte character as a surrogate pair.
        std::uint32_t cp = (c & 0x07u) << 18 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12 |
                           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6 |
                           (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
        cp -= 0x10000;
        append_u16(out, 0xD800 + (cp >> 10));
        append_u16(out, 0xDC00 + (cp & 0x3FF));
        i += 3;
      } else if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
        const std::uint32_t cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        append_u16(out, cp);
        i += 1;
      } else {
        std::string one(1, static_cast<char>(c));
        std::string esc;
        write_string(esc, one);
        out.append(esc, 1, esc.size() - 2);
      }
    }
    out.push_back('"');
  }

  static void append_u16(std::string& out, std::uint32_t v) {
    static const char* hex = "0123456789ABCDEF";  // upper case reads the same
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 15]);
  }

  Dice dice_;
  ScrambleOdds odds_;
  const Node null_{};
  // Values given to a key before its real value, or to unknown keys. Kinds that no
  // key accepts, so a reader that kept the first value would fail.
  const std::vector<Node> junk_ = {
      map({{"deep", list({u64(1), map({{"x", null()}})})}, {"s", str("\x01junk")}}),
      raw_number("-1.5e300"),
      list({boolean(true), null(), str("x")}),
      str("not this one"),
  };
};

}  // namespace tarmel::testing::tree
