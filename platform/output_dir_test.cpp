/*
 * Tests make_output_dir for named, fresh-at-path and fresh-under directories, all inside a unique
 * root made per test. SetUp sets the umask to 022 and TearDown restores the old one, so the
 * expected modes are fixed: made_mode 0777 yields 0755, while 0700 is unchanged. mode_of reads a
 * path's permission bits for the checks.
 */
#include "platform/output_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/fs.hpp"

namespace tarmel::platform {
namespace {

namespace fs = std::filesystem;

class OutputDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = create_unique_dir(temp_dir(), "output-dir-test-");
    ASSERT_TRUE(d.ok()) << d.error().message;
    root_ = *d;
    // umask returns the previous mask, kept for TearDown.
    old_mask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_mask_);
    std::error_code ec;
    // The error_code overload reports failure through `ec` instead of throwing.
    fs::remove_all(root_, ec);
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // The 07777 mask keeps the setuid, setgid and sticky bits with the permissions; a path that
    // cannot be stat'ed gives 0.
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  fs::path root_;
  mode_t old_mask_ = 0;
};

// 0777 lets the umask show: 0777 with 022 masked gives 0755.
constexpr OutputDirRules kAtPath{FreshDir::AtPath, 0777};
constexpr OutputDirRules kUnder{FreshDir::UniqueUnder, 0700};

// A named directory: made as needed with the rules' mode, used as it is when it exists.
TEST_F(OutputDirs, ANamedDirectoryIsMadeWithTheCallersModeOrUsedAsItIs) {
  const struct {
    OutputDirRules rules;
    mode_t made;
  } cases[] = {{kAtPath, 0755}, {kUnder, 0700}};
  for (const auto& c : cases) {
    // Each case has its own subdirectory, named by `made` in decimal: 0755 is "493", 0700 is
    // "448".
    const fs::path dir = root_ / std::to_string(c.made) / "deep";
    auto made = make_output_dir(OutputDir{dir, false}, c.rules);
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(*made, dir);
    EXPECT_EQ(mode_of(dir), c.made);
    // The parent made on the way gets the same mode as the directory.
    EXPECT_EQ(mode_of(dir.parent_path()), c.made);
    std::ofstream(dir / "kept") << "x";
    // A second call on the existing directory succeeds and keeps its contents.
    auto again = make_output_dir(OutputDir{dir, false}, c.rules);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, dir);
    EXPECT_TRUE(fs::exists(dir / "kept"));
  }
  std::ofstream(root_ / "file") << "x";
  // A path going through a regular file fails with ENOTDIR, reported as the system's text without
  // the path.
  auto blocked = make_output_dir(OutputDir{root_ / "file" / "sub", false}, kUnder);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message, "Not a directory (os error 20)");
}

// Fresh at its path: exactly that directory, new and 0700; one already there is refused.
TEST_F(OutputDirs, AFreshDirectoryAtItsPathMustBeNew) {
  const fs::path dir = root_ / "a" / "b" / "mine";
  auto made = make_output_dir(OutputDir{dir, true}, kAtPath);
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(*made, dir);
  EXPECT_EQ(mode_of(dir), 0700u);
  // The fresh directory is 0700 despite the umask, while parents made with 0777 end up 0755.
  EXPECT_EQ(mode_of(dir.parent_path()), 0755u);
  auto again = make_output_dir(OutputDir{dir, true}, kAtPath);
  ASSERT_FALSE(again.ok());
  // The same path a second time is refused with EEXIST.
  EXPECT_EQ(again.error().message, "File exists (os error 17)");
}

// Fresh under its path: a new directory each time, in a parent that must be private.
TEST_F(OutputDirs, AFreshDirectoryUnderItsPathIsNewEachTimeInAPrivateParent) {
  const fs::path parent = root_ / "shots";
  auto a = make_output_dir(OutputDir{parent, true}, kUnder);
  auto b = make_output_dir(OutputDir{parent, true}, kUnder);
  ASSERT_TRUE(a.ok()) << a.error().message;
  ASSERT_TRUE(b.ok()) << b.error().message;
  // The two calls must give two distinct new directories, both directly under `parent`.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), parent);
  EXPECT_EQ(mode_of(parent), 0700u);
  EXPECT_EQ(mode_of(*a), 0700u);
  const std::string name = a->filename().string();
  // The name holds only lowercase hex digits and at least one dash.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef-"), std::string::npos) << name;
  EXPECT_NE(name.find('-'), std::string::npos) << name;

  ::chmod(parent.c_str(), 0777);
  // A parent open to other users is refused by check_private_dir.
  auto shared = make_output_dir(OutputDir{parent, true}, kUnder);
  ASSERT_FALSE(shared.ok());
  EXPECT_EQ(shared.error().message, "is writable by other users");
}

}  // namespace
}  // namespace tarmel::platform
