/*
 * Checks GeneralText's exact text for numbers, lists and maps. It also checks that large integer
 * ids pass unchanged into table and CSV output, and which fields New derives from its arguments.
 */
#include "kelm-cli/internal/client/client.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "kelm-cli/internal/output/output.hpp"

namespace kelm::client {
namespace {

namespace j = tarmel::json;

TEST(GeneralText, NumbersStayExact) {
  // The cases cover both integer kinds at their edges, whole floats printed as integers, both
  // sides of the exponent limits 1e6 and 1e-4, and key sorting inside nested maps.
  const std::pair<const char*, const char*> cases[] = {
      {"\"text\"", "text"},
      {"158148418242", "158148418242"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9007199254740993", "-9007199254740993"},
      {"1e6", "1000000"},
      {"12345.0", "12345"},
      {"0.5", "0.5"},
      {"1234567.5", "1.2345675e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"true", "true"},
      {"null", "<nil>"},
      {"[1,\"a\",[2.5]]", "[1 a [2.5]]"},
      {"{\"b\":{\"y\":1,\"x\":null},\"a\":[]}", "map[a:[] b:map[x:<nil> y:1]]"},
  };
  for (const auto& [json, text] : cases) {
    auto v = j::parse(json);
    ASSERT_TRUE(v.ok()) << json;
    EXPECT_EQ(GeneralText(*v), text) << json;
  }
}

TEST(GeneralText, IdsInTablesAndCsv) {
  // 9007199254740993 cannot be held exactly as a double, so it prints unchanged only if it stays
  // an integer kind after parsing.
  auto v = j::parse(R"([{"note_id":158148418242,"text":"记得明天更新周报"},{"note_id":9007199254740993,"text":"x"}])");
  ASSERT_TRUE(v.ok());
  std::vector<std::vector<std::string>> rows;
  for (const auto& e : v->as_array()) rows.push_back({GeneralText(*e.find("note_id")), GeneralText(*e.find("text"))});
  output::StringWriter w;
  output::PrintTable(w, {"note_id", "text"}, rows);
  // The expected table shows the header uppercased, with the underscore turned into a space.
  EXPECT_EQ(w.text(),
            "  NOTE ID             TEXT              \n"
            "-------------------+-------------------\n"
            "  158148418242        记得明天更新周报  \n"
            "  9007199254740993    x                 \n");
  w.clear();
  ASSERT_TRUE(output::PrintCSV(w, {"note_id", "text"}, rows).ok());
  EXPECT_EQ(w.text(), "note_id,text\n158148418242,记得明天更新周报\n9007199254740993,x\n");
}

TEST(Client, Settings) {
  // The doubled trailing slash checks that New strips every slash before appending "/mcp".
  const KelmClient c = New("https://kelm.tarmel.ai/topic//", "tok", "0.4.9");
  EXPECT_EQ(c.endpoint, "https://kelm.tarmel.ai/topic/mcp");
  EXPECT_EQ(c.appID, "kelm-cli/0.4.9");
  EXPECT_EQ(c.userAgent.rfind("kelm-cli/0.4.9 (", 0), 0u);
  EXPECT_EQ(c.token, "tok");
}

}  // namespace
}  // namespace kelm::client
