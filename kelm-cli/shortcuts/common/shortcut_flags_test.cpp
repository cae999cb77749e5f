// A shortcut's flag typo stops the program at once.

#include <gtest/gtest.h>

#include "kelm-cli/shortcuts/common/shortcut.hpp"

namespace kelm::shortcuts::common {
namespace {

// Each EXPECT_DEATH runs its call in a child process and matches its error output against a
// regular expression, which is why the + of "+list" is escaped below.
TEST(ShortcutFlagsDeathTest, AnUndeclaredNameOrAnUnknownTypeStops) {
  RuntimeContext rc;
  rc.Flags["limit"] = std::int64_t{3};
  rc.Flags["text"] = std::string("hi");
  rc.Flags["yes"] = true;
  EXPECT_EQ(FlagInt(rc, "limit"), 3);
  EXPECT_EQ(FlagStr(rc, "text"), "hi");
  EXPECT_TRUE(FlagBool(rc, "yes"));
  EXPECT_EQ(FlagStr(rc, "limit"), "");  // declared with another type: the empty value

  EXPECT_DEATH((void)FlagStr(rc, "txet"), "fatal: shortcut flag --txet is not declared");
  EXPECT_DEATH((void)FlagBool(rc, "no"), "fatal: shortcut flag --no is not declared");
  EXPECT_DEATH((void)FlagInt(rc, "limt"), "fatal: shortcut flag --limt is not declared");

  cmdutil::Factory factory;
  Shortcut s;
  s.Service = "group";
  s.Command = "+list";
  // "limit" is accepted first, so the failure names --page; "integer" is not one of the exact
  // spellings string, bool and int.
  s.Flags = {{"limit", "int", "", "How many"}, {"page", "integer", "", "Which page"}};
  EXPECT_DEATH((void)NewShortcutCmd(factory, s),
               "fatal: shortcut group \\+list declares --page of unknown type \"integer\"");
}

}  // namespace
}  // namespace kelm::shortcuts::common
