/*
 * Exercises write_picture, point_at_file and write_manifest in a fresh directory per test, which
 * TearDown removes whole even after a failure. SetUp canonicalises the directory so expected file
 * URLs compare equal to the resolved paths that write_picture reports. The tests check unique
 * naming against files already on disk, the step and safe name each failure carries, that a size
 * from the extension survives point_at_file, and that the manifest replaces a planted symlink
 * instead of writing through it.
 */
#include "bridge/pictures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/fs.hpp"
#include "testing/planted.hpp"

namespace tarmel::bridge::pictures {
namespace {

namespace fs = std::filesystem;

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = platform::create_unique_dir(platform::temp_dir(), "pictures-test-");
    ASSERT_TRUE(d.ok()) << d.error().message;
    // Canonical, so that root_ matches the resolved path that write_picture puts in the URL.
    root_ = fs::canonical(*d);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
};

struct Entry {
  std::string filename;
  std::optional<std::string> url;
  std::optional<std::uint64_t> size;
};

TEST_F(Pictures, AWrittenPictureIsANewFileItsEntryNames) {
  std::set<std::string> used = {"manifest.json"};
  // A file already on disk named a_b.png forces the suffix -2 even though used does not hold that
  // name, and the old file keeps its content.
  std::ofstream(root_ / "a_b.png") << "old";
  auto w = write_picture(root_, "aGk=", "a b.png", used, Unresolved::Fail);
  ASSERT_TRUE(w.ok()) << w.error().message;
  EXPECT_EQ(w->filename, "a_b-2.png");
  EXPECT_EQ(w->url, "file://" + (root_ / "a_b-2.png").string());
  EXPECT_EQ(w->bytes, 2u);
  EXPECT_EQ(slurp(root_ / "a_b-2.png"), "hi");
  EXPECT_EQ(slurp(root_ / "a_b.png"), "old");

  Entry given{"a b.png", std::nullopt, 7};
  point_at_file(given, *w);
  EXPECT_EQ(given.filename, "a_b-2.png");
  EXPECT_EQ(given.url, w->url);
  EXPECT_EQ(given.size, 7u);  // the extension's own size stays
  Entry bare{"x", std::nullopt, std::nullopt};
  point_at_file(bare, *w);
  EXPECT_EQ(bare.size, 2u);
}

// Each failure says which step and the safe name, for the callers' own wording.
TEST_F(Pictures, FailuresNameTheirStepAndTheSafeName) {
  const struct {
    fs::path dir;
    std::string encoded;
    PictureError::Step step;
    std::string message;
  } cases[] = {
      {root_, "aGk", PictureError::Step::Decode, "invalid Base64: length 3 is not a multiple of 4"},
      {root_ / "missing", "aGk=", PictureError::Step::Write, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    std::set<std::string> used;
    for (Unresolved u : {Unresolved::Fail, Unresolved::AsWritten}) {
      // "../x?.png" sanitizes to "x_.png". Both Unresolved modes fail the same way, since the mode
      // only matters after a successful write.
      auto w = write_picture(c.dir, c.encoded, "../x?.png", used, u);
      ASSERT_FALSE(w.ok());
      EXPECT_EQ(w.error().step, c.step);
      EXPECT_EQ(w.error().name, "x_.png");
      EXPECT_EQ(w.error().message, c.message);
    }
  }
  // Neither the failed decode nor the write into a missing directory leaves a file behind.
  EXPECT_FALSE(fs::exists(root_ / "x_.png"));
}

TEST_F(Pictures, TheManifestReplacesALinkAtItsName) {
  std::ofstream(root_ / "victim") << "keep";
  fs::create_symlink(root_ / "victim", root_ / "m.json");
  ASSERT_TRUE(write_manifest(root_, "m.json", "{}").ok());
  EXPECT_FALSE(fs::is_symlink(root_ / "m.json"));
  EXPECT_EQ(slurp(root_ / "m.json"), "{}");
  EXPECT_EQ(slurp(root_ / "victim"), "keep");
  struct stat st {};
  // Reads the mode back through stat to confirm the 0644 requested by write_manifest.
  ASSERT_EQ(::stat((root_ / "m.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Pictures, NothingPlantedBesideTheManifestStopsItsWrite) {
  // The helper judges each write by the returned bool, which is true only when the write succeeded
  // and the file holds "{}".
  tarmel::testing::expect_writes_past_planted_things(
      {{"the manifest", root_ / "m.json", [&] {
          auto w = write_manifest(root_, "m.json", "{}");
          EXPECT_TRUE(w.ok()) << w.error().message;
          return w.ok() && slurp(root_ / "m.json") == "{}";
        }}},
      root_);
}

}  // namespace
}  // namespace tarmel::bridge::pictures
