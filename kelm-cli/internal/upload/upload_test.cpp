// Uploads against a scripted service and loopback storage servers on their real host
// names, reached through the CONNECT proxy.

#include "kelm-cli/internal/upload/upload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <set>

#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/test_flood.hpp"
#include "kelm-cli/test_service.hpp"
#include "testing/tls/multipart.hpp"

namespace kelm::upload {
namespace {

namespace j = tarmel::json;
using kelm::testing::ScriptedService;
using kelm::testing::TempDir;
using kelm::testing::WriteFile;
using tarmel::testing::tls::LoopbackPeers;
using tarmel::testing::tls::TlsServer;

// The host named in the fixture's default token reply, served by the storage fixture.
constexpr const char* kZoneHost = "up-z2.qiniup.com";
// The host behind DefaultUploadURL, served by fallback, which should get traffic only when a reply
// names no host.
constexpr const char* kDefaultHost = "upload.qiniup.com";

// Progress lines as they arrive, for tests that wait on them.
class Lines : public output::Writer {
 public:
  // Appends under the lock and wakes waiters. count_ counts writes, and Upload writes each
  // progress line in one call.
  Status Write(std::string_view text) override {
    std::lock_guard lock(mu_);
    text_ += text;
    ++count_;
    cv_.notify_all();
    return {};
  }
  // Waits up to 20 seconds for at least n writes. It returns false on timeout, so the caller's
  // assertion fails instead of hanging.
  bool WaitFor(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= n; });
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  int count_ = 0;
};

// What the storage server does with one upload, by file name.
struct Storage {
  TlsServer* server = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool gated = false;                  // hold each upload until its name is let through
  std::set<std::string> let_through;   // names whose uploads may answer
  // Set at teardown to release every held handler, so the server can stop.
  bool stopping = false;
  std::map<std::string, std::pair<int, std::string>> answers;  // name -> status, body
  std::set<std::string> flooded;       // names answered with a reply far too large to take

  // Installs the upload handler. It finds the file name in the form, blocks until released when
  // gated, then answers with a flood, a scripted reply or a default id.
  void Serve(TlsServer* s) {
    server = s;
    s->post("/", [this](const httplib::Request& req, httplib::Response& res) {
      auto parts = tarmel::testing::tls::parse_multipart(
          req.body, tarmel::testing::tls::multipart_boundary(req.get_header_value("Content-Type")));
      std::string name = "?";
      // Only a two-part form is parsed; anything else keeps the name "?".
      if (parts && parts->size() == 2) {
        const std::string& d = (*parts)[1].disposition;
        const auto at = d.find("filename=\"");
        // Takes the text between filename=" (10 characters) and the final quote as sent, escapes
        // included, so a \"q\" \\b.PNG keeps its backslashes in the id.
        if (at != std::string::npos) name = d.substr(at + 10, d.size() - at - 11);
      }
      std::unique_lock lock(mu);
      // cv.wait releases mu while blocked, so Let and Stop can run and other requests can reach
      // this point.
      if (gated) cv.wait(lock, [&] { return stopping || let_through.count(name) > 0; });
      // Checked before answers, so a flooded name wins over any scripted reply left for it.
      if (flooded.count(name) > 0) return kelm::testing::Flood(res, "application/json", " ");
      if (auto it = answers.find(name); it != answers.end()) {
        res.status = it->second.first;
        res.set_content(it->second.second, "application/json");
        return;
      }
      j::JsonObject id;
      // The default id is "id-" plus the name, under image_id or file_id chosen by the same
      // IsImage the code uses.
      id.set(IsImage(name) ? "image_id" : "file_id", j::JsonValue("id-" + name));
      j::JsonObject reply;
      reply.set("resp_data", j::JsonValue(std::move(id)));
      res.set_content(j::to_compact(j::JsonValue(std::move(reply))), "application/json");
    });
  }
  // Lets one held name answer; later uploads of that name pass at once.
  void Let(const std::string& name) {
    std::lock_guard lock(mu);
    let_through.insert(name);
    cv.notify_all();
  }
  void Stop() {
    std::lock_guard lock(mu);
    stopping = true;
    cv.notify_all();
  }
};

class Uploads : public ::testing::Test {
 protected:
  // Starts the scripted service and two storage servers, one per host, then points the process's
  // connections at the loopback peers. The default token reply names kZoneHost first and a second
  // domain that the code ignores.
  void SetUp() override {
    ASSERT_TRUE(peers.start());
    service.Start(peers);
    auto zone = peers.serve({kZoneHost});
    ASSERT_TRUE(zone.ok()) << zone.error();
    storage.Serve(*zone);
    auto def = peers.serve({kDefaultHost});
    ASSERT_TRUE(def.ok()) << def.error();
    fallback.Serve(*def);
    peers.apply_environment();
    client = client::New(build::DefaultMCPBaseURL, kelm::testing::kAccessToken, build::Version);
    TokenReply(std::string(R"({"result":{"body":{"succeeded":true,"resp_data":{"upload_token":"tok-1",)") +
               R"("upload_zone":{"domains":[")" + kZoneHost + R"(","other.example"]}}}}})");
  }
  void TearDown() override {
    // Releases any handler still blocked on a gate before the servers are torn down.
    storage.Stop();
    fallback.Stop();
  }

  void TokenReply(const std::string& payload) { service.Returns("call_kelm_api", payload); }

  std::string File(const std::string& name, const std::string& data = "bytes") {
    WriteFile(dir / name, data);
    return dir / name;
  }

  LoopbackPeers peers;
  ScriptedService service;
  Storage storage, fallback;
  client::KelmClient client;
  TempDir dir;
  Lines progress;
};

// Uses two files of 11 bytes each. One is a binary image with a NUL inside and a name with quotes
// and a backslash. The other is a text file with no extension, which must be sent as a file
// together with its name.
TEST_F(Uploads, TokenRequestAndMultipartBody) {
  const std::string png = File("a \"q\" \\b.PNG", std::string("\x89PNG\r\n\0data", 11));
  const std::string doc = File("report", "hello world");
  auto r = Upload(nullptr, client, {png, doc}, progress);
  ASSERT_TRUE(r.ok()) << r.error().text();

  auto calls = service.CallsOf("call_kelm_api");
  ASSERT_EQ(calls.size(), 2u);
  // The two token calls may come in either order, so they are compared as a set.
  std::set<std::string> args{calls[0].Args(), calls[1].Args()};
  EXPECT_EQ(args, (std::set<std::string>{
                      R"({"body":{"req_data":{"size":11,"type":"image"}},"method":"POST","path":"/v2/uploads"})",
                      R"({"body":{"req_data":{"name":"report","size":11,"type":"file"}},"method":"POST","path":"/v2/uploads"})"}));

  auto seen = storage.server->requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& req : seen) {
    EXPECT_EQ(req.target, "/");
    const std::string type = req.headers.find("Content-Type")->second;
    EXPECT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    auto parts = tarmel::testing::tls::parse_multipart(req.body, tarmel::testing::tls::multipart_boundary(type));
    ASSERT_TRUE(parts.ok()) << parts.error();
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].disposition, "form-data; name=\"token\"");
    EXPECT_EQ((*parts)[0].data, "tok-1");
    EXPECT_EQ((*parts)[1].content_type, "application/octet-stream");
    // Both bodies are 11 bytes long, so the first byte tells the image from the text.
    const bool image = (*parts)[1].data.size() == 11 && (*parts)[1].data[0] == '\x89';
    EXPECT_EQ((*parts)[1].disposition, image ? R"(form-data; name="file"; filename="a \"q\" \\b.PNG")"
                                             : R"(form-data; name="file"; filename="report")");
    EXPECT_EQ((*parts)[1].data, image ? std::string("\x89PNG\r\n\0data", 11) : "hello world");
  }
  // The ids come back by kind; one progress line per file.
  EXPECT_EQ(r->ImageIDs, std::vector<std::string>{R"(id-a \"q\" \\b.PNG)"});
  EXPECT_EQ(r->FileIDs, std::vector<std::string>{"id-report"});
  const std::string lines = progress.text();
  EXPECT_NE(lines.find(" a \"q\" \\b.PNG uploaded (image)\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" report uploaded (file)\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("↑ [1/2] "), std::string::npos);
  EXPECT_NE(lines.find("↑ [2/2] "), std::string::npos);
  // The token reply named the zone host, so the default host receives nothing.
  EXPECT_EQ(fallback.server->request_count(), 0u);
}

// Five gated uploads, released in a chosen order, check the limit of three at once and that ids
// follow finishing order rather than path order.
TEST_F(Uploads, AtMostThreeAtOnceAndIdsInFinishingOrder) {
  storage.gated = true;
  std::vector<std::string> paths;
  for (const char* n : {"1.png", "2.png", "3.png", "4.png", "5.png"}) paths.push_back(File(n));
  Result<UploadResult> r = Error::New("not run");
  std::thread t([&] { r = Upload(nullptr, client, paths, progress); });

  ASSERT_TRUE(storage.server->wait_for_in_flight(3, std::chrono::seconds(20)));
  EXPECT_EQ(service.CallsOf("call_kelm_api").size(), 3u);  // the fourth waits for a free place
  // Let them finish in an order of our choosing, one at a time.
  int done = 0;
  // After 2.png and 3.png finish, their workers claim 4.png and 5.png, so both are in flight
  // before either is released.
  for (const char* n : {"2.png", "3.png", "1.png", "5.png", "4.png"}) {
    // Each finished upload lets one more start: before the k-th release, 3 + min(k, 2) are in.
    ASSERT_TRUE(storage.server->wait_for_requests(3 + std::min(done, 2), std::chrono::seconds(20)));
    bool arrived = false;
    for (const auto& req : storage.server->requests())
      if (req.body.find(std::string("filename=\"") + n + "\"") != std::string::npos) arrived = true;
    // A name is released only after its request has arrived, so uploads finish in the loop's
    // order.
    ASSERT_TRUE(arrived) << n;
    storage.Let(n);
    // Waiting for the progress line keeps the releases strictly one at a time.
    ASSERT_TRUE(progress.WaitFor(++done)) << n;
  }
  t.join();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->ImageIDs, (std::vector<std::string>{"id-2.png", "id-3.png", "id-1.png", "id-5.png", "id-4.png"}));
  EXPECT_TRUE(r->FileIDs.empty());
  // The storage server never saw more than three requests in flight at once.
  EXPECT_EQ(storage.server->max_in_flight(), 3);
  EXPECT_EQ(progress.text(),
            "↑ [1/5] 2.png uploaded (image)\n↑ [2/5] 3.png uploaded (image)\n↑ [3/5] 1.png uploaded (image)\n"
            "↑ [4/5] 5.png uploaded (image)\n↑ [5/5] 4.png uploaded (image)\n");
}

// bad.png answers with status 614 and a body of 300 three-byte characters; the other uploads stay
// held.
TEST_F(Uploads, AFailureCancelsTheRest) {
  storage.gated = true;
  std::string long_body;
  for (int i = 0; i < 300; ++i) long_body += "错";
  storage.answers["bad.png"] = {614, long_body};
  std::vector<std::string> paths;
  for (const char* n : {"a.png", "bad.png", "c.png", "d.png", "e.png"}) paths.push_back(File(n));
  Result<UploadResult> r = Error::New("not run");
  std::thread t([&] { r = Upload(nullptr, client, paths, progress); });
  ASSERT_TRUE(storage.server->wait_for_in_flight(3, std::chrono::seconds(20)));
  storage.Let("bad.png");  // a.png and c.png stay held: only cancelling ends them
  t.join();
  ASSERT_FALSE(r.ok());
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "错";
  // The body is cut to 200 characters, not bytes, and ends with an ellipsis.
  EXPECT_EQ(r.error().text(), "upload bad.png: qiniu upload: qiniu HTTP 614: " + cut + "…");
  EXPECT_EQ(service.CallsOf("call_kelm_api").size(), 3u);  // d and e never started
  // No upload finished before the failure, so no progress line was written.
  EXPECT_EQ(progress.text(), "");
}

// Each token reply either uploads to the expected host or fails before any storage request; the
// request counts taken before and after tell which.
TEST_F(Uploads, TokenRepliesAndUploadHosts) {
  const std::string png = File("x.png");
  struct Case {
    const char* payload;
    const char* error;  // null: uploaded to the host named
    const char* host;
  };
  // Covers these cases: empty or missing domains fall back to the default host; resp_data under
  // "result" without "body" is not found; an empty or numeric token is refused; and hosts with a
  // path or user info are rejected.
  const Case cases[] = {
      {R"({"resp_data":{"upload_token":"t"}})", nullptr, kDefaultHost},
      {R"({"body":{"resp_data":{"upload_token":"t","upload_zone":{"domains":[""]}}}})", nullptr, kDefaultHost},
      {R"({"body":{"resp_data":{"upload_token":"t","upload_zone":{"domains":[]}}}})", nullptr, kDefaultHost},
      {R"({"resp_data":{"upload_token":"t","upload_zone":{"domains":["up-z2.qiniup.com"]}}})", nullptr, kZoneHost},
      {R"({"result":{"resp_data":{"upload_token":"t"}}})", "upload x.png: unexpected token response: missing resp_data",
       nullptr},
      {R"({"resp_data":{"upload_token":""}})", "upload x.png: unexpected token response: missing upload_token", nullptr},
      {R"({"resp_data":{"upload_token":5}})", "upload x.png: unexpected token response: missing upload_token", nullptr},
      {R"({"resp_data":{"upload_token":"t","upload_zone":{"domains":["evil.example/steal?"]}}})",
       "upload x.png: unexpected token response: upload host \"evil.example/steal?\" is not a bare host name", nullptr},
      {R"({"resp_data":{"upload_token":"t","upload_zone":{"domains":["user@up-z2.qiniup.com"]}}})",
       "upload x.png: unexpected token response: upload host \"user@up-z2.qiniup.com\" is not a bare host name",
       nullptr},
  };
  for (const auto& c : cases) {
    TokenReply(c.payload);
    const auto before = storage.server->request_count() + fallback.server->request_count();
    auto r = Upload(nullptr, client, {png}, progress);
    const auto after = storage.server->request_count() + fallback.server->request_count();
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.payload << ": " << r.error().text();
      EXPECT_EQ(r->ImageIDs, std::vector<std::string>{"id-x.png"});
      Storage& at = std::string(c.host) == kZoneHost ? storage : fallback;
      // The token from this case's reply, "t", must appear as the form's token part.
      EXPECT_EQ(at.server->requests().back().body.find("name=\"token\"\r\n\r\nt\r\n") != std::string::npos, true)
          << c.payload;
      EXPECT_EQ(after, before + 1);
    } else {
      ASSERT_FALSE(r.ok()) << c.payload;
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_EQ(after, before) << c.payload;
    }
  }
  // A tool error from the service.
  service.On("call_kelm_api", [](const j::JsonValue&) {
    return ScriptedService::Structured(ScriptedService::Json(R"({"error":"quota exceeded"})"));
  });
  auto r = Upload(nullptr, client, {png}, progress);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "upload x.png: get upload token: MCP tool error: quota exceeded");
}

// Each case scripts one storage reply, then checks the returned id or the start of the error text.
TEST_F(Uploads, StorageReplies) {
  const std::string png = File("x.png");
  const std::string doc = File("y.txt");
  struct Case {
    const char* path;
    int status;
    const char* body;    // null: a flood
    const char* result;  // the id, or the error text
    bool ok;
  };
  // The large integer is above 2^53, so only exact integer handling gives back the same digits.
  // 12345.0 is a float printed without decimals.
  const Case cases[] = {
      {"x.png", 200, R"({"image_id":12345})", "12345", true},
      {"x.png", 200, R"({"resp_data":{"image_id":1152921504606846977}})", "1152921504606846977", true},
      {"x.png", 200, R"({"image_id":12345.0})", "12345", true},
      {"y.txt", 200, R"({"file_id":"f-1","image_id":"no"})", "f-1", true},
      {"y.txt", 200, R"({"image_id":"i"})", "upload y.txt: qiniu response missing file_id", false},
      {"x.png", 200, R"({"image_id":null})", "upload x.png: qiniu response missing image_id", false},
      {"x.png", 200, "not json", "upload x.png: qiniu upload: decode qiniu response: ", false},
      {"x.png", 200, R"([1])", "upload x.png: qiniu upload: decode qiniu response: ", false},
      {"x.png", 400, R"({"error":"bad token"})", R"(upload x.png: qiniu upload: qiniu HTTP 400: {"error":"bad token"})",
       false},
      {"y.txt", 200, nullptr, "upload y.txt: qiniu upload: read qiniu response: reply body larger than 67108864 bytes",
       false},
  };
  for (const auto& c : cases) {
    // answers keeps entries from earlier cases; the flood case still wins because flooded is
    // checked first.
    if (c.body)
      storage.answers[c.path] = {c.status, c.body};
    else
      storage.flooded.insert(c.path);
    auto r = Upload(nullptr, client, {std::string(c.path) == "x.png" ? png : doc}, progress);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().text();
      const auto& ids = std::string(c.path) == "x.png" ? r->ImageIDs : r->FileIDs;
      EXPECT_EQ(ids, std::vector<std::string>{c.result}) << c.body;
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      // Only a prefix is compared, since the decode cases end with the parser's own message.
      EXPECT_EQ(r.error().text().rfind(c.result, 0), 0u) << r.error().text();
    }
  }
}

TEST_F(Uploads, StorageRedirectsAreNotFollowed) {
  // The upload token must not travel on to wherever a redirect points.
  storage.server->post("/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "https://upload.qiniup.com/");
  });
  TlsServer* fresh = nullptr;
  {
    auto s = peers.serve({"up-z9.qiniup.com"});
    ASSERT_TRUE(s.ok());
    fresh = *s;
    fresh->post("/", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "https://upload.qiniup.com/");
      res.set_content("moved", "text/plain");
    });
  }
  TokenReply(R"({"resp_data":{"upload_token":"t","upload_zone":{"domains":["up-z9.qiniup.com"]}}})");
  auto r = Upload(nullptr, client, {File("x.png")}, progress);
  ASSERT_FALSE(r.ok());
  // The redirect is reported as a status other than 200 with its body, and the host it pointed at
  // gets no request.
  EXPECT_EQ(r.error().text(), "upload x.png: qiniu upload: qiniu HTTP 307: moved");
  EXPECT_EQ(fallback.server->request_count(), 0u);
}

TEST_F(Uploads, FilesThatCannotBeRead) {
  ::mkdir((dir / "folder.png").c_str(), 0700);
  auto r = Upload(nullptr, client, {dir / "folder.png"}, progress);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("upload folder.png: qiniu upload: copy file data: ", 0), 0u) << r.error().text();

  // A missing file fails at stat, before any token request or upload.
  r = Upload(nullptr, client, {dir / "gone.png"}, progress);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "upload gone.png: stat: stat " + (dir / "gone.png") + ": No such file or directory");
  EXPECT_EQ(storage.server->request_count(), 0u);
}

TEST(UploadChecks, ImagesByExtension) {
  struct Case {
    const char* path;
    bool image;
  };
  // Extensions match without regard to case and only in the last component. A name that starts
  // with a dot counts; a bare trailing dot does not.
  for (const Case& c : {Case{"a.jpg", true}, Case{"A.JPG", true}, Case{"x/y.Jpeg", true}, Case{"p.heic", true},
                        Case{"p.webp", true}, Case{"p.bmp", true}, Case{"p.gif", true}, Case{"p.png", true},
                        Case{"doc.PDF", false}, Case{"dir.png/file", false}, Case{"noext", false},
                        Case{".png", true}, Case{"a.png.txt", false}, Case{"a.", false}})
    EXPECT_EQ(IsImage(c.path), c.image) << c.path;
  EXPECT_EQ(KindOf("dir.png/file"), "file");
  EXPECT_EQ(BaseName("a/b/c.png"), "c.png");
  EXPECT_EQ(BaseName("c.png"), "c.png");
  // The trailing slash is dropped before the last component is taken.
  EXPECT_EQ(BaseName("a/b/"), "b");
  EXPECT_EQ(BaseName(""), ".");
}

TEST(UploadChecks, Validate) {
  TempDir dir;
  WriteFile(dir / "a.JPG", "x");
  WriteFile(dir / "b.PDF", "x");
  // An empty list passes.
  EXPECT_TRUE(Validate({}, true).ok());
  EXPECT_TRUE(Validate({dir / "a.JPG"}, true).ok());
  EXPECT_TRUE(Validate({dir / "a.JPG", dir / "b.PDF"}, false).ok());
  EXPECT_TRUE(Validate({dir.path()}, false).ok());  // a directory's status reads

  auto st = Validate({dir / "a.JPG", dir / "b.PDF"}, true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(),
            "笔记不支持文件附件，仅支持图片 (.jpg, .jpeg, .png, .gif, .bmp, .webp, .heic): " + (dir / "b.PDF"));
  // Paths are checked in order, so the missing file is reported before the PDF.
  st = Validate({dir / "missing.png", dir / "b.PDF"}, true);
  EXPECT_EQ(st.error().text(), "file not found: " + (dir / "missing.png"));
  st = Validate({dir / "a.JPG", ""}, false);
  EXPECT_EQ(st.error().text(), "file not found: ");
  // The limit itself passes.
  EXPECT_TRUE(Validate(std::vector<std::string>(9, dir / "a.JPG"), true).ok());
  // Ten missing paths fail on the count, which is checked before any stat.
  std::vector<std::string> ten(10, dir / "missing");
  st = Validate(ten, false);
  EXPECT_EQ(st.error().text(), "too many files: 10 (max 9)");
}

TEST(UploadChecks, UploadHosts) {
  // Accepted hosts: plain names, names with a port, IPv4 with a port, bracketed IPv6 with or
  // without a port, and names with underscores.
  for (const char* ok : {"up.qiniup.com", "up-z2.qiniup.com:443", "127.0.0.1:8443", "[::1]:8443", "[2001:db8::1]",
                         "host_name"})
    EXPECT_TRUE(validUploadHost(ok)) << ok;
  // Rejected hosts: an empty name or port, a non-digit or six-digit port, any of / @ ? #
  // whitespace or backslash, broken brackets, a scheme, two colons, and percent escapes.
  for (const char* bad : {"", ":443", "up.example:", "up.example:x", "up.example:123456", "a/b", "a@b", "a?b", "a#b",
                          "a b", "a\tb", "a\\b", "[::1", "[]", "[::1]x", "http://a", "a:1:2", "ex%61mple.com"})
    EXPECT_FALSE(validUploadHost(bad)) << bad;
}

}  // namespace
}  // namespace kelm::upload
