#pragma once

// The JSON value. It is compact (16 bytes; an object member is 32) because whole
// rendered pages pass through it: short strings and keys are held inline, longer ones
// and the elements of arrays and objects in one exact block each. Values, keys and
// members move by copying their bytes, so blocks grow without running constructors.
//
// Blocks built by the text reader share larger chunks of memory (see NodeArena), so a
// parsed document costs a handful of allocations; each block keeps its chunk alive, so
// any part of such a document may be moved out, changed or kept on its own. Copies
// and blocks built any other way are plain heap blocks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarmel::json {

class JsonValue;
struct JsonMember;

// Byte order of keys. Keys are short and differ early, so a plain loop beats memcmp.
inline bool key_less(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// A string as a value holds it: a view that also converts to std::string.
class StringRef : public std::string_view {
 public:
  constexpr StringRef() = default;
  constexpr StringRef(std::string_view v) : std::string_view(v) {}
  operator std::string() const { return std::string(data(), size()); }
};

namespace detail {

// Memory shared by the blocks of one parsed document. refs counts the blocks that
// live in it (plus a large hold while the arena still allocates from it); the last
// one to go frees it.
struct Chunk {
  std::atomic<std::size_t> refs;
  std::size_t size;  // bytes after the header
};

void release_chunk(Chunk* c, std::size_t n) noexcept;

// A text kept in a chunk is preceded by its chunk's address.
inline Chunk* chunk_of_text(const char* p) {
  Chunk* c;
  std::memcpy(&c, p - sizeof c, sizeof c);
  return c;
}

struct Teardown;
class NodeArena;

// Where a long string decoded from a TextBlock lies in that block as it was read,
// escapes and all, kept when those bytes are what a writer writes for the string:
// the block (one reference held), and the bytes.
struct EscapedSource {
  Chunk* block;
  const char* bytes;
  std::size_t size;
};

// A long decoded string's own chunk (see TextReader): room for an EscapedSource and
// the chunk's address before the text, so a value can take the text over as it lies.
inline constexpr std::size_t kLongTextHead = sizeof(EscapedSource) + sizeof(Chunk*);
// A chunk with room for at least `capacity` bytes of text, one reference held.
Chunk* new_long_text(std::size_t capacity);
inline char* long_text(Chunk* c) { return reinterpret_cast<char*>(c + 1) + kLongTextHead; }
inline std::size_t long_text_capacity(const Chunk* c) { return c->size - kLongTextHead; }
inline EscapedSource escaped_source_of(const char* p) {
  EscapedSource e;
  std::memcpy(&e, p - kLongTextHead, sizeof e);
  return e;
}

// Short text inline, longer text in an exact heap buffer or in a chunk, in Capacity
// bytes: a longer text keeps its pointer at offset 0 and its length at offset 8. The
// caller keeps the tag: the inline length, kHeap, kShared or kInPlace.
template <std::size_t Capacity>
struct CompactText {
  static_assert(Capacity >= 12);
  static constexpr std::uint8_t kHeap = 0xFF;
  static constexpr std::uint8_t kShared = 0xFE;
  // In a chunk too: a string left in the text it was read from (TextBlock), which
  // therefore holds no byte that needs an escape.
  static constexpr std::uint8_t kInPlace = 0xFD;
  // In a chunk of its own (kLongTextHead), with its EscapedSource before it.
  static constexpr std::uint8_t kEscapedInPlace = 0xFC;
  char bytes[Capacity];  // at offset 0 of an 8-aligned owner

  void init(std::string_view s, std::uint8_t& tag) {
    if (s.size() <= Capacity) {
      if (!s.empty()) std::memcpy(bytes, s.data(), s.size());
      tag = static_cast<std::uint8_t>(s.size());
    } else {
      char* p = static_cast<char*>(::operator new(s.size()));
      std::memcpy(p, s.data(), s.size());
      const auto len = static_cast<std::uint32_t>(s.size());
      std::memcpy(bytes, &p, sizeof p);
      std::memcpy(bytes + 8, &len, sizeof len);
      tag = kHeap;
    }
  }
  std::string_view view(std::uint8_t tag) const {
    if (tag < kEscapedInPlace) return std::string_view(bytes, tag);
    const char* p;
    std::uint32_t len;
    std::memcpy(&p, bytes, sizeof p);
    std::memcpy(&len, bytes + 8, sizeof len);
    return std::string_view(p, len);
  }
  char* pointer() const {
    char* p;
    std::memcpy(&p, bytes, sizeof p);
    return p;
  }
  void release(std::uint8_t tag) {
    if (tag == kHeap)
      ::operator delete(pointer());
    else if (tag == kShared || tag == kInPlace)
      release_chunk(chunk_of_text(pointer()), 1);
    else if (tag == kEscapedInPlace)
      release_escaped(pointer());
  }
  static void release_escaped(const char* p) {
    release_chunk(escaped_source_of(p).block, 1);
    release_chunk(chunk_of_text(p), 1);
  }
};

// The head of an array's or object's block; chunk is null for a heap block.
struct BlockHeader {
  static constexpr std::uint32_t kCapacity = (std::uint32_t{1} << 30) - 1;
  // Objects only: members in document order with repeats (kept content).
  static constexpr std::uint32_t kDocument = std::uint32_t{1} << 30;
  // The outermost block of a value read from text, whose elements no one has had
  // a way to change since: the references its whole tree holds are listed before
  // the header (see ChunkRefs), so it is freed without walking the tree. Handing out
  // its elements for change clears the flag; each block still holds its own
  // reference, so from then on the tree is freed by the walk.
  static constexpr std::uint32_t kSummary = std::uint32_t{1} << 31;
  static constexpr std::size_t kMaxCapacity = kCapacity;

  std::uint32_t size;
  // The capacity and the flags, read and written as an atomic word: the summary flag
  // is cleared by element accessors that may run on several threads at once, as
  // non-const reads do on standard containers.
  std::uint32_t bits;
  Chunk* chunk;

  std::uint32_t flags() const {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(bits)).load(std::memory_order_relaxed);
  }
  std::uint32_t capacity() const { return flags() & kCapacity; }
  bool document() const { return (flags() & kDocument) != 0; }
  bool summary() const { return (flags() & kSummary) != 0; }
  void set_flags(std::uint32_t v) { std::atomic_ref<std::uint32_t>(bits).store(v, std::memory_order_relaxed); }
  void clear_summary() {
    if (summary()) std::atomic_ref<std::uint32_t>(bits).fetch_and(~kSummary, std::memory_order_relaxed);
  }
};

// Before a summarised header: its tree's references, chunk by chunk, then their count.
struct ChunkRefs {
  Chunk* chunk;
  std::size_t refs;
};

}  // namespace detail

// An object key.
class alignas(8) JsonKey {
 public:
  JsonKey() noexcept : tag_(0) {}
  JsonKey(std::string_view s) { text_.init(s, tag_); }
  JsonKey(const std::string& s) : JsonKey(std::string_view(s)) {}
  JsonKey(const char* s) : JsonKey(std::string_view(s)) {}
  JsonKey(const JsonKey& o) : JsonKey(o.view()) {}
  JsonKey(JsonKey&& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof *this);
    o.tag_ = 0;
  }
  JsonKey& operator=(const JsonKey& o) {
    if (this != &o) *this = JsonKey(o);
    return *this;
  }
  JsonKey& operator=(JsonKey&& o) noexcept {
    if (this != &o) {
      text_.release(tag_);
      std::memcpy(static_cast<void*>(this), &o, sizeof *this);
      o.tag_ = 0;
    }
    return *this;
  }
  ~JsonKey() { text_.release(tag_); }

  std::string_view view() const { return text_.view(tag_); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

  friend bool operator==(const JsonKey& a, const JsonKey& b) { return a.view() == b.view(); }
  friend bool operator==(const JsonKey& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const JsonKey& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const JsonKey& a, const char* b) { return a.view() == b; }
  // Byte order (std::string_view compares as unsigned bytes).
  friend bool operator<(const JsonKey& a, const JsonKey& b) { return a.view() < b.view(); }

 private:
  friend struct detail::Teardown;
  friend class detail::NodeArena;
  detail::CompactText<15> text_;
  std::uint8_t tag_;
};
static_assert(sizeof(JsonKey) == 16);

// An array's elements, in one heap block.
class JsonArray {
 public:
  JsonArray() noexcept = default;
  JsonArray(std::initializer_list<JsonValue> items);
  JsonArray(const JsonArray& o);
  JsonArray(JsonArray&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  JsonArray& operator=(const JsonArray& o);
  JsonArray& operator=(JsonArray&& o) noexcept;
  ~JsonArray();

  std::size_t size() const { return b_ ? b_->size : 0; }
  bool empty() const { return size() == 0; }
  JsonValue* data();
  const JsonValue* data() const;
  JsonValue* begin();
  JsonValue* end();
  const JsonValue* begin() const;
  const JsonValue* end() const;
  JsonValue& operator[](std::size_t i);
  const JsonValue& operator[](std::size_t i) const;
  JsonValue& front();
  JsonValue& back();
  const JsonValue& front() const;
  const JsonValue& back() const;

  void reserve(std::size_t n);
  void push_back(JsonValue v);
  template <class... A>
  JsonValue& emplace_back(A&&... args);
  void pop_back();
  void clear();

  friend bool operator==(const JsonArray& a, const JsonArray& b);

 private:
  friend struct detail::Teardown;
  friend class detail::NodeArena;
  using Block = detail::BlockHeader;
  void grow(std::size_t min_capacity);
  // Before handing out the elements for change.
  void touch() {
    if (b_) b_->clear_summary();
  }

  Block* b_ = nullptr;
};

// An object's members, in one heap block. An object is one of two kinds, fixed when it
// is made: sorted (ascending byte order of the keys, one member per key: every object a
// program builds or parses into a value), or in document order with repeated keys kept
// (the kept content of source.hpp, made only by the readers). The lookups below work on
// sorted objects only; on an object in document order they stop the program with a
// message instead of giving a sorted object's answer: walk its members().
class JsonObject {
 public:
  JsonObject() noexcept = default;
  JsonObject(const JsonObject& o);
  JsonObject(JsonObject&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  JsonObject& operator=(const JsonObject& o);
  JsonObject& operator=(JsonObject&& o) noexcept;
  ~JsonObject();

  // Takes members in any order; sorts them by key bytes and keeps the last of equal keys.
  static JsonObject from_members(std::vector<JsonMember>&& members);
  // The same, moving the members out of a range.
  static JsonObject from_range(JsonMember* first, JsonMember* last);
  // Takes members that are already sorted by key bytes with no key twice.
  static JsonObject from_sorted_unique(std::vector<JsonMember>&& members);
  // Takes members as they are (document order, repeats kept).
  static JsonObject in_document_order(std::vector<JsonMember>&& members);
  // An empty object in document order with room for n members, which a reader then
  // appends as it meets them.
  static JsonObject document_ordered(std::size_t n);

  // Whether the members stand in document order with repeats (kept content).
  bool document_order() const { return b_ != nullptr && b_->document(); }

  std::size_t size() const { return b_ ? b_->size : 0; }
  bool empty() const { return size() == 0; }
  std::span<JsonMember> members();
  std::span<const JsonMember> members() const;
  JsonMember* begin();
  JsonMember* end();
  const JsonMember* begin() const;
  const JsonMember* end() const;

  // Lookup and insertion keep the sorted order (sorted objects only).
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  JsonValue& set(JsonKey key, JsonValue value);  // inserts or replaces
  JsonValue& operator[](std::string_view key);  // inserts null when absent
  bool erase(std::string_view key);

  // For builders that already hold the members in their final order.
  void reserve(std::size_t n);
  void append_unchecked(JsonMember&& m);

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  friend struct detail::Teardown;
  friend class detail::NodeArena;
  using Block = detail::BlockHeader;
  JsonMember* items() const;
  // Before handing out the members for change.
  void touch() {
    if (b_) b_->clear_summary();
  }
  JsonMember* touched_items() {
    touch();
    return items();
  }
  void grow(std::size_t min_capacity);
  std::size_t lower_bound(std::string_view key) const;
  void require_sorted(const char* what) const;

  Block* b_ = nullptr;
};

class alignas(8) JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  JsonValue() noexcept : tag_(0), kind_(Kind::Null) { std::memset(data_.bytes, 0, 8); }
  JsonValue(std::nullptr_t) noexcept : JsonValue() {}
  JsonValue(bool b) noexcept : tag_(0), kind_(Kind::Bool) { put(b ? std::uint64_t{1} : std::uint64_t{0}); }
  // Integers: negative ones are signed, all others unsigned, as text reading gives.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  JsonValue(I i) noexcept : tag_(0) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = i < 0 ? Kind::I64 : Kind::U64;
      put(static_cast<std::int64_t>(i));
    } else {
      kind_ = Kind::U64;
      put(static_cast<std::uint64_t>(i));
    }
  }
  JsonValue(double f) noexcept : tag_(0), kind_(Kind::F64) { put(f); }
  JsonValue(std::string_view s) : kind_(Kind::String) { data_.init(s, tag_); }
  JsonValue(const std::string& s) : JsonValue(std::string_view(s)) {}
  JsonValue(const char* s) : JsonValue(std::string_view(s)) {}
  JsonValue(JsonArray a) noexcept : tag_(0), kind_(Kind::Array) { new (data_.bytes) JsonArray(std::move(a)); }
  JsonValue(JsonObject o) noexcept : tag_(0), kind_(Kind::Object) { new (data_.bytes) JsonObject(std::move(o)); }

  static JsonValue object() { return JsonValue(JsonObject()); }
  static JsonValue array() { return JsonValue(JsonArray()); }

  JsonValue(const JsonValue& o);
  JsonValue(JsonValue&& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof *this);
    o.kind_ = Kind::Null;
  }
  JsonValue& operator=(const JsonValue& o) {
    if (this != &o) *this = JsonValue(o);
    return *this;
  }
  JsonValue& operator=(JsonValue&& o) noexcept {
    if (this != &o) {
      destroy();
      std::memcpy(static_cast<void*>(this), &o, sizeof *this);
      o.kind_ = Kind::Null;
    }
    return *this;
  }
  ~JsonValue() { destroy(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::U64 || kind_ == Kind::I64 || kind_ == Kind::F64; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  bool as_bool() const { return get<std::uint64_t>() != 0; }
  std::uint64_t as_u64() const { return get<std::uint64_t>(); }
  std::int64_t as_i64() const { return get<std::int64_t>(); }
  double as_f64() const { return get<double>(); }
  // Any number as a float (integers converted to the nearest float).
  double to_f64() const {
    return kind_ == Kind::F64   ? as_f64()
           : kind_ == Kind::I64 ? static_cast<double>(as_i64())
                                : static_cast<double>(as_u64());
  }
  StringRef as_string() const { return StringRef(data_.view(tag_)); }
  // A string left in the text it was read from (see TextBlock): nothing in it needs
  // an escape, so a writer need not look.
  bool plain_in_place() const { return kind_ == Kind::String && tag_ == detail::CompactText<14>::kInPlace; }
  // A long string read from a TextBlock as the bytes it was read from, escapes and all,
  // when they are what a writer writes for it (empty otherwise): a writer may copy them
  // instead of escaping the string again.
  std::string_view escaped_in_place() const {
    if (kind_ != Kind::String || tag_ != detail::CompactText<14>::kEscapedInPlace) return {};
    const detail::EscapedSource e = detail::escaped_source_of(data_.pointer());
    return {e.bytes, e.size};
  }
  const JsonArray& as_array() const { return *std::launder(reinterpret_cast<const JsonArray*>(data_.bytes)); }
  JsonArray& as_array() { return *std::launder(reinterpret_cast<JsonArray*>(data_.bytes)); }
  const JsonObject& as_object() const { return *std::launder(reinterpret_cast<const JsonObject*>(data_.bytes)); }
  JsonObject& as_object() { return *std::launder(reinterpret_cast<JsonObject*>(data_.bytes)); }

  // Object access; a value that is not an object becomes an empty object on the first set.
  const JsonValue* find(std::string_view key) const {
    return kind_ == Kind::Object ? as_object().find(key) : nullptr;
  }
  JsonValue& set(JsonKey key, JsonValue value);

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend struct detail::Teardown;
  friend class detail::NodeArena;
  template <class T>
  void put(T v) {
    static_assert(sizeof(T) == 8);
    std::memcpy(data_.bytes, &v, 8);
  }
  template <class T>
  T get() const {
    T v;
    std::memcpy(&v, data_.bytes, 8);
    return v;
  }
  void destroy() noexcept {
    switch (kind_) {
      case Kind::String: data_.release(tag_); break;
      case Kind::Array: as_array().~JsonArray(); break;
      case Kind::Object: as_object().~JsonObject(); break;
      default: break;
    }
  }

  // Scalars, a string (inline, on the heap or in a chunk), or an array's or object's
  // block pointer.
  detail::CompactText<14> data_;
  std::uint8_t tag_;  // a string's inline length, CompactText::kHeap, kShared or kInPlace
  Kind kind_;
};
static_assert(sizeof(JsonValue) == 16);

struct JsonMember {
  JsonKey key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};
static_assert(sizeof(JsonMember) == 32);

namespace detail {

// Hands out the blocks and long texts of one parsed document from chunks that grow
// with it. Each block counts a reference to its chunk; the arena counts them locally
// and publishes the count when it moves on from a chunk or goes away.
class NodeArena {
 public:
  explicit NodeArena(std::size_t size_hint = 0);
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() { retire(); }

  // Build into raw storage. readable_end: up to where bytes after s may be read, so a
  // short text is copied with one fixed-size copy.
  void make_string(void* raw, std::string_view s, const char* readable_end) {
    auto* v = ::new (raw) JsonValue();
    v->kind_ = JsonValue::Kind::String;
    if (s.size() <= sizeof v->data_.bytes) {
      if (readable_end - s.data() >= static_cast<std::ptrdiff_t>(sizeof v->data_.bytes))
        std::memcpy(v->data_.bytes, s.data(), sizeof v->data_.bytes);
      else if (!s.empty())
        std::memcpy(v->data_.bytes, s.data(), s.size());
      v->tag_ = static_cast<std::uint8_t>(s.size());
    } else {
      put_text(v->data_, s, v->tag_);
    }
  }
  void make_key(void* raw, std::string_view s, const char* readable_end) {
    auto* k = ::new (raw) JsonKey();
    if (s.size() <= sizeof k->text_.bytes) {
      if (readable_end - s.data() >= static_cast<std::ptrdiff_t>(sizeof k->text_.bytes))
        std::memcpy(k->text_.bytes, s.data(), sizeof k->text_.bytes);
      else if (!s.empty())
        std::memcpy(k->text_.bytes, s.data(), s.size());
      k->tag_ = static_cast<std::uint8_t>(s.size());
    } else {
      put_text(k->text_, s, k->tag_);
    }
  }
  // An array or object of n elements; the caller moves the elements' bytes into the
  // storage returned (null when n is 0). summarise: the block is the last one of a
  // value begun with begin_value, whose tree has lost nothing since; it gets the list
  // of the references the tree holds (see BlockHeader::summary).
  JsonValue* make_array(void* raw, std::size_t n, bool summarise = false) {
    auto* v = ::new (raw) JsonValue(JsonArray());
    if (n == 0) return nullptr;
    BlockHeader* b = block(n * sizeof(JsonValue), n, false, summarise);
    v->as_array().b_ = b;
    return reinterpret_cast<JsonValue*>(b + 1);
  }
  // An empty object has no block, and no order to keep.
  JsonMember* make_object(void* raw, std::size_t n, bool document_order = false, bool summarise = false) {
    auto* v = ::new (raw) JsonValue(JsonObject());
    if (n == 0) return nullptr;
    BlockHeader* b = block(n * sizeof(JsonMember), n, document_order, summarise);
    v->as_object().b_ = b;
    return reinterpret_cast<JsonMember*>(b + 1);
  }

  // A string left where it lies in a TextBlock's chunk c, which the string's value
  // then holds a reference to; the 8 bytes before p are overwritten with the chunk's
  // address, as for every text in a chunk.
  void string_in_place(void* raw, char* p, std::size_t n, Chunk* c) {
    left_.reserve(left_.size() + 1);
    auto* v = ::new (raw) JsonValue();
    v->kind_ = JsonValue::Kind::String;
    std::memcpy(p - sizeof c, &c, sizeof c);
    c->refs.fetch_add(1, std::memory_order_relaxed);
    left_.push_back({c, 1});
    const auto len = static_cast<std::uint32_t>(n);
    std::memcpy(v->data_.bytes, &p, sizeof p);
    std::memcpy(v->data_.bytes + 8, &len, sizeof len);
    v->tag_ = CompactText<14>::kInPlace;
  }

  // A string that takes over the text of a long text chunk c (new_long_text), with the
  // reference c holds; with a source, also one reference to the source's block.
  void adopt_text(void* raw, Chunk* c, std::size_t n, const EscapedSource* source) {
    left_.reserve(left_.size() + 2);
    auto* v = ::new (raw) JsonValue();
    v->kind_ = JsonValue::Kind::String;
    char* p = long_text(c);
    left_.push_back({c, 1});
    v->tag_ = CompactText<14>::kShared;
    if (source) {
      std::memcpy(p - kLongTextHead, source, sizeof *source);
      source->block->refs.fetch_add(1, std::memory_order_relaxed);
      left_.push_back({source->block, 1});
      v->tag_ = CompactText<14>::kEscapedInPlace;
    }
    const auto len = static_cast<std::uint32_t>(n);
    std::memcpy(v->data_.bytes, &p, sizeof p);
    std::memcpy(v->data_.bytes + 8, &len, sizeof len);
  }

  // Starts counting the references of a new value's tree.
  void begin_value() {
    mark_chunk_ = chunk_;
    mark_pending_ = pending_;
    left_.clear();
  }

 private:
  BlockHeader* block(std::size_t element_bytes, std::size_t n, bool document, bool summarise);
  template <std::size_t N>
  void put_text(CompactText<N>& t, std::string_view s, std::uint8_t& tag) {
    Chunk* c;
    char* p = static_cast<char*>(allocate(sizeof(Chunk*) + s.size(), c));
    std::memcpy(p, &c, sizeof c);
    p += sizeof(Chunk*);
    std::memcpy(p, s.data(), s.size());
    const auto len = static_cast<std::uint32_t>(s.size());
    std::memcpy(t.bytes, &p, sizeof p);
    std::memcpy(t.bytes + 8, &len, sizeof len);
    tag = CompactText<N>::kShared;
  }
  // 8-aligned room, counted as one reference to the chunk it is in.
  void* allocate(std::size_t bytes, Chunk*& chunk) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - next_) < bytes) return allocate_slow(bytes, chunk);
    void* p = next_;
    next_ += bytes;
    ++pending_;
    chunk = chunk_;
    return p;
  }
  void* allocate_slow(std::size_t bytes, Chunk*& chunk);
  void retire() noexcept;
  // The references the current value holds in the current chunk.
  std::size_t pending_since_mark() const { return pending_ - (chunk_ == mark_chunk_ ? mark_pending_ : 0); }

  Chunk* chunk_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t pending_ = 0;
  std::size_t next_size_;
  // Where the current value began, and the chunks it has left behind or had made
  // for its large blocks, with its references in each.
  Chunk* mark_chunk_ = nullptr;
  std::size_t mark_pending_ = 0;
  std::vector<ChunkRefs> left_;
};

}  // namespace detail

// Chunks of 64 KiB and more are kept for reuse when freed, for any thread (a large
// message's memory then serves the next without page faults): what is kept, and how
// often the store was used, so a program can tell when it has been idle.
struct KeptChunks {
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::uint64_t uses = 0;  // chunks put in or taken out so far
};
KeptChunks kept_chunks();
// Frees every kept chunk (for a program that has been idle a while).
void release_kept_chunks();

// Text to be read whose long strings the value read from it may leave where they are
// rather than copy (TextReader, parse): the bytes lie in a chunk with room for its
// address before them, and each string left in it holds a reference to it. The
// block's own reference goes with it; the memory goes with the last such string.
class TextBlock {
 public:
  TextBlock() = default;
  explicit TextBlock(std::size_t size);  // the bytes are not initialised
  TextBlock(TextBlock&& o) noexcept
      : chunk_(std::exchange(o.chunk_, nullptr)), text_(std::exchange(o.text_, nullptr)),
        size_(std::exchange(o.size_, 0)) {}
  TextBlock& operator=(TextBlock&& o) noexcept;
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;
  ~TextBlock();

  char* data() { return text_; }
  const char* data() const { return text_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {text_, size_}; }
  detail::Chunk* chunk() const { return chunk_; }

 private:
  detail::Chunk* chunk_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
};

// ---- members that need the complete types

inline JsonValue* JsonArray::data() {
  touch();
  return b_ ? reinterpret_cast<JsonValue*>(b_ + 1) : nullptr;
}
inline const JsonValue* JsonArray::data() const {
  return b_ ? reinterpret_cast<const JsonValue*>(b_ + 1) : nullptr;
}
inline JsonValue* JsonArray::begin() { return data(); }
inline JsonValue* JsonArray::end() { return data() + size(); }
inline const JsonValue* JsonArray::begin() const { return data(); }
inline const JsonValue* JsonArray::end() const { return data() + size(); }
inline JsonValue& JsonArray::operator[](std::size_t i) { return data()[i]; }
inline const JsonValue& JsonArray::operator[](std::size_t i) const { return data()[i]; }
inline JsonValue& JsonArray::front() { return data()[0]; }
inline JsonValue& JsonArray::back() { return data()[size() - 1]; }
inline const JsonValue& JsonArray::front() const { return data()[0]; }
inline const JsonValue& JsonArray::back() const { return data()[size() - 1]; }
inline void JsonArray::push_back(JsonValue v) {
  if (!b_ || b_->size == b_->capacity()) grow(size() + 1);
  new (data() + b_->size) JsonValue(std::move(v));
  ++b_->size;
}
template <class... A>
JsonValue& JsonArray::emplace_back(A&&... args) {
  if (!b_ || b_->size == b_->capacity()) grow(size() + 1);
  JsonValue* slot = new (data() + b_->size) JsonValue(std::forward<A>(args)...);
  ++b_->size;
  return *slot;
}

inline JsonMember* JsonObject::items() const { return b_ ? reinterpret_cast<JsonMember*>(b_ + 1) : nullptr; }
inline std::span<JsonMember> JsonObject::members() { return {touched_items(), size()}; }
inline std::span<const JsonMember> JsonObject::members() const { return {items(), size()}; }
inline JsonMember* JsonObject::begin() { return touched_items(); }
inline JsonMember* JsonObject::end() { return touched_items() + size(); }
inline const JsonMember* JsonObject::begin() const { return items(); }
inline const JsonMember* JsonObject::end() const { return items() + size(); }
inline void JsonObject::append_unchecked(JsonMember&& m) {
  if (!b_ || b_->size == b_->capacity()) grow(size() + 1);
  new (touched_items() + b_->size) JsonMember(std::move(m));
  ++b_->size;
}

}  // namespace tarmel::json
