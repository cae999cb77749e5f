#include "json/value.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "json/source.hpp"
#include "json/writer.hpp"

namespace tarmel::json {
namespace {

JsonValue kept(std::string_view text) {
  TextReader reader(text);
  JsonValue v;
  EXPECT_TRUE(reader.parse_value(v, ObjectOrder::Document)) << text;
  return v;
}

TEST(JsonValue, EqualityIsExact) {
  // Floats compare by their bits, so -0.0 and 0.0 differ as their texts do.
  EXPECT_FALSE(JsonValue(-0.0) == JsonValue(0.0));
  EXPECT_TRUE(JsonValue(-0.0) == JsonValue(-0.0));
  // Kinds count: the integer 1 is not the float 1.0, nor the string "1".
  EXPECT_FALSE(JsonValue(1u) == JsonValue(1.0));
  EXPECT_FALSE(JsonValue(1u) == JsonValue("1"));
  EXPECT_FALSE(JsonValue(-1) == JsonValue(18446744073709551615u));
}

TEST(JsonObject, SetInsertsInOrderAndReplacesAnExistingKey) {
  JsonObject o;
  o.set("b", JsonValue(1u));
  o.set("a", JsonValue(2u));
  o.set("b", JsonValue(3u));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.members()[0].key, "a");
  EXPECT_EQ(o.find("b")->as_u64(), 3u);
  EXPECT_EQ(to_compact(JsonValue(o)), R"({"a":2,"b":3})");
  o["c"] = JsonValue(true);
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(to_compact(JsonValue(o)), R"({"b":3,"c":true})");
}

// Kept content is an object of its own kind: document order, repeats kept, and no
// sorted lookups.
TEST(KeptObject, KeepsDocumentOrderAndRepeatsThroughCopies) {
  const JsonValue v = kept(R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  ASSERT_TRUE(v.as_object().document_order());
  const JsonValue copy = v;
  EXPECT_TRUE(copy.as_object().document_order());
  EXPECT_TRUE(copy.as_object().members()[1].value.as_object().document_order());
  EXPECT_EQ(to_compact(copy), R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  // Made into a plain value it is sorted, the last of equal keys kept.
  JsonValue plain = sorted_value(JsonValue(v));
  EXPECT_FALSE(plain.as_object().document_order());
  EXPECT_EQ(plain.find("b")->as_u64(), 3u);
  EXPECT_EQ(to_compact(plain), R"({"a":{"x":2,"y":1},"b":3})");
  // An empty one made to be filled copies as an empty kept object.
  const JsonObject empty = JsonObject::document_ordered(2);
  const JsonObject empty_copy = empty;
  EXPECT_TRUE(empty_copy.document_order());
  EXPECT_TRUE(empty_copy.empty());
  // What a value parse gives is sorted.
  EXPECT_FALSE(parse(R"({"b":1,"a":2})")->as_object().document_order());
}

TEST(KeptObjectDeathTest, RefusesSortedLookups) {
  JsonValue v = kept(R"({"b":1,"a":2})");
  EXPECT_DEATH((void)v.find("a"), "find on an object kept in document order");
  EXPECT_DEATH((void)v.as_object().find("a"), "find on an object kept in document order");
  EXPECT_DEATH(v.as_object().set("c", JsonValue()), "set on an object kept in document order");
  EXPECT_DEATH((void)v.as_object()["a"], "operator\\[\\] on an object kept in document order");
  EXPECT_DEATH((void)v.as_object().erase("a"), "erase on an object kept in document order");
  std::vector<JsonMember> members;
  members.push_back(JsonMember{"z", JsonValue(1u)});
  members.push_back(JsonMember{"a", JsonValue(2u)});
  JsonObject built = JsonObject::in_document_order(std::move(members));
  EXPECT_DEATH((void)built.find("a"), "document order");
}

// A document with long texts and keys (kept outside the values), nested containers
// and one array large enough to get memory of its own.
std::string sample_document() {
  std::string big = "[";
  for (int i = 0; i < 6000; ++i) big += (i ? "," : "") + std::to_string(i);
  big += "]";
  return R"({"zeta":"a text well beyond the inline room","list":[1,"two and a long tail of text",{"k":"v"}],)"
         R"("a key longer than sixteen bytes":{"inner":[true,null,-1.5]},"big":)" +
         big + "}";
}

// Parts of a parsed document are values of their own: they outlive the document,
// grow, shrink and copy as any value does, each copy independent.
TEST(ParsedValue, PartsOutliveTheDocumentAndChangeFreely) {
  JsonValue list, text, inner, big;
  JsonKey key;
  {
    auto doc = parse(sample_document());
    ASSERT_TRUE(doc.ok());
    JsonObject& o = doc->as_object();
    list = std::move(*o.find("list"));
    text = std::move(*o.find("zeta"));
    big = std::move(*o.find("big"));
    for (JsonMember& m : o.members())
      if (m.key.size() > 16) {
        key = std::move(m.key);
        inner = std::move(m.value);
      }
  }
  EXPECT_EQ(text.as_string(), "a text well beyond the inline room");
  EXPECT_EQ(key, "a key longer than sixteen bytes");
  ASSERT_EQ(big.as_array().size(), 6000u);
  EXPECT_EQ(big.as_array()[5999].as_u64(), 5999u);

  JsonValue copy = list;
  list.as_array().push_back(JsonValue("pushed onto a parsed array, which now grows"));
  list.as_array()[2].set("added", JsonValue("to a parsed object, which grows too"));
  EXPECT_EQ(to_compact(list),
            R"([1,"two and a long tail of text",{"added":"to a parsed object, which grows too","k":"v"},)"
            R"("pushed onto a parsed array, which now grows"])");
  EXPECT_EQ(to_compact(copy), R"([1,"two and a long tail of text",{"k":"v"}])");

  ASSERT_TRUE(inner.as_object().erase("inner"));
  EXPECT_TRUE(inner.as_object().empty());
  big.as_array().pop_back();
  big.as_array().clear();
  EXPECT_TRUE(big.as_array().empty());
  text = JsonValue(1);
}

// A parsed document is freed as a whole until a part of it is handed out for change;
// a part taken by any way of change must outlive the document. Another parse after
// the free takes the freed memory back, so a part freed too early reads wrong (and
// the sanitizer build sees it).
TEST(ParsedValue, PartsTakenByAnyWayOfChangeOutliveTheDocument) {
  const std::string long_text = "a text well beyond the inline room of a value";
  const std::string array_text = "[\"" + long_text + "\",[\"" + long_text + "\"]," + sample_document() + "]";
  const std::string object_text = R"({"a":")" + long_text + R"(","b":[")" + long_text + R"("],"c":)" +
                                  sample_document() + "}";
  using Take = JsonValue (*)(JsonValue&);
  struct Case {
    const char* name;
    bool object;
    Take take;  // moves out a part holding long_text
  };
  const Case cases[] = {
      {"operator[]", false, [](JsonValue& d) { return std::move(d.as_array()[0]); }},
      {"begin", false, [](JsonValue& d) { return std::move(*d.as_array().begin()); }},
      {"data", false, [](JsonValue& d) { return std::move(d.as_array().data()[1]); }},
      {"front", false, [](JsonValue& d) { return std::move(d.as_array().front()); }},
      {"back", false, [](JsonValue& d) { return std::move(d.as_array().back().as_object()["zeta"]); }},
      {"range for", false,
       [](JsonValue& d) {
         JsonValue out;
         for (JsonValue& v : d.as_array())
           if (v.is_string()) out = std::move(v);
         return out;
       }},
      {"members", true, [](JsonValue& d) { return std::move(d.as_object().members()[0].value); }},
      {"object begin", true, [](JsonValue& d) { return std::move(d.as_object().begin()->value); }},
      {"find", true, [](JsonValue& d) { return std::move(*d.as_object().find("b")); }},
      {"object operator[]", true, [](JsonValue& d) { return std::move(d.as_object()["a"]); }},
      {"value set", true,
       [](JsonValue& d) {
         JsonValue out = std::move(*d.as_object().find("a"));
         d.set("d", JsonValue(1));
         return out;
       }},
      // The whole document moved into another container, then a part out of it.
      {"moved whole", false,
       [](JsonValue& d) {
         JsonArray outer;
         outer.push_back(std::move(d));
         return std::move(outer[0].as_array()[0]);
       }},
  };
  for (const Case& c : cases) {
    JsonValue part;
    {
      auto doc = parse(c.object ? object_text : array_text);
      ASSERT_TRUE(doc.ok());
      part = c.take(*doc);
    }
    auto again = parse(c.object ? object_text : array_text);
    ASSERT_TRUE(again.ok());
    const std::string written = to_compact(part);
    EXPECT_TRUE(written == "\"" + long_text + "\"" || written == "[\"" + long_text + "\"]" ||
                written == "\"a text well beyond the inline room\"")
        << c.name << ": " << written;
  }
}

// Values read one after another by one reader share its memory; each is freed whole,
// in any order, and the rest stay intact. One has a repeated key, whose dropped value
// held memory too; one is an array large enough for memory of its own.
TEST(ParsedValue, ValuesOfOneReaderAreFreedOnTheirOwn) {
  std::string large = "[";
  for (int i = 0; i < 10000; ++i) large += (i ? ",\"" : "\"") + std::to_string(i) + " and a long tail of text\"";
  large += "]";
  const std::string text = sample_document() + " [\"a second value with a long text\"] " +
                           R"({"k":"a repeated key with a long text","k":"the last of the repeated key"} )" + large +
                           " " + sample_document();
  constexpr int kValues = 5;
  for (int drop = 0; drop < kValues; ++drop) {
    TextReader reader(text);
    JsonValue values[kValues];
    for (JsonValue& v : values) ASSERT_TRUE(reader.parse_value(v));
    ASSERT_TRUE(reader.finish());
    values[drop] = JsonValue();
    auto again = parse(text.substr(0, text.size() / 2));
    for (int i = 0; i < kValues; ++i) {
      if (i == drop) continue;
      const std::string written = to_compact(values[i]);
      if (i == 1) {
        EXPECT_EQ(written, R"(["a second value with a long text"])");
      } else if (i == 2) {
        EXPECT_EQ(written, R"({"k":"the last of the repeated key"})");
      } else if (i == 3) {
        EXPECT_EQ(written, large);
      } else {
        EXPECT_EQ(values[i].find("big")->as_array()[5999].as_u64(), 5999u);
        EXPECT_EQ(values[i].find("zeta")->as_string(), "a text well beyond the inline room");
      }
    }
  }
}

// The parts of one document may be freed on different threads at once.
TEST(ParsedValue, PartsFreedOnManyThreads) {
  std::string text = "[";
  for (int i = 0; i < 4000; ++i) text += std::string(i ? "," : "") + R"({"name":"element number )" + std::to_string(i) + R"( of the list","n":[1,2]})";
  text += "]";
  for (int round = 0; round < 3; ++round) {
    auto doc = parse(text);
    ASSERT_TRUE(doc.ok());
    std::vector<std::vector<JsonValue>> parts(4);
    JsonArray& a = doc->as_array();
    for (std::size_t i = 0; i < a.size(); ++i) parts[i % 4].push_back(std::move(a[i]));
    doc = JsonValue();
    std::vector<std::thread> threads;
    for (auto& p : parts) threads.emplace_back([&p] { p.clear(); });
    for (auto& t : threads) t.join();
  }
}

// A read that fails part way frees what it had built (the sanitizer build checks).
TEST(TextBlockMemory, ALargeBlockIsKeptForTheNextOfAboutItsSize) {
  // Sizes no other test uses, so what this test frees is what the next block can get.
  constexpr std::size_t kFirst = 40u << 20;
  struct Case {
    std::size_t next;
    bool same_memory;
  };
  for (const Case c : {Case{kFirst, true}, Case{kFirst - 1000, true}, Case{kFirst / 2 + 1, true},
                       Case{kFirst / 2 - 4096, false}, Case{kFirst + 1, false}}) {
    SCOPED_TRACE(c.next);
    const char* first;
    {
      TextBlock block(kFirst);
      std::memset(block.data(), 'a', block.size());
      first = block.data();
    }
    TextBlock next(c.next);
    EXPECT_EQ(next.data() == first, c.same_memory);
    EXPECT_EQ(next.size(), c.next);
    std::memset(next.data(), 'b', next.size());
  }
}

TEST(TextBlockMemory, DocumentsReadIntoKeptMemoryAreWhole) {
  // A long array's block and the long strings get chunks of their own, which the next
  // document of the same shape reuses.
  std::string text = "[";
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + ",";
  text += "\"" + std::string(3u << 20, 's') + "\"]";
  for (int round = 0; round < 3; ++round) {
    auto v = parse(text);
    ASSERT_TRUE(v.ok());
    const JsonArray& a = v->as_array();
    ASSERT_EQ(a.size(), 200001u);
    EXPECT_EQ(a[199999].as_u64(), 199999u);
    EXPECT_EQ(a[200000].as_string().size(), 3u << 20);
    EXPECT_EQ(to_compact(*v), text);
  }
}

TEST(ParsedValue, FailedReadsFreeWhatTheyBuilt) {
  const std::string long_text = "\"" + std::string(40, 's') + "\"";
  const std::string long_key = "\"" + std::string(30, 'k') + "\"";
  const std::string cases[] = {
      "[" + long_text + ",[" + long_text + ",{" + long_key + ":" + long_text + ",x",
      "{" + long_key + ":[" + long_text + "]," + long_key + ":{" + long_key + " 1}}",
      "{" + long_key + ":" + long_text + "," + long_key + ":[1,2,\"\\q\"]}",
      "[" + long_text + "," + long_text + "] trailing",
  };
  for (const std::string& c : cases) EXPECT_FALSE(parse(c).ok()) << c;
}

}  // namespace
}  // namespace tarmel::json
