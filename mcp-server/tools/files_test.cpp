/*
 * Tests picture writing against real per-test temporary directories. Most tests call materialize_*
 * directly with replies built by image and images_reply. One goes through a scripted bridge with
 * send_to_bridge and images_tool_result. Cases cover name sanitizing and collision suffixes,
 * strict Base64, removal of a half-written file under a file-size limit, parse and directory
 * errors, fresh private default directories, and output-dir resolution.
 */
#include "mcp-server/tools/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp-server/tools/test_values.hpp"
#include "mcp-server/tools/bridge_client.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace tarmel::mcp {
namespace {

using test_values::parse;
namespace fs = std::filesystem;
using json::JsonValue;

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Empty data omits dataBase64, giving a picture with nothing to write. extra is appended raw and
// must start with a comma.
std::string image(std::string_view filename, std::string_view data, std::string_view extra = "") {
  std::string s =
      R"({"url":"https://site.test/i","sourceUrl":"https://site.test/i","filename":")" + std::string(filename) + "\"";
  if (!data.empty()) s += R"(,"dataBase64":")" + std::string(data) + "\"";
  return s + std::string(extra) + "}";
}

// Entries are joined with commas; the page and warning are fixed so that only the pictures vary.
std::string images_reply(const std::vector<std::string>& images) {
  std::string s = R"({"page":{"url":"https://site.test/","title":"T"},"images":[)";
  for (std::size_t i = 0; i < images.size(); ++i) s += (i ? "," : "") + images[i];
  return s + R"(],"warnings":["w"]})";
}

class McpFiles : public ::testing::Test {
 protected:
  // Each test gets its own root, removed whole in TearDown.
  void SetUp() override { root_ = testing::make_short_temp_dir("tmf-"); }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(McpFiles, HostileNamesBecomeNewFilesBesideTheManifest) {
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  // Already there: a file of the first name and a link that points out of the directory.
  std::ofstream(out / "a_b.png") << "old";
  // The link's target does not exist; the test checks it is never created, so writing does not
  // follow a link.
  fs::create_symlink(root_ / "outside.png", out / "escape.png");

  const std::string hello = "aGVsbG8=";  // "hello"
  // Traced names: "a b.png" sanitizes to a_b.png, which is already on disk, so it becomes
  // a_b-2.png, and "a?b.png" then becomes a_b-3.png. "../../escape.png" becomes escape.png, which
  // the link holds, so it becomes escape-2.png. ".." and "" both become image.bin, the second as
  // image-2.bin. The manifest's name gets -2. "ö.png" becomes "_.png", which is trimmed to "png".
  auto written = materialize_downloaded_images(
      parse(images_reply({image("a b.png", hello), image("a?b.png", hello), image("../../escape.png", hello),
                          image("..", hello), image("", hello), image("tarmel-images-manifest.json", hello),
                          image("remote.png", ""), image("\xC3\xB6.png", "aGVsbG8gd28=", R"(,"size":10)")})),
      OutputDir{out, false});
  ASSERT_TRUE(written.ok()) << written.error().message;
  const JsonValue& r = *written;

  // The picture that sanitized to this name went elsewhere, so the old contents stay.
  EXPECT_EQ(slurp(out / "a_b.png"), "old");
  EXPECT_FALSE(fs::exists(root_ / "outside.png"));
  const std::vector<std::string> names = {"a_b-2.png",  "a_b-3.png",   "escape-2.png",
                                          "image.bin",  "image-2.bin", "tarmel-images-manifest-2.json",
                                          "remote.png", "png"};
  const auto& images = r.find("images")->as_array();
  ASSERT_EQ(images.size(), names.size());
  const std::string canonical_dir = fs::canonical(out).string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(images[i].find("filename")->as_string(), names[i]) << i;
    EXPECT_EQ(images[i].find("dataBase64"), nullptr) << i;
    if (names[i] == "remote.png") {
      EXPECT_EQ(images[i].find("url")->as_string(), "https://site.test/i");
      EXPECT_TRUE(images[i].find("size")->is_null());
      EXPECT_FALSE(fs::exists(out / names[i]));
      continue;
    }
    // Written entries point at the file through the canonical directory path.
    EXPECT_EQ(images[i].find("url")->as_string(), "file://" + canonical_dir + "/" + names[i]) << i;
    EXPECT_EQ(slurp(out / names[i]), names[i] == "png" ? "hello wo" : "hello") << i;
  }
  // The size the extension reported stays; a missing one is the bytes written.
  EXPECT_EQ(images[0].find("size")->as_u64(), 5u);
  EXPECT_EQ(images[7].find("size")->as_u64(), 10u);
  // Eight entries but seven files: remote.png had no data.
  EXPECT_EQ(r.find("filesWritten")->as_u64(), 7u);
  // Six files of 5 bytes and one of 8: 38.
  EXPECT_EQ(r.find("totalBytesWritten")->as_u64(), 6u * 5 + 8);
  // A named directory is reported as given, not canonicalized.
  EXPECT_EQ(r.find("outputDir")->as_string(), out.string());
  EXPECT_FALSE(r.find("inlineBase64")->as_bool());

  // The manifest: the rewritten reply, pretty, without the bytes or the call's figures.
  const std::string manifest = slurp(out / "tarmel-images-manifest.json");
  EXPECT_EQ(manifest.find("dataBase64"), std::string::npos);
  EXPECT_EQ(manifest.find("filesWritten"), std::string::npos);
  // Two-space pretty printing, with the first image already rewritten to a file url.
  EXPECT_NE(manifest.find("\n  \"images\": [\n    {\n      \"url\": \"file://"), std::string::npos) << manifest;
  auto reread = json::parse(manifest);
  ASSERT_TRUE(reread.ok());
  // The manifest holds the collision-resolved names too.
  EXPECT_EQ(reread->find("images")->as_array()[0].find("filename")->as_string(), "a_b-2.png");
}

// A page's over-long picture names, through the real host: cut to fit, none failing.
TEST_F(McpFiles, LongNamesFromAPageAreCutToFit) {
  // 304 bytes, cut to 255: 251 'a' plus ".png". The duplicate then takes "-2" inside the same 255
  // bytes, as 249 'a'. The multibyte name sanitizes to "b", 200 '_' and ".jpg", which is 205 bytes
  // and needs no cut.
  const std::string long_ascii = std::string(300, 'a') + ".png";
  std::string long_multibyte = "b";
  for (int i = 0; i < 200; ++i) long_multibyte += "\xC3\xA9";
  long_multibyte += ".jpg";
  const std::string reply = images_reply({image(long_ascii, "aGk="), image(long_ascii, "aGk="), image(long_multibyte, "aGk=")});
  testing::ScriptedBridge bridge(
      testing::ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome", "on downloadPageImages data " + reply}));
  ASSERT_TRUE(bridge.ok()) << bridge.failure();
  // Set only for the send, and unset right after so later tests are not pointed at this host.
  setenv("TARMEL_WEB_CONFIG_DIR", bridge.config_dir().c_str(), 1);
  const fs::path out = root_ / "out";
  const protocol::LocalBridgeRequest request{protocol::LocalBridgeRequest::DownloadImages{}};
  auto sent = send_to_bridge(10000, request, std::nullopt);
  unsetenv("TARMEL_WEB_CONFIG_DIR");
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  // The real reply is written to a named, not-yet-existing directory.
  auto result = images_tool_result(request, std::move(*sent), OutputDir{out, false});
  ASSERT_TRUE(result.ok()) << result.error().message;
  const std::vector<std::string> names = {std::string(251, 'a') + ".png", std::string(249, 'a') + "-2.png",
                                          "b" + std::string(200, '_') + ".jpg"};
  for (const auto& name : names) EXPECT_EQ(slurp(out / name), "hi") << name.size();
  EXPECT_TRUE(fs::exists(out / "tarmel-images-manifest.json"));
}

TEST_F(McpFiles, OnlyStrictBase64IsDecoded) {
  // Each string breaks strict Base64 in one way: no padding, inner space, non-zero trailing bits,
  // a trailing newline after JSON unescaping, excess padding, or a non-ASCII character.
  for (const char* bad : {"aGVsbG8", "aGVs bG8=", "aGVsbG9=", "aGVsbG8=\\n", "a===", "aGVs\u00e9bG8="}) {
    // One directory per bad string, named by its hash, so files from earlier rounds do not
    // collide.
    const fs::path out = root_ / ("o" + std::to_string(std::hash<std::string>{}(bad)));
    auto r = materialize_downloaded_images(parse(images_reply({image("first.png", "aGk="), image("second.png", bad)})),
                                           OutputDir{out, false});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().message.starts_with("base64 decode: invalid Base64: ")) << r.error().message;
    EXPECT_EQ(r.error().code, "INTERNAL_ERROR");
    EXPECT_EQ(r.error().rpc_code, -32603);
    // What was written before stays; no manifest.
    EXPECT_EQ(slurp(out / "first.png"), "hi");
    EXPECT_FALSE(fs::exists(out / "tarmel-images-manifest.json"));
  }
}

// A picture cut short (by the file-size limit, as a full disk would) fails the call
// naming its file (under the name it was given: "big.png" was taken), and that file
// alone is removed; the whole one before it stays, and no manifest is written.
TEST_F(McpFiles, APictureNotWrittenWholeIsRemovedAndNamed) {
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  // Taking the big picture's name makes it write to big-2.png, which the error must name.
  std::ofstream(out / "big.png") << "old";
  // Zero bytes, three for each "AAAA": 1 KiB fits under the limit, 256 KiB does not.
  JsonValue reply = parse(images_reply({image("small.png", std::string(4 * 342, 'A')),
                                        image("big.png", std::string(4 * 87382, 'A'))}));
  testing::FileSizeLimit limit(64 * 1024);
  ASSERT_TRUE(limit.ok());
  auto r = materialize_downloaded_images(std::move(reply), OutputDir{out, false});
  // Lifted before any assertion so that an early return cannot leave the limit on for the rest of
  // the run.
  limit.lift();
  ASSERT_FALSE(r.ok());
  // The write error is the operating system's message for exceeding the size limit.
  EXPECT_EQ(r.error().message, "write image " + (out / "big-2.png").string() + ": File too large (os error 27)");
  EXPECT_EQ(r.error().code, "INTERNAL_ERROR");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) left.insert(e.path().filename().string());
  // big-2.png is gone; small.png and the earlier big.png remain.
  EXPECT_EQ(left, (std::set<std::string>{"big.png", "small.png"}));
  EXPECT_EQ(slurp(out / "big.png"), "old");
  EXPECT_EQ(slurp(out / "small.png"), std::string(3 * 342, '\0'));
}

TEST_F(McpFiles, ReplyAndDirectoryFailures) {
  auto null_data = materialize_downloaded_images(JsonValue(), OutputDir{root_ / "o", false});
  ASSERT_FALSE(null_data.ok());
  EXPECT_EQ(null_data.error().message,
            "download response parse: invalid type: null, expected struct DownloadImagesResponse");
  // Parsing fails before any directory is made.
  EXPECT_FALSE(fs::exists(root_ / "o"));

  auto shot_data = materialize_captured_screenshots(parse("{}"), OutputDir{root_ / "o", false});
  ASSERT_FALSE(shot_data.ok());
  // A screenshot reply must carry sessionId.
  EXPECT_EQ(shot_data.error().message, "capture response parse: missing field `sessionId`");

  std::ofstream(root_ / "file") << "x";
  // A directory under a regular file cannot be made, and the error names the requested path.
  auto blocked = materialize_downloaded_images(parse(images_reply({image("a.png", "aGk=")})),
                                               OutputDir{root_ / "file" / "sub", false});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message,
            "create image output dir " + (root_ / "file" / "sub").string() + ": Not a directory (os error 20)");
}

TEST_F(McpFiles, DefaultDirectoryIsFreshAndPrivate) {
  const std::string shot =
      R"({"url":"https://s.test/shot","filename":"page 1.png","width":2,"height":3,"format":"png",)"
      R"("evidence":{"bounds":{"x":0,"y":0,"width":2,"height":3},"viewport":{"x":0,"y":0,"width":2,"height":3},)"
      R"("scrollRound":0},"dataBase64":"aGk="})";
  const std::string reply = R"({"sessionId":"s","page":{"url":"u","title":"t"},"mode":"viewport","format":"png",)"
                            R"("screenshots":[)" +
                            shot + "," + shot + "]}";
  // Fresh: each call makes a new subdirectory under this path.
  const OutputDir dir{root_ / "tarmel-screenshots", true};
  auto first = materialize_captured_screenshots(parse(reply), dir);
  auto second = materialize_captured_screenshots(parse(reply), dir);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  const std::string a(first->find("outputDir")->as_string()), b(second->find("outputDir")->as_string());
  // Two calls with the same OutputDir get different directories.
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), dir.path);
  // The time in milliseconds in hex, then random digits nobody can guess.
  const std::string name = fs::path(a).filename().string();
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef-"), std::string::npos) << name;
  // The time in milliseconds in hex is more than 8 digits long, so the dash comes after them.
  EXPECT_GT(name.find('-'), 8u) << name;
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(dir.path.c_str(), &st), 0);
  // The parent made on the way is 0700 too.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto& shots = first->find("screenshots")->as_array();
  EXPECT_EQ(shots[0].find("filename")->as_string(), "page_1.png");
  // "page 1.png" sanitizes to page_1.png, and the second copy collides and gets -2.
  EXPECT_EQ(shots[1].find("filename")->as_string(), "page_1-2.png");
  EXPECT_EQ(shots[1].find("url")->as_string(), "file://" + fs::canonical(a).string() + "/page_1-2.png");
  EXPECT_TRUE(fs::exists(fs::path(a) / "tarmel-screenshots-manifest.json"));

  // A parent that others may write to is not used.
  ::chmod(dir.path.c_str(), 0777);
  auto shared = materialize_captured_screenshots(parse(reply), dir);
  ASSERT_FALSE(shared.ok());
  EXPECT_EQ(shared.error().message,
            "create screenshot output dir " + dir.path.string() + ": is writable by other users");
}

TEST(McpFileNames, SanitizeImageFilename) {
  const std::pair<const char*, const char*> cases[] = {
      {"a b.png", "a_b.png"},
      {"a?b.png", "a_b.png"},
      {"..", "image.bin"},
      {"", "image.bin"},
      {"._x_.", "x"},
      {"\xE4\xB8\xAD\xE6\x96\x87.jpg", "jpg"},
      {"x\xE4\xB8\xAD.jpg", "x_.jpg"},
      {"dir/sub\\f.gif", "dir_sub_f.gif"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize_image_filename(in), want) << in;
}

TEST(McpOutputDirs, Resolution) {
  // Tabs are trimmed as well as spaces.
  auto given = resolve_image_output_dir(std::string("  /data/out \t"));
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->path, "/data/out");
  EXPECT_FALSE(given->fresh);
  // A no-break space counts as blank, so this is refused like an empty string.
  auto blank = resolve_screenshot_output_dir(std::string(" \u00a0"));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message, "outputDir cannot be an empty string; omit the field or pass an absolute path");
  // Absent means a fresh directory rooted at "tarmel-images" under the temporary directory.
  auto fresh = resolve_image_output_dir(std::nullopt);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->fresh);
  EXPECT_EQ(fresh->path.filename(), "tarmel-images");
}

}  // namespace
}  // namespace tarmel::mcp
