/*
 * Tests that pictures and screenshots from a bridge reply are written as new files in an output
 * directory, and that their entries and the manifest are rewritten to match. SetUp makes a fresh
 * temporary directory and resolves it to its canonical path, and TearDown removes it with
 * everything under it. Each test builds a reply as JSON text, parses it into the protocol record
 * and passes it to write_downloaded_images or write_captured_screenshots. It then checks the
 * rewritten entries, the bytes on disk and the manifest. The last test runs the whole `download
 * images` command through a scripted bridge.
 */
#include "cli/media_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "cli/test_support.hpp"
#include "json/record.hpp"

namespace tarmel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace read = protocol::read;

class MediaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/tarmel-media-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = std::filesystem::canonical(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so the
  // comparison fails instead of throwing.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  template <class T>
  static T record(const std::string& text) {
    // A parse failure is recorded as a test failure, but a default T is still returned so the test
    // can run on and report more.
    auto r = json::from_text<T>(text);
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? std::move(*r) : T{};
  }
  // One image entry as JSON text. url and sourceUrl both end in source, "size" appears only when
  // given, and a null base64 leaves out "dataBase64" to model a reply that has no bytes.
  static std::string image(const std::string& name, const std::string& source,
                           const char* base64 = "aGk=", const char* size = nullptr) {
    std::string s = R"({"url":"https://a.test/)" + source + R"(","sourceUrl":"https://a.test/)" + source +
                    R"(","filename":")" + name + R"(")";
    if (size) s += std::string(R"(,"size":)") + size;
    if (base64) s += std::string(R"(,"dataBase64":")") + base64 + "\"";
    return s + "}";
  }
  static read::DownloadImagesResponse images(const std::vector<std::string>& entries) {
    std::string list;
    // Joins the entries with commas; an empty list gives "images":[].
    for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
    return record<read::DownloadImagesResponse>(R"({"page":{"url":"https://a.test/","title":"A"},"images":[)" + list +
                                                "]}");
  }

  std::filesystem::path root_;
};

// The eight entries cover three duplicates, a name with parent-directory parts, the manifest's own
// name, a name already on disk, a name taken by a symlink, and an empty name that carries its own
// size.
TEST_F(MediaFiles, HostileAndDuplicateNamesLandAsNewSafeFiles) {
  const auto out = root_ / "out";
  std::filesystem::create_directory(out);
  // A file already in the directory and a symlink pointing outside it; the writer must leave both
  // untouched and pick new names.
  std::ofstream(out / "existing.png") << "old";
  std::ofstream(root_ / "victim") << "keep";
  std::filesystem::create_symlink(root_ / "victim", out / "planted.png");

  auto r = images({image("logo.png", "1"), image("logo.png", "2"), image("logo.png", "3"),
                   image("../../etc/passwd", "4"), image("tarmel-images-manifest.json", "5"),
                   image("existing.png", "6"), image("planted.png", "7"), image("", "8", "aGk=", "99")});
  // false marks a directory the user named, which may already exist, as `out` does here.
  auto printed = write_downloaded_images(OutputDir{out, false}, r);
  ASSERT_TRUE(printed.ok()) << printed.error().chain();

  std::vector<std::string> names;
  for (const auto& i : r.images) names.push_back(i.filename);
  // Duplicates are numbered from -2 before the extension, directory parts collapse into
  // "etc_passwd", taken names get -2, and the empty name becomes "image.bin".
  EXPECT_EQ(names, (std::vector<std::string>{"logo.png", "logo-2.png", "logo-3.png", "etc_passwd",
                                             "tarmel-images-manifest-2.json", "existing-2.png", "planted-2.png",
                                             "image.bin"}));
  for (const auto& i : r.images) {
    EXPECT_EQ(slurp(out / i.filename), "hi") << i.filename;
    EXPECT_EQ(i.url, "file://" + (out / i.filename).string());
    EXPECT_FALSE(i.data_base64.has_value());
  }
  // The size becomes the decoded byte count when the entry had none (2 here), while the 99 sent
  // with the last entry is kept.
  EXPECT_EQ(r.images[0].size, 2u);
  EXPECT_EQ(r.images[7].size, 99u);  // the extension's own size stays
  EXPECT_EQ(slurp(out / "existing.png"), "old");
  EXPECT_EQ(slurp(root_ / "victim"), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(out / "planted.png"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "etc"));

  const std::string manifest = slurp(out / kImagesManifest);
  // The manifest is the pretty JSON of the rewritten record with no trailing newline, and the
  // returned text adds that newline. The bytes are dropped from each entry, so "dataBase64" never
  // reaches the manifest.
  EXPECT_EQ(manifest, json::to_pretty(r));
  EXPECT_EQ(*printed, manifest + "\n");
  EXPECT_THAT(manifest, Not(HasSubstr("dataBase64")));
}

TEST_F(MediaFiles, ManifestExact) {
  // The space in "a b.png" comes out as an underscore. The exact text also shows that absent
  // optional fields are written as null and the warnings as an empty list.
  auto r = images({image("a b.png", "x.png")});
  auto printed = write_downloaded_images(OutputDir{root_, false}, r);
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(slurp(root_ / kImagesManifest),
            "{\n"
            "  \"page\": {\n"
            "    \"url\": \"https://a.test/\",\n"
            "    \"title\": \"A\"\n"
            "  },\n"
            "  \"images\": [\n"
            "    {\n"
            "      \"url\": \"file://" +
                (root_ / "a_b.png").string() +
                "\",\n"
                "      \"sourceUrl\": \"https://a.test/x.png\",\n"
                "      \"filename\": \"a_b.png\",\n"
                "      \"size\": 2,\n"
                "      \"width\": null,\n"
                "      \"height\": null,\n"
                "      \"contentType\": null,\n"
                "      \"alt\": null\n"
                "    }\n"
                "  ],\n"
                "  \"warnings\": []\n"
                "}");
}

TEST_F(MediaFiles, AMissingPictureStopsBeforeTheManifest) {
  // The second of three entries has no bytes: the first file is written, and the third file and
  // the manifest are not.
  auto r = images({image("a.png", "one"), image("b.png", "two", nullptr), image("c.png", "three")});
  auto printed = write_downloaded_images(OutputDir{root_, false}, r);
  ASSERT_FALSE(printed.ok());
  // For images the error names the entry's source URL.
  EXPECT_EQ(printed.error(), Failure("internal error: image https://a.test/two did not include bytes"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "a.png"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "c.png"));
  EXPECT_FALSE(std::filesystem::exists(root_ / kImagesManifest));

  // A new subdirectory is used, so the files from the first call cannot affect this one; the
  // payload here is not valid Base64.
  auto bad = images({image("a.png", "one", "aGk")});
  auto e = write_downloaded_images(OutputDir{root_ / "b", false}, bad);
  ASSERT_FALSE(e.ok());
  EXPECT_THAT(e.error().message, HasSubstr("invalid Base64"));
}

TEST_F(MediaFiles, AManifestNameTakenByALinkIsReplacedNotFollowed) {
  std::ofstream(root_ / "victim") << "keep";
  // The manifest's name is already taken by a symlink to a file outside the directory.
  std::filesystem::create_symlink(root_ / "victim", root_ / kImagesManifest);
  auto r = images({});
  ASSERT_TRUE(write_downloaded_images(OutputDir{root_, false}, r).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(root_ / kImagesManifest));
  EXPECT_EQ(slurp(root_ / "victim"), "keep");
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(root_)) ++entries;
  // Only the victim file and the new manifest remain: the link has been replaced and no temporary
  // file is left over.
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

TEST_F(MediaFiles, NoImagesStillWritesTheManifest) {
  auto r = images({});
  // Neither level of this path exists yet; both are created before anything is written.
  auto printed = write_downloaded_images(OutputDir{root_ / "new" / "deep", false}, r);
  ASSERT_TRUE(printed.ok());
  EXPECT_THAT(slurp(root_ / "new" / "deep" / kImagesManifest), HasSubstr("\"images\": []"));
}

TEST_F(MediaFiles, Screenshots) {
  // The second screenshot asks for the screenshots manifest's name, so it must be renumbered like
  // an image.
  auto r = record<read::CaptureScreenshotResponse>(
      R"({"sessionId":"s","page":{"url":"u","title":"t"},"mode":"viewport","format":"png","screenshots":[
      {"filename":"shot.png","width":1,"height":1,"format":"png","evidence":{"bounds":{"x":0,"y":0,"width":1,"height":1},
       "viewport":{"x":0,"y":0,"width":1,"height":1},"scrollRound":0},"dataBase64":"aGk="},
      {"filename":"tarmel-screenshots-manifest.json","width":1,"height":1,"format":"png","evidence":{"bounds":{"x":0,"y":0,"width":1,"height":1},
       "viewport":{"x":0,"y":0,"width":1,"height":1},"scrollRound":0},"dataBase64":"aGk="}]})");
  auto printed = write_captured_screenshots(OutputDir{root_, false}, r);
  ASSERT_TRUE(printed.ok()) << printed.error().chain();
  EXPECT_EQ(r.screenshots[0].url, "file://" + (root_ / "shot.png").string());
  EXPECT_EQ(r.screenshots[1].filename, "tarmel-screenshots-manifest-2.json");
  EXPECT_EQ(r.screenshots[0].size, 2u);
  EXPECT_EQ(slurp(root_ / kScreenshotsManifest) + "\n", *printed);

  // With its bytes removed, the first screenshot stops the second call, which goes to a fresh
  // subdirectory. Screenshots are named in the error by filename, not by URL.
  r.screenshots[0].data_base64.reset();
  r.screenshots[0].filename = "gone.png";
  auto e = write_captured_screenshots(OutputDir{root_ / "2", false}, r);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "internal error: screenshot gone.png did not include bytes");
}

TEST_F(MediaFiles, DefaultDirectoryIsFreshPrivateAndUnguessable) {
  // HOME is pointed at the temporary root and then restored, or unset if it was unset, so the
  // default directory lands under root_.
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", root_.c_str(), 1);
  const OutputDir a = default_download_output_dir();
  const OutputDir b = default_download_output_dir();
  if (old_home)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  // fresh means the directory is to be created and must not exist beforehand.
  EXPECT_TRUE(a.fresh);
  EXPECT_EQ(a.path.parent_path(), root_ / "Downloads" / "tarmel-web");
  const std::string name = a.path.filename().string();
  // The name is one or more decimal digits, a dash, then exactly sixteen lowercase hex digits.
  const std::size_t dash = name.find('-');
  ASSERT_NE(dash, std::string::npos) << name;
  EXPECT_GT(dash, 0u);
  EXPECT_EQ(name.find_first_not_of("0123456789"), dash) << name;
  EXPECT_EQ(name.size() - dash - 1, 16u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", dash + 1), std::string::npos) << name;
  // Two calls in a row must give different paths even within the same millisecond.
  EXPECT_NE(a.path, b.path);

  auto r = images({image("x.png", "x")});
  ASSERT_TRUE(write_downloaded_images(a, r).ok());
  struct stat st {};
  ASSERT_EQ(::stat(a.path.c_str(), &st), 0);
  // The 0700 mode is checked only after a write, because the directory is created when writing
  // starts.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A directory of that name made by someone else first is not used.
  std::filesystem::create_directories(b.path);
  auto again = images({image("x.png", "x")});
  EXPECT_FALSE(write_downloaded_images(b, again).ok());
  EXPECT_FALSE(std::filesystem::exists(b.path / "x.png"));
}

// A page's over-long picture names, through the real tarmel-web and host: cut to
// fit, keeping the extension and the number, and the command does not fail.
TEST_F(MediaFiles, LongNamesFromAPageAreCutToFit) {
  // A "b" followed by 300 copies of a three-byte UTF-8 sequence and ".gif", and a name of 300
  // ASCII letters; both go far beyond 255 bytes.
  std::string long_multibyte = "b";
  for (int i = 0; i < 300; ++i) long_multibyte += "\xE2\x82\xAC";
  long_multibyte += ".gif";
  const std::string long_ascii = std::string(300, 'a') + ".png";
  const std::string reply = R"({"page":{"url":"https://a.test/","title":"A"},"images":[)" + image(long_ascii, "1") +
                            "," + image(long_ascii, "2") + "," + image(long_multibyte, "3") + "]}";
  // The scripted bridge reports itself ready, then answers downloadPageImages with the reply built
  // above.
  testing::ScriptedBridge bridge(
      testing::ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome", "on downloadPageImages data " + reply}));
  ASSERT_TRUE(bridge.ok()) << bridge.failure();
  const std::string dir = (root_ / "pics").string();
  const Exited r = web({"download", "images", "--local", "https://a.test/", "-o", dir}, bridge.client_env());
  ASSERT_EQ(r.status, 0) << r.err;
  // Each name is cut to 255 bytes: 251 + 4 for the first, 249 + 6 for the numbered duplicate, and
  // 1 + 250 + 4 for the multibyte one. In that one the sequences come out as underscores.
  for (const std::string& name :
       {std::string(251, 'a') + ".png", std::string(249, 'a') + "-2.png", "b" + std::string(250, '_') + ".gif"})
    EXPECT_EQ(slurp(root_ / "pics" / name), "hi") << name.size();
  // The manifest printed on standard output carries the cut, numbered name.
  EXPECT_THAT(r.out, HasSubstr("\"filename\": \"" + std::string(249, 'a') + "-2.png\""));
}

}  // namespace
}  // namespace tarmel::cli
