#pragma once

// Reading JSON text into values: numbers as read, object order, nesting limits, and the error positions.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"

namespace tarmel::json {

// The default nesting limit of text reading: 128 levels, the 129th fails.
inline constexpr int kDefaultMaxDepth = 128;

// How objects read from text are held: sorted by key with the last of equal keys
// kept (a JsonValue), or in document order with repeats (the bridge's kept content).
enum class ObjectOrder : std::uint8_t { Sorted, Document };

// A number as read: exactly one of the three kinds.
struct Number {
  JsonValue::Kind kind = JsonValue::Kind::U64;  // U64, I64 or F64
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  Number() : u(0) {}
  std::string found_text() const;
  JsonValue to_value() const;
};

namespace detail {

// A stack of raw slots that keep their address while it grows, so a value can be read
// in place while the values nested in it are pushed behind it. The stack constructs
// and destroys nothing: its users build in the slots and move the results out by
// their bytes.
template <class T>
class StableStack {
 public:
  std::size_t size() const { return size_; }
  void* push() {
    if (size_ / kChunk == chunks_.size()) chunks_.emplace_back(new Slot[kChunk]);
    return at(size_++);
  }
  void pop() { --size_; }
  T* at(std::size_t i) { return reinterpret_cast<T*>(chunks_[i / kChunk][i % kChunk].bytes); }
  void truncate(std::size_t n) { size_ = n; }
  // Copies the bytes of the n elements from first on to out.
  void move_out(std::size_t first, std::size_t n, T* out) {
    while (n > 0) {
      const std::size_t k = std::min(n, kChunk - first % kChunk);
      std::memcpy(static_cast<void*>(out), at(first), k * sizeof(T));
      out += k;
      first += k;
      n -= k;
    }
  }

 private:
  struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  static constexpr std::size_t kChunk = 256;
  std::vector<std::unique_ptr<Slot[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace detail

// A pull reader over one JSON text. It tracks only a byte offset; line and column
// are worked out when an error is raised. The first error is kept and every later
// call fails, so callers may test once at the end of a step.
class TextReader {
 public:
  explicit TextReader(std::string_view text, int max_depth = kDefaultMaxDepth);
  // Reads the block's text, leaving long strings with no escape in the block (see
  // parse(TextBlock)); it writes into the bytes before such a string, once read.
  explicit TextReader(TextBlock& text, int max_depth = kDefaultMaxDepth);
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader();

  // ---- state
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  bool failed() const { return failed_; }
  const JsonError& error() const { return error_; }
  JsonError take_error() { return std::move(error_); }

  // ---- bytes
  // Skips whitespace and gives the next byte, or -1 at the end of the text.
  int peek_ws() {
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++p_;
        continue;
      }
      return c;
    }
    return -1;
  }
  int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void eat() { ++p_; }

  // ---- errors (all return false)
  // At the reader's offset (the byte just consumed is counted).
  bool fail(std::string message);
  // At the byte about to be read (counted too).
  bool fail_peek(std::string message);
  // Without a position; the enclosing record, list or map gives it one when it
  // unwinds (see fix_position), the way a direct read reports such errors.
  bool fail_unpositioned(std::string message);
  // Gives a pending error without a position the reader's current position.
  void fix_position();
  std::pair<std::uint64_t, std::uint64_t> position_of(std::size_t offset) const;

  // ---- nesting: call before consuming '[' or '{'; leave() after its end
  bool enter() {
    if (--remaining_depth_ == 0) return fail_peek("recursion limit exceeded");
    return true;
  }
  void leave() { ++remaining_depth_; }

  // ---- scalars (the first byte of the value has been peeked, not consumed,
  // unless said otherwise)
  bool parse_ident(const char* rest);           // the first letter already consumed
  bool parse_string(std::string& out);          // the opening quote already consumed
  bool parse_key(std::string_view& key);        // the opening quote already consumed
  bool parse_number(Number& n);                 // at '-' or a digit
  bool skip_string();                           // the opening quote already consumed

  // ---- whole values (whitespace before the value is skipped)
  bool parse_value(JsonValue& out, ObjectOrder order = ObjectOrder::Sorted);
  bool skip_value();

  // ---- containers; begin_* checks the nesting and consumes the bracket
  bool begin_container() {
    if (!enter()) return false;
    eat();
    return true;
  }
  // 1: a key was read into key (its value comes next), 0: the closing brace is
  // next (not consumed), -1: failed. first is cleared by the call.
  int next_key(bool& first, std::string_view& key);
  bool parse_colon();
  // 1: an element comes next, 0: the closing bracket is next (not consumed), -1: failed.
  int next_element(bool& first);
  // Consume the closing bracket (after next_key / next_element gave 0) and leave.
  void close_container() {
    eat();
    leave();
  }
  // After a member failed: skips whitespace and a closing bracket of that kind if it
  // is next, leaves, and gives a pending error without position this position.
  void unwind_container(char close);
  // After the last key of a record read from an array: the closing bracket must
  // follow, else "trailing characters" (or "trailing comma") at the next byte.
  bool end_record_array();

  // Fails with the invalid-type error for the value that comes next (a scalar is
  // read to name it; a bracket is not consumed), positioned where reading stopped.
  bool fail_invalid_type(std::string_view expected);

  // After the document: only whitespace may follow.
  bool finish();

 private:
  bool set_error(std::string message, std::size_t offset);
  inline int next_item(bool& first, int close, const char* comma_or_close, const char* eof_text);
  inline int next_key_impl(bool& first, std::string_view& key);
  inline bool parse_colon_impl();
  inline int next_element_impl(bool& first);
  inline bool parse_key_impl(std::string_view& key);
  inline bool parse_string_impl(std::string& out);
  bool parse_string_slow(std::string& out, const char* start, std::uint64_t utf8_state);
  bool decode_string(const char* start, std::uint64_t utf8_state, std::size_t& length);
  // The bytes from p_ to the end of the string it is in (at most): its closing quote
  // is the first one after p_ with an even run of backslashes before it.
  std::size_t rest_of_string(const char* start) const;
  // Makes long_ the decoding buffer with room for `need` bytes, the first `len` of
  // `base` in it.
  void to_long_buffer(std::size_t need, std::size_t len, char*& base, std::size_t& cap);
  bool parse_escape(char*& w);
  bool parse_unicode_escape(char*& w);
  bool decode_hex_escape(std::uint32_t& v);
  bool skip_escape();
  // Read a value into raw storage: built there on success, nothing left on failure.
  bool read_value(void* raw, ObjectOrder order);
  bool read_array(void* raw, ObjectOrder order);
  bool read_object(void* raw, ObjectOrder order);
  void drop_values(std::size_t base);
  void drop_members(std::size_t base);
  // Whether the string just read may stay in the block read from (see string_in_place).
  bool may_stay(std::string_view s) const;
  // Up to where the bytes after a string just read may be read.
  const char* readable_end(std::string_view s) const {
    if (buffer_ && s.data() == buffer_.get()) return buffer_.get() + buffer_capacity_;
    if (long_ && s.data() == detail::long_text(long_)) return s.data() + detail::long_text_capacity(long_);
    return end_;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_;
  // Of the value parse_value reads: the depth it starts at, and whether nothing it
  // built has been freed yet (see NodeArena::make_array's summarise).
  int value_depth_ = 0;
  bool intact_ = true;
  bool failed_ = false;
  JsonError error_;
  std::unique_ptr<char[]> buffer_;  // decoded strings with escapes
  std::size_t buffer_capacity_ = 0;
  // A long string is decoded into a chunk of its own with room for all of it, which the
  // value read then takes over: it is copied neither as it grows nor afterwards.
  detail::Chunk* long_ = nullptr;
  const char* decoded_ = nullptr;  // the last string decode_string wrote
  // Of that string: whether each escape in it is the one a writer writes, and where it
  // lay in the text.
  bool escapes_written_ = false;
  std::string_view decoded_from_;
  detail::StableStack<JsonValue> values_;
  detail::StableStack<JsonMember> members_;
  // The sorted order of the keys of objects met before, by a hash of their first bytes:
  // a document repeats a few shapes of object, and checking an order costs less than
  // sorting. Slots are set as objects are sorted (shapes_set_ tells which).
  struct ShapeOrder {
    static constexpr std::size_t kMaxMembers = 16;
    std::uint64_t hash;
    std::uint8_t size;
    std::uint8_t order[kMaxMembers];  // text index of each sorted member
  };
  static constexpr int kShapeBits = 6;
  ShapeOrder shapes_[std::size_t{1} << kShapeBits];
  std::uint64_t shapes_set_ = 0;
  JsonMember* order_scratch_[ShapeOrder::kMaxMembers];
  detail::NodeArena arena_;  // the blocks of the values read
  // Reading a TextBlock: its chunk and its bytes, and where the bytes that may still be
  // overwritten begin (after the last string left in it).
  detail::Chunk* block_chunk_ = nullptr;
  detail::Chunk* text_chunk_ = nullptr;  // the block's chunk, whatever its address
  char* block_text_ = nullptr;
  const char* block_floor_ = nullptr;
};

// Whether the bytes are valid UTF-8 (what every string read from text must be).
bool is_valid_utf8(std::string_view bytes);

// Reads one JSON document into a value (objects sorted, last equal key kept).
Result<JsonValue> parse(std::string_view text, int max_depth = kDefaultMaxDepth);
// The same from a block: long strings with no escape stay in the block, which the
// value then keeps alive instead of holding copies (the same value, the same errors).
Result<JsonValue> parse(TextBlock text, int max_depth = kDefaultMaxDepth);

}  // namespace tarmel::json
