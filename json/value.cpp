#include "json/value.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

namespace tarmel::json {

namespace detail {

namespace {

constexpr std::size_t kHold = std::size_t{1} << (sizeof(std::size_t) * 8 - 2);
constexpr std::size_t kFirstChunkMin = 512, kFirstChunkMax = 64 << 10, kChunkMax = 1 << 20;
// Larger blocks get a chunk of their own, so little is left unused at chunk ends.
constexpr std::size_t kOwnChunk = 64 << 10;
// Chunks from this size up are kept for reuse when freed.
constexpr std::size_t kCachedMin = 64 << 10;

// Chunks from 64 KiB up (the growing chunks of documents, a frame's text, a long
// string or array) are kept when freed, for any thread: handing them back to malloc
// lets it return the memory to the system, and the next large message then pays a
// page fault for every page it touches; one thread often frees a message another
// read. A chunk is reused for a request of at least half its size; the newest are
// kept, at most 128 MiB: two of the largest message the host takes (64 MiB), that
// is a frame and the strings read out of it. One lock per chunk is nothing beside
// the work of filling it.
class ChunkCache {
 public:
  bool put(Chunk* c) {
    if (c->size > kKeptBytes) return false;
    Chunk* dropped[kKept];
    std::size_t n_dropped = 0;
    {
      const std::lock_guard lock(mu_);
      ++uses_;
      // Oldest first out.
      while (n_ > 0 && (n_ == kKept || bytes_ + c->size > kKeptBytes)) {
        dropped[n_dropped++] = free_[0];
        bytes_ -= free_[0]->size;
        std::move(free_ + 1, free_ + n_, free_);
        --n_;
      }
      free_[n_++] = c;
      bytes_ += c->size;
    }
    for (std::size_t i = 0; i < n_dropped; ++i) ::operator delete(dropped[i]);
    return true;
  }
  Chunk* take(std::size_t size) {
    const std::lock_guard lock(mu_);
    std::size_t best = n_;
    for (std::size_t i = 0; i < n_; ++i)
      if (free_[i]->size >= size && free_[i]->size / 2 <= size && (best == n_ || free_[i]->size < free_[best]->size))
        best = i;
    if (best == n_) return nullptr;
    Chunk* c = free_[best];
    bytes_ -= c->size;
    std::move(free_ + best + 1, free_ + n_, free_ + best);
    --n_;
    ++uses_;
    return c;
  }
  KeptChunks kept() {
    const std::lock_guard lock(mu_);
    return {n_, bytes_, uses_};
  }
  void release_all() {
    Chunk* dropped[kKept];
    std::size_t n_dropped = 0;
    {
      const std::lock_guard lock(mu_);
      n_dropped = n_;
      std::copy(free_, free_ + n_, dropped);
      n_ = 0;
      bytes_ = 0;
    }
    for (std::size_t i = 0; i < n_dropped; ++i) ::operator delete(dropped[i]);
  }

 private:
  static constexpr std::size_t kKept = 32;
  static constexpr std::size_t kKeptBytes = std::size_t{128} << 20;
  std::mutex mu_;
  Chunk* free_[kKept];
  std::size_t n_ = 0;
  std::size_t bytes_ = 0;
  std::uint64_t uses_ = 0;
};

ChunkCache& kept() {
  // Never destroyed: values may still be freed while the program exits.
  static auto* cache = new ChunkCache;
  return *cache;
}

// A chunk with room for `size` bytes after its header; its size may be larger when
// it was kept from an earlier use.
Chunk* new_chunk(std::size_t size, std::size_t refs) {
  Chunk* c = size >= kCachedMin ? kept().take(size) : nullptr;
  if (!c) {
    c = ::new (::operator new(sizeof(Chunk) + size)) Chunk;
    c->size = size;
  }
  c->refs.store(refs, std::memory_order_relaxed);
  return c;
}

}  // namespace

void release_chunk(Chunk* c, std::size_t n) noexcept {
  if (c->refs.fetch_sub(n, std::memory_order_acq_rel) != n) return;
  if (c->size >= kCachedMin && kept().put(c)) return;
  ::operator delete(c);
}

Chunk* new_long_text(std::size_t capacity) {
  Chunk* c = new_chunk(kLongTextHead + capacity, 1);
  std::memcpy(long_text(c) - sizeof c, &c, sizeof c);
  return c;
}

// Takes a tree apart, dropping chunk references a run at a time: the blocks of a
// parsed document lie in few chunks, in the order they are visited.
struct Teardown {
  struct Releaser {
    Chunk* chunk = nullptr;
    const char* first = nullptr;  // the bytes of chunk
    const char* last = nullptr;
    std::size_t count = 0;
    void drop(Chunk* c) {
      if (c != chunk) {
        flush();
        chunk = c;
        first = reinterpret_cast<const char*>(c + 1);
        last = first + c->size;
      }
      ++count;
    }
    // A text in the current chunk is known without reading the address before it.
    void drop_text(const char* p) {
      if (p >= first && p < last)
        ++count;
      else
        drop(chunk_of_text(p));
    }
    void flush() {
      if (chunk) release_chunk(chunk, count);
      chunk = nullptr;
      count = 0;
    }
    ~Releaser() { flush(); }
  };

  template <std::size_t N>
  static void text(CompactText<N>& t, std::uint8_t tag, Releaser& r) {
    if (tag == CompactText<N>::kHeap)
      ::operator delete(t.pointer());
    else if (tag == CompactText<N>::kShared || tag == CompactText<N>::kInPlace)
      r.drop_text(t.pointer());
    else if (tag == CompactText<N>::kEscapedInPlace) {
      release_chunk(escaped_source_of(t.pointer()).block, 1);
      r.drop_text(t.pointer());
    }
  }
  static void block(BlockHeader* b, Releaser& r) {
    if (b->chunk)
      r.drop(b->chunk);
    else
      ::operator delete(b);
  }
  static void value(JsonValue& v, Releaser& r) {
    switch (v.kind_) {
      case JsonValue::Kind::String: text(v.data_, v.tag_, r); break;
      case JsonValue::Kind::Array: array(v.as_array().b_, r); break;
      case JsonValue::Kind::Object: object(v.as_object().b_, r); break;
      default: break;
    }
  }
  static void values(JsonValue* v, std::size_t n, Releaser& r) {
    for (std::size_t i = 0; i < n; ++i) value(v[i], r);
  }
  static void members(JsonMember* m, std::size_t n, Releaser& r) {
    for (std::size_t i = 0; i < n; ++i) {
      text(m[i].key.text_, m[i].key.tag_, r);
      value(m[i].value, r);
    }
  }
  // Drops the references listed before a summarised block; those in the block's own
  // chunk last, as the list is in there.
  static void summarised(BlockHeader* b) {
    const auto* count = reinterpret_cast<const std::size_t*>(b) - 1;
    const auto* refs = reinterpret_cast<const ChunkRefs*>(count) - *count;
    std::size_t own = 0;
    for (std::size_t i = 0; i < *count; ++i) {
      if (refs[i].chunk == b->chunk)
        own += refs[i].refs;
      else
        release_chunk(refs[i].chunk, refs[i].refs);
    }
    release_chunk(b->chunk, own);
  }
  static void array(BlockHeader* b, Releaser& r) {
    if (!b) return;
    if (b->summary()) return summarised(b);
    values(reinterpret_cast<JsonValue*>(b + 1), b->size, r);
    block(b, r);
  }
  static void object(BlockHeader* b, Releaser& r) {
    if (!b) return;
    if (b->summary()) return summarised(b);
    members(reinterpret_cast<JsonMember*>(b + 1), b->size, r);
    block(b, r);
  }
  // Frees a block whose elements have moved elsewhere.
  static void emptied(BlockHeader* b) {
    if (b->chunk)
      release_chunk(b->chunk, 1);
    else
      ::operator delete(b);
  }
};

NodeArena::NodeArena(std::size_t size_hint)
    : next_size_(std::clamp(size_hint * 2, kFirstChunkMin, kFirstChunkMax)) {}

void* NodeArena::allocate_slow(std::size_t bytes, Chunk*& chunk) {
  left_.reserve(left_.size() + 1);
  if (bytes > kOwnChunk) {
    chunk = new_chunk(bytes, 1);
    left_.push_back({chunk, 1});
    return chunk + 1;
  }
  if (chunk_ && pending_since_mark() > 0) left_.push_back({chunk_, pending_since_mark()});
  // Whatever chunk comes next, even at the same address, is new to the current value.
  mark_chunk_ = nullptr;
  retire();
  const std::size_t size = std::max(next_size_, bytes);
  next_size_ = std::min(next_size_ * 2, kChunkMax);
  chunk_ = new_chunk(size, kHold);
  next_ = reinterpret_cast<char*>(chunk_ + 1);
  end_ = next_ + size;
  return allocate(bytes, chunk);
}

BlockHeader* NodeArena::block(std::size_t element_bytes, std::size_t n, bool document, bool summarise) {
  if (n > BlockHeader::kMaxCapacity) throw std::bad_alloc();
  const auto size = static_cast<std::uint32_t>(n);
  Chunk* c;
  if (!summarise) {
    auto* b = static_cast<BlockHeader*>(allocate(sizeof(BlockHeader) + element_bytes, c));
    *b = BlockHeader{size, size | (document ? BlockHeader::kDocument : 0u), c};
    return b;
  }
  // Room for the chunks left behind so far, one more this allocation may leave behind
  // or make, and the current one.
  const std::size_t room = left_.size() + 2;
  const std::size_t head = room * sizeof(ChunkRefs) + sizeof(std::size_t);
  char* p = static_cast<char*>(allocate(head + sizeof(BlockHeader) + element_bytes, c));
  auto* b = reinterpret_cast<BlockHeader*>(p + head);
  *b = BlockHeader{size, size | (document ? BlockHeader::kDocument : 0u) | BlockHeader::kSummary, c};
  const std::size_t current = chunk_ ? pending_since_mark() : 0;
  auto* count = reinterpret_cast<std::size_t*>(b) - 1;
  *count = left_.size() + (current > 0 ? 1 : 0);
  ChunkRefs* refs = reinterpret_cast<ChunkRefs*>(count) - *count;
  for (const ChunkRefs& l : left_) *refs++ = l;
  if (current > 0) *refs = ChunkRefs{chunk_, current};
  return b;
}

void NodeArena::retire() noexcept {
  if (!chunk_) return;
  chunk_->refs.fetch_add(pending_, std::memory_order_relaxed);
  release_chunk(chunk_, kHold);
  chunk_ = nullptr;
  next_ = end_ = nullptr;
  pending_ = 0;
}

}  // namespace detail

KeptChunks kept_chunks() { return detail::kept().kept(); }
void release_kept_chunks() { detail::kept().release_all(); }

namespace {

std::size_t grown_capacity(std::size_t current, std::size_t needed) {
  if (needed > detail::BlockHeader::kMaxCapacity) throw std::bad_alloc();
  std::size_t cap = current < 4 ? 4 : current * 2;
  if (cap < needed) cap = needed;
  return std::min(cap, detail::BlockHeader::kMaxCapacity);
}

}  // namespace

// ---------------------------------------------------------------- TextBlock

TextBlock::TextBlock(std::size_t size) : size_(size) {
  if (size == 0) return;
  // The chunk's address goes in the 8 bytes before a string left in place; the room
  // before the text lets such a string start anywhere in it.
  chunk_ = detail::new_chunk(sizeof(detail::Chunk*) + size, 1);
  text_ = reinterpret_cast<char*>(chunk_ + 1) + sizeof(detail::Chunk*);
}

TextBlock& TextBlock::operator=(TextBlock&& o) noexcept {
  if (this != &o) {
    this->~TextBlock();
    chunk_ = std::exchange(o.chunk_, nullptr);
    text_ = std::exchange(o.text_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

TextBlock::~TextBlock() {
  if (chunk_) detail::release_chunk(chunk_, 1);
  chunk_ = nullptr;
}

// ---------------------------------------------------------------- JsonArray

JsonArray::JsonArray(std::initializer_list<JsonValue> items) {
  reserve(items.size());
  for (const auto& v : items) push_back(v);
}

JsonArray::JsonArray(const JsonArray& o) {
  reserve(o.size());
  for (const auto& v : o) push_back(v);
}

JsonArray& JsonArray::operator=(const JsonArray& o) {
  if (this != &o) *this = JsonArray(o);
  return *this;
}

JsonArray& JsonArray::operator=(JsonArray&& o) noexcept {
  if (this != &o) {
    this->~JsonArray();
    b_ = o.b_;
    o.b_ = nullptr;
  }
  return *this;
}

JsonArray::~JsonArray() {
  detail::Teardown::Releaser r;
  detail::Teardown::array(b_, r);
  b_ = nullptr;
}

void JsonArray::grow(std::size_t min_capacity) {
  const std::size_t cap = grown_capacity(b_ ? b_->capacity() : 0, min_capacity);
  if (cap > Block::kMaxCapacity) throw std::bad_alloc();
  auto* nb = static_cast<Block*>(::operator new(sizeof(Block) + cap * sizeof(JsonValue)));
  nb->size = b_ ? b_->size : 0;
  nb->set_flags(static_cast<std::uint32_t>(cap));
  nb->chunk = nullptr;
  if (b_) {
    // Values move by their bytes.
    std::memcpy(static_cast<void*>(nb + 1), data(), b_->size * sizeof(JsonValue));
    detail::Teardown::emptied(b_);
  }
  b_ = nb;
}

void JsonArray::reserve(std::size_t n) {
  if (n > (b_ ? b_->capacity() : 0)) grow(n);
}

void JsonArray::pop_back() {
  data()[b_->size - 1].~JsonValue();
  --b_->size;
}

void JsonArray::clear() {
  if (!b_) return;
  detail::Teardown::Releaser r;
  detail::Teardown::values(data(), b_->size, r);
  b_->size = 0;
}

bool operator==(const JsonArray& a, const JsonArray& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// ---------------------------------------------------------------- JsonObject

JsonObject::JsonObject(const JsonObject& o) {
  reserve(o.size());
  if (o.document_order()) {
    // An empty kept object with a block keeps its order in the copy too.
    if (!b_) grow(1);
    b_->set_flags(b_->flags() | Block::kDocument);
  }
  for (const auto& m : o) append_unchecked(JsonMember{m.key, m.value});
}

JsonObject& JsonObject::operator=(const JsonObject& o) {
  if (this != &o) *this = JsonObject(o);
  return *this;
}

JsonObject& JsonObject::operator=(JsonObject&& o) noexcept {
  if (this != &o) {
    this->~JsonObject();
    b_ = o.b_;
    o.b_ = nullptr;
  }
  return *this;
}

JsonObject::~JsonObject() {
  detail::Teardown::Releaser r;
  detail::Teardown::object(b_, r);
  b_ = nullptr;
}

void JsonObject::grow(std::size_t min_capacity) {
  const std::size_t cap = grown_capacity(b_ ? b_->capacity() : 0, min_capacity);
  if (cap > Block::kMaxCapacity) throw std::bad_alloc();
  auto* nb = static_cast<Block*>(::operator new(sizeof(Block) + cap * sizeof(JsonMember)));
  nb->size = b_ ? b_->size : 0;
  nb->set_flags(static_cast<std::uint32_t>(cap) | (b_ && b_->document() ? Block::kDocument : 0u));
  nb->chunk = nullptr;
  if (b_) {
    std::memcpy(static_cast<void*>(nb + 1), items(), b_->size * sizeof(JsonMember));
    detail::Teardown::emptied(b_);
  }
  b_ = nb;
}

void JsonObject::reserve(std::size_t n) {
  if (n > (b_ ? b_->capacity() : 0)) grow(n);
}

JsonObject JsonObject::from_range(JsonMember* first, JsonMember* last) {
  JsonObject o;
  const std::size_t n = static_cast<std::size_t>(last - first);
  o.reserve(n);
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = key_less(first[i - 1].key, first[i].key);
  if (sorted) {
    for (JsonMember* m = first; m != last; ++m) o.append_unchecked(std::move(*m));
    return o;
  }
  // Sort positions rather than members, stably, so of equal keys the last one stays last.
  std::vector<std::uint32_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(idx.begin(), idx.end(),
                   [first](std::uint32_t a, std::uint32_t b) { return key_less(first[a].key, first[b].key); });
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && first[idx[i + 1]].key == first[idx[i]].key) continue;
    o.append_unchecked(std::move(first[idx[i]]));
  }
  return o;
}

JsonObject JsonObject::from_members(std::vector<JsonMember>&& members) {
  return from_range(members.data(), members.data() + members.size());
}

JsonObject JsonObject::from_sorted_unique(std::vector<JsonMember>&& members) {
  JsonObject o;
  o.reserve(members.size());
  for (auto& m : members) o.append_unchecked(std::move(m));
  return o;
}

JsonObject JsonObject::in_document_order(std::vector<JsonMember>&& members) {
  JsonObject o = document_ordered(members.size());
  for (auto& m : members) o.append_unchecked(std::move(m));
  return o;
}

JsonObject JsonObject::document_ordered(std::size_t n) {
  JsonObject o;
  // An empty object has no block, and no order to keep.
  if (n == 0) return o;
  o.reserve(n);
  o.b_->set_flags(o.b_->flags() | Block::kDocument);
  return o;
}

void JsonObject::require_sorted(const char* what) const {
  if (!document_order()) return;
  std::fprintf(stderr, "fatal: %s on an object kept in document order; walk its members\n", what);
  std::abort();
}

std::size_t JsonObject::lower_bound(std::string_view key) const {
  const JsonMember* m = items();
  std::size_t lo = 0, hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (key_less(m[mid].key, key))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

const JsonValue* JsonObject::find(std::string_view key) const {
  require_sorted("find");
  const std::size_t i = lower_bound(key);
  if (i < size() && items()[i].key == key) return &items()[i].value;
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  touch();
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->find(key));
}

JsonValue& JsonObject::set(JsonKey key, JsonValue value) {
  require_sorted("set");
  touch();
  const std::size_t i = lower_bound(key);
  if (i < size() && items()[i].key == key) {
    items()[i].value = std::move(value);
    return items()[i].value;
  }
  if (!b_ || b_->size == b_->capacity()) grow(size() + 1);
  JsonMember* m = items();
  // Members move by their bytes: open a gap at i.
  std::memmove(static_cast<void*>(m + i + 1), m + i, (b_->size - i) * sizeof(JsonMember));
  new (m + i) JsonMember{std::move(key), std::move(value)};
  ++b_->size;
  return m[i].value;
}

JsonValue& JsonObject::operator[](std::string_view key) {
  require_sorted("operator[]");
  if (JsonValue* v = find(key)) return *v;
  return set(JsonKey(key), JsonValue());
}

bool JsonObject::erase(std::string_view key) {
  require_sorted("erase");
  touch();
  const std::size_t i = lower_bound(key);
  if (i >= size() || !(items()[i].key == key)) return false;
  JsonMember* m = items();
  m[i].~JsonMember();
  std::memmove(static_cast<void*>(m + i), m + i + 1, (b_->size - i - 1) * sizeof(JsonMember));
  --b_->size;
  return true;
}

bool operator==(const JsonObject& a, const JsonObject& b) {
  if (a.size() != b.size()) return false;
  const JsonMember* x = a.begin();
  const JsonMember* y = b.begin();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(x[i] == y[i])) return false;
  return true;
}

// ---------------------------------------------------------------- JsonValue

JsonValue::JsonValue(const JsonValue& o) : tag_(0), kind_(o.kind_) {
  switch (o.kind_) {
    case Kind::String: data_.init(o.as_string(), tag_); break;
    case Kind::Array: new (data_.bytes) JsonArray(o.as_array()); break;
    case Kind::Object: new (data_.bytes) JsonObject(o.as_object()); break;
    default: std::memcpy(data_.bytes, o.data_.bytes, 8); break;
  }
}

JsonValue& JsonValue::set(JsonKey key, JsonValue value) {
  if (kind_ != Kind::Object) *this = JsonValue(JsonObject());
  return as_object().set(std::move(key), std::move(value));
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Bool: return a.as_bool() == b.as_bool();
    // Bit equality for floats, so -0.0 and 0.0 differ as their texts do.
    case JsonValue::Kind::U64:
    case JsonValue::Kind::I64:
    case JsonValue::Kind::F64: return a.as_u64() == b.as_u64();
    case JsonValue::Kind::String: return a.as_string() == b.as_string();
    case JsonValue::Kind::Array: return a.as_array() == b.as_array();
    case JsonValue::Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

}  // namespace tarmel::json
