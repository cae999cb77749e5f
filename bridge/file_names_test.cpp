/*
 * Google Test cases for the file-name helpers. They cover sanitizing page-given names, numbering
 * repeated names, cutting long names to kMaxNameBytes on UTF-8 boundaries, building file URLs,
 * strict Base64 decoding, and creating files without overwriting. Each NewFiles test gets its own
 * fresh directory under /tmp, removed afterwards.
 */
#include "bridge/file_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tarmel::bridge::file_names {
namespace {

// Each rejected byte or multibyte character becomes one '_' before trimming. For example,
// "../../etc/passwd" first becomes ".._.._etc_passwd", and trimming the leading '.' and '_' leaves
// "etc_passwd".
TEST(SanitizeFilename, KeepsASafeAsciiName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Photo (1).PNG", "My_Photo__1_.PNG"},
      {"../../etc/passwd", "etc_passwd"},
      {"___", "image.bin"},
      {"", "image.bin"},
      {"caf\u00e9.jpg", "caf_.jpg"},
      {"\xF0\x9F\x98\x80x.gif", "x.gif"},  // one character, one '_', then trimmed
      {".hidden", "hidden"},
      {"a\\b/c", "a_b_c"},
      {"tarmel-images-manifest.json", "tarmel-images-manifest.json"},
      {std::string("a\0b", 3), "a_b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_filename(in), want) << in;
}

// The extension follows the last dot, so "a.tar.gz" numbers as "a.tar-2.gz". A leading dot is not
// an extension, so ".profile" becomes ".profile-2".
TEST(UniqueFilename, NumbersBeforeTheExtension) {
  std::set<std::string> used;
  std::vector<std::string> got;
  for (const char* n : {"logo.png", "logo.png", "logo.png", "image.bin", "image.bin", "a.tar.gz", "a.tar.gz", "README",
                        "README", ".profile", ".profile"})
    got.push_back(unique_filename(n, used));
  EXPECT_EQ(got, (std::vector<std::string>{"logo.png", "logo-2.png", "logo-3.png", "image.bin", "image-2.bin",
                                           "a.tar.gz", "a.tar-2.gz", "README", "README-2", ".profile", ".profile-2"}));
  // Names pre-filled in the set count as used: "-2" is taken, so the loop goes on to "-3".
  std::set<std::string> taken = {"x.png", "x-2.png"};
  EXPECT_EQ(unique_filename("x.png", taken), "x-3.png");
  // A stem that is not valid UTF-8 is replaced by "image" once numbering starts, while the valid
  // "png" extension is kept.
  std::set<std::string> bad = {"\xff.png"};
  EXPECT_EQ(unique_filename("\xff.png", bad), "image-2.png");
}

// Repeats piece n times, used to build names from multibyte characters.
std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Long names are cut to what a file system takes, on a character boundary, keeping
// the extension and the number that keeps them apart.
TEST(UniqueFilename, LongNamesAreCutToFit) {
  // Trace for the euro case: the 300-byte stem gets room 251, but bytes 251 and 250 are
  // continuation bytes, so the cut falls back to 249 bytes, which is 83 whole characters.
  const std::string e = "\u00e9", euro = "\u20ac";  // two and three bytes
  struct Case {
    std::string name;
    std::vector<std::string> want;  // the name given once, then again
  } cases[] = {
      {std::string(255, 'k'), {std::string(255, 'k'), std::string(253, 'k') + "-2"}},
      {std::string(296, 'a') + ".png", {std::string(251, 'a') + ".png", std::string(249, 'a') + "-2.png"}},
      {std::string(300, 'b'), {std::string(255, 'b'), std::string(253, 'b') + "-2"}},
      {times(e, 150) + ".png", {times(e, 125) + ".png", times(e, 124) + "-2.png"}},
      {times(euro, 100) + ".jpg", {times(euro, 83) + ".jpg", times(euro, 83) + "-2.jpg"}},
      {"x" + times(euro, 100) + ".jpg", {"x" + times(euro, 83) + ".jpg", "x" + times(euro, 82) + "-2.jpg"}},
      // An extension that leaves no room is part of the name.
      {"a." + std::string(300, 'x'), {"a." + std::string(253, 'x'), "a." + std::string(251, 'x') + "-2"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> used;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      got.push_back(unique_filename(c.name, used));
      // Every name, first or numbered, must fit in kMaxNameBytes.
      EXPECT_LE(got.back().size(), kMaxNameBytes);
    }
    EXPECT_EQ(got, c.want) << c.name.substr(0, 12);
  }
  // Cut names that come out alike are still kept apart.
  std::set<std::string> used;
  // Both 265-byte names cut to the same 251 'z' stem. The second therefore collides and is
  // numbered from its own 261-byte stem, leaving room 249.
  EXPECT_EQ(unique_filename(std::string(260, 'z') + "1.png", used), std::string(251, 'z') + ".png");
  EXPECT_EQ(unique_filename(std::string(260, 'z') + "2.png", used), std::string(249, 'z') + "-2.png");
}

// Spaces stay as they are. A path without a leading '/' gives only two slashes after "file:". The
// invalid byte 0xFF becomes U+FFFD, whose UTF-8 is EF BF BD.
TEST(FileUrl, NoEncoding) {
  EXPECT_EQ(file_url("/Users/x/Downloads/tarmel-web/17/logo.png"), "file:///Users/x/Downloads/tarmel-web/17/logo.png");
  EXPECT_EQ(file_url("/a b/c.png"), "file:///a b/c.png");
  EXPECT_EQ(file_url("C:\\x\\y.png"), "file://C:/x/y.png");
  EXPECT_EQ(file_url("/\xff/y"), "file:///\xEF\xBF\xBD/y");
}

TEST(DecodeBase64, StrictStandardForm) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"+/8=", "\xfb\xff"}};
  for (const auto& [in, want] : good) {
    auto r = decode_base64(in);
    ASSERT_TRUE(r.ok()) << in << ": " << r.error();
    EXPECT_EQ(std::string(r->begin(), r->end()), want) << in;
  }
  // These cover a wrong length, misplaced or excess padding, a space or newline, the '-' and '_'
  // alphabet, and set tail bits as in "Zh==". Only the message prefix is checked, not which fault
  // is named.
  for (const char* bad :
       {"Zg", "Zg=", "Zg===", "Zm9", "Zm 9v", "Zm9v\n", "-_8=", "Zh==", "Zm9=", "====", "Z===", "Zg==Zg==", "=Zg="}) {
    auto r = decode_base64(bad);
    EXPECT_FALSE(r.ok()) << bad;
    if (!r.ok()) {
      EXPECT_EQ(r.error().rfind("invalid Base64: ", 0), 0u) << r.error();
    }
  }
}

// mkdtemp makes a new uniquely named directory per test; TearDown deletes it with everything
// inside.
class NewFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarmel-names-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Reads a whole file as bytes. A missing file gives an empty string.
  std::string slurp(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
};

TEST_F(NewFiles, NeverOverwriteNorFollowALink) {
  const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
  std::ofstream(dir_ / "logo.png") << "old";
  std::ofstream(dir_ / "victim") << "keep";
  // logo.png is a file, logo-2.png a symlink and logo-3.png a directory. O_EXCL fails with EEXIST
  // on each, so the write lands on logo-4.png.
  std::filesystem::create_symlink(dir_ / "victim", dir_ / "logo-2.png");
  std::filesystem::create_directory(dir_ / "logo-3.png");
  std::set<std::string> used;
  auto f = write_new_file(dir_, "logo.png", used, bytes);
  ASSERT_TRUE(f.ok()) << f.error().error.message;
  EXPECT_EQ(f->name, "logo-4.png");
  EXPECT_EQ(f->path, dir_ / "logo-4.png");
  EXPECT_EQ(slurp("logo-4.png"), "new");
  EXPECT_EQ(slurp("logo.png"), "old");
  EXPECT_EQ(slurp("victim"), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "logo-2.png"));
  // Names skipped on disk were still added to used, so the next free name is logo-5.png.
  EXPECT_EQ(write_new_file(dir_, "logo.png", used, bytes)->name, "logo-5.png");
  // A missing directory fails open with an error other than EEXIST, which ends the call instead of
  // trying more names.
  EXPECT_FALSE(write_new_file(dir_ / "missing", "x", used, bytes).ok());
}

}  // namespace
}  // namespace tarmel::bridge::file_names
