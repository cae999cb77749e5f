/*
 * Checks the tool catalogue from three sides: its serialized list against a golden file byte for
 * byte, the shape of every descriptor and every nested property schema, and that dispatch accepts
 * exactly the catalogue's names. tools_list wraps the descriptors the way the golden file holds
 * them. check_property walks each property recursively and counts closed objects through a counter
 * that the shape test passes down and checks once all tools are walked.
 */
#include "mcp-server/front/catalog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "json/writer.hpp"
#include "mcp-server/tools/dispatch.hpp"

namespace tarmel::mcp {
namespace {

using json::JsonValue;

// Builds {"tools": [...]} from a fresh descriptor array, so each call yields an independent value.
JsonValue tools_list() {
  json::JsonObject o;
  o.set("tools", JsonValue(all_tool_descriptors()));
  return JsonValue(std::move(o));
}

TEST(McpCatalogue, MatchesTheGoldenFileByteForByte) {
  // Reading in binary mode keeps line-ending translation from altering the bytes being compared.
  std::ifstream f(std::string(TARMEL_MCP_TESTDATA) + "/tools_list.json", std::ios::binary);
  ASSERT_TRUE(f) << "golden file missing";
  const std::string golden((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // One newline is appended to the pretty output, so the golden file must end with exactly one.
  EXPECT_EQ(json::to_pretty(tools_list()) + "\n", golden);
  // Built afresh, the same every time.
  EXPECT_EQ(json::to_compact(tools_list()), json::to_compact(tools_list()));
}

// Checks one property schema and everything nested in it.
void check_property(const std::string& where, const JsonValue& p, int& closed_objects) {
  // Any keyword outside this set fails the property, so a schema keyword added to the catalogue
  // must also be added here.
  static const std::set<std::string> allowed = {"type",      "description", "enum",     "default",
                                                "minimum",   "maximum",     "items",    "minItems",
                                                "maxItems",  "properties",  "required", "additionalProperties"};
  static const std::set<std::string> types = {"string", "integer", "boolean", "array", "object"};
  ASSERT_TRUE(p.is_object()) << where;
  const JsonValue* type = p.find("type");
  ASSERT_TRUE(type && type->is_string() && types.count(std::string(type->as_string()))) << where;
  for (const auto& m : p.as_object()) {
    EXPECT_TRUE(allowed.count(m.key.str())) << where << " has " << m.key.str();
    // Every numeric keyword value must be an unsigned integer, so a bound such as -1 or 0.5 fails.
    if (m.value.is_number()) {
      EXPECT_EQ(m.value.kind(), JsonValue::Kind::U64) << where << "." << m.key.str();
    }
  }
  if (const JsonValue* d = p.find("default")) {
    const std::string_view t = type->as_string();
    // The default's kind must match the declared type; an array or object property with a default
    // always fails.
    EXPECT_TRUE((t == "string" && d->is_string()) || (t == "integer" && d->kind() == JsonValue::Kind::U64) ||
                (t == "boolean" && d->is_bool()))
        << where;
  }
  // A closed object must say exactly false; the counter is shared through the recursion into
  // nested properties and items.
  if (const JsonValue* a = p.find("additionalProperties")) {
    EXPECT_EQ(*a, JsonValue(false)) << where;
    ++closed_objects;
  }
  if (const JsonValue* props = p.find("properties"))
    for (const auto& m : props->as_object()) check_property(where + "." + m.key.str(), m.value, closed_objects);
  if (const JsonValue* items = p.find("items")) check_property(where + "[]", *items, closed_objects);
}

TEST(McpCatalogue, ShapeOfEveryDescriptor) {
  const json::JsonArray tools = all_tool_descriptors();
  // Order is checked too: tools[i] must carry kToolNames[i].
  ASSERT_EQ(tools.size(), 18u);
  int closed_objects = 0;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const JsonValue& t = tools[i];
    ASSERT_EQ(t.as_object().size(), 3u);
    const std::string name(t.find("name")->as_string());
    EXPECT_EQ(name, kToolNames[i]);
    ASSERT_TRUE(t.find("description")->is_string());
    const JsonValue& schema = *t.find("inputSchema");
    EXPECT_EQ(*schema.find("type"), JsonValue("object")) << name;
    // The top-level argument object stays open; only nested objects may be closed.
    EXPECT_EQ(schema.find("additionalProperties"), nullptr) << name;
    for (const auto& m : schema.as_object()) EXPECT_TRUE(m.key == "type" || m.key == "properties" || m.key == "required");
    const JsonValue& props = *schema.find("properties");
    for (const char* common : {"browser", "windowMode", "surface", "targetId", "idempotencyKey"})
      EXPECT_NE(props.find(common), nullptr) << name << " lacks " << common;
    EXPECT_EQ(*props.find("browser")->find("description"), JsonValue("Browser route; omit for automatic Chrome-first routing."));
    // Bind and unbind describe targetId in their own words; every other tool must use the shared
    // wording.
    const bool own_target = name == "web_bind_tab" || name == "web_unbind_tab";
    EXPECT_EQ(*props.find("targetId")->find("description") == JsonValue("Tab target id returned by web_list_tabs."),
              !own_target)
        << name;
    if (const JsonValue* required = schema.find("required"))
      for (const JsonValue& r : required->as_array()) {
        EXPECT_NE(props.find(r.as_string()), nullptr) << name;
        EXPECT_NE(r.as_string(), "browser");
      }
    // These three tools take nothing beyond the five common options, so they have exactly five
    // properties and no required list.
    const bool bare = name == "web_list_read_sessions" || name == "web_diagnose_browser_bridge" || name == "web_list_tabs";
    if (bare) {
      EXPECT_EQ(props.as_object().size(), 5u) << name;
      EXPECT_EQ(schema.find("required"), nullptr) << name;
    }
    for (const auto& m : props.as_object()) check_property(name + "." + m.key.str(), m.value, closed_objects);
  }
  // Only the action object and the advanced scroll options are closed.
  EXPECT_EQ(closed_objects, 2);
  // Index 4 is web_perform_browser_action; its older flat value and key are still read but must
  // not be advertised.
  const JsonValue& perform = *tools[4].find("inputSchema")->find("properties");
  EXPECT_EQ(perform.find("value"), nullptr);
  EXPECT_EQ(perform.find("key"), nullptr);
}

TEST(McpCatalogue, EveryToolNameIsDispatchedAndNoOther) {
  for (std::string_view name : kToolNames) {
    // An empty argument object may fail for other reasons, but never as an unknown tool.
    auto r = plan_tool_call(name, JsonValue::object());
    if (!r) {
      EXPECT_NE(r.error().code, "TOOL_NOT_FOUND") << name;
    }
  }
  // A different letter case, a trailing space, the empty name and a protocol method name are all
  // refused, so the lookup is exact.
  for (std::string_view name : {"Web_list_tabs", "web_list_tabs ", "", "tools/list"}) {
    auto r = call_tool(name, JsonValue::object(), true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "unknown Tarmel MCP tool: " + std::string(name));
    // -32602 is the JSON-RPC invalid-params code.
    EXPECT_EQ(r.error().rpc_code, -32602);
  }
}

}  // namespace
}  // namespace tarmel::mcp
