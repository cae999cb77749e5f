/*
 * Parses a small document and writes it compactly, checking that object keys come out sorted.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarmel::json {
namespace {

TEST(Smoke, ParsesAndWrites) {
  auto v = parse(R"({"b":1,"a":[true,null,1.5]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_compact(*v), R"({"a":[true,null,1.5],"b":1})");
}

}  // namespace
}  // namespace tarmel::json
