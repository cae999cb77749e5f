// The client against loopback TLS servers reached by their real host names through the
// CONNECT proxy, trusting the test CA through SSL_CERT_FILE.
#include "http/client.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "http/form.hpp"
#include "testing/tls/loopback_peers.hpp"
#include "testing/tls/multipart.hpp"

namespace tarmel::http {
namespace {

using namespace std::chrono_literals;
using testing::tls::LoopbackPeers;
using testing::tls::TlsServer;

// Each test reaches this name through the CONNECT proxy, so it needs no DNS entry; the server's
// certificate and the proxy's route are made for it in SetUp.
constexpr const char* kHost = "api.example.com";

class HttpChain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERTs stop the test at the first step that fails, so no test body runs against
    // half-built peers.
    auto started = peers.start();
    ASSERT_TRUE(started.ok()) << started.error();
    auto s = peers.serve({kHost});
    ASSERT_TRUE(s.ok()) << s.error();
    server = *s;
    // Runs last so every Client made in a test body sees the proxy and CA settings; the client
    // reads SSL_CERT_FILE when it is constructed, not per request.
    peers.apply_environment();
  }

  std::string url(const std::string& path) const { return std::string("https://") + kHost + path; }

  std::string write_file(const std::string& name, const std::string& bytes) const {
    std::string path = peers.dir() + "/" + name;
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before its path is returned; binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  LoopbackPeers peers;
  TlsServer* server = nullptr;
};

// Sets only the URL; the first test shows that the default method arrives as GET.
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Makes deterministic bytes that are not text and include NUL (i=0 gives 0; i=7 gives 7*131+1=918,
// masked to 150), so any truncation or text handling of a body shows up as a mismatch.
std::string binary_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

TEST_F(HttpChain, ReachesTheRealHostNameThroughTheProxy) {
  server->get("/v1/items", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Answer", "42");
    res.set_content(R"({"items":[]})", "application/json");
  });
  Client client;
  // The CA bundle that SetUp placed in SSL_CERT_FILE is the one the client took at construction.
  EXPECT_EQ(client.ca_file(), peers.ca().ca_file());
  Request req = get(url("/v1/items?q=a%20b"));
  // Custom headers must reach the server unchanged, which the checks on seen[0] confirm.
  req.headers = {{"Authorization", "Bearer secret-token"}, {"X-Tessel-App-Id", "kelm-cli/1.0"}};
  auto r = client.send(req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->body, R"({"items":[]})");
  // Looked up in lower case though the server set "X-Answer", so header lookup ignores case.
  ASSERT_NE(r->header("x-answer"), nullptr);
  EXPECT_EQ(*r->header("x-answer"), "42");
  ASSERT_NE(r->header("Content-Type"), nullptr);
  EXPECT_EQ(*r->header("Content-Type"), "application/json");
  EXPECT_FALSE(r->stopped);

  // Exactly one CONNECT, naming the host and port 443, so the client did not resolve the name
  // itself and made no second connection.
  EXPECT_EQ(peers.proxy().asked(), std::vector<std::string>{"api.example.com:443"});
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/items?q=a%20b");
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer secret-token");
  EXPECT_EQ(seen[0].headers.find("X-Tessel-App-Id")->second, "kelm-cli/1.0");
}

TEST_F(HttpChain, RefusesServersItCannotVerify) {
  server->get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  std::string other_dir = peers.dir() + "/other";
  ASSERT_EQ(::mkdir(other_dir.c_str(), 0700), 0);
  auto other = testing::tls::TestCa::create(other_dir);
  ASSERT_TRUE(other.ok()) << other.error();
  // The other name is routed to the same server, whose certificate names only api.example.com,
  // which gives the name-mismatch case below.
  peers.proxy().route("other.example.com", server->port());

  struct Case {
    const char* name;
    std::string ca_file;  // empty: libcurl's built-in bundle
    std::string url;
  } cases[] = {
      {"another CA", other->ca_file(), url("/")},
      {"the built-in bundle", "", url("/")},
      {"a bundle file that is not there", peers.dir() + "/missing.pem", url("/")},
      {"a certificate for another name", peers.ca().ca_file(), "https://other.example.com/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before each Client is made, because a client keeps the value it saw at construction.
    if (c.ca_file.empty()) {
      ::unsetenv("SSL_CERT_FILE");
    } else {
      ::setenv("SSL_CERT_FILE", c.ca_file.c_str(), 1);
    }
    Client client;
    auto r = client.send(get(c.url));
    // ASSERT rather than EXPECT, because r.error() below is only valid on a failed result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::tls) << r.error().message;
  }
  // No case got as far as an HTTP request, so every one failed in the handshake.
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(HttpChain, TheProxyRefusesUnknownHosts) {
  Client client;
  // The proxy has no route for this name, so its refusal of the CONNECT surfaces as
  // ErrorKind::proxy, not as a transfer or TLS error.
  auto r = client.send(get("https://unknown.example.net/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::proxy) << r.error().message;
  EXPECT_EQ(peers.proxy().asked(), std::vector<std::string>{"unknown.example.net:443"});
}

TEST_F(HttpChain, AnErrorStatusIsAReply) {
  server->get("/busy", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("try later", "text/plain");
  });
  Client client;
  auto r = client.send(get(url("/busy")));
  // A 503 is still a complete reply, so the result is ok and carries status, reason and body.
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->reason, "Service Unavailable");
  EXPECT_EQ(r->body, "try later");
}

// A TCP port that takes connections into its backlog and never says a word: a TLS
// handshake with it never ends.
class SilentPort {
 public:
  // Binding to the zero-filled address asks the kernel for a free loopback port, which getsockname
  // then reads back into a.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // sin_port is in network byte order and must be converted before it is handed to the proxy
    // route.
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(HttpChain, TimesOutOnAServerThatDoesNotAnswer) {
  // The handler blocks in hold(), and this test never calls release, so /stuck never replies.
  server->get("/stuck", [this](const httplib::Request&, httplib::Response&) { server->hold(); });
  SilentPort silent;
  peers.proxy().route("silent.example.com", silent.port());
  struct Case {
    const char* name;
    ClientOptions options;
    std::optional<std::chrono::milliseconds> per_request;
    std::string url;
  } cases[] = {
      {"client limit", ClientOptions{.timeout = 300ms}, std::nullopt, url("/stuck")},
      {"request limit over the client's", ClientOptions{.timeout = 60s}, 300ms, url("/stuck")},
      {"connect limit on a handshake that never ends", ClientOptions{.connect_timeout = 300ms},
       std::nullopt, "https://silent.example.com/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(c.options);
    Request req = get(c.url);
    // The second case shows that a per-request limit of 300ms replaces the client's 60s limit; the
    // third case passes through connect_timeout alone, since the silent port accepts TCP but never
    // answers the TLS hello.
    req.timeout = c.per_request;
    auto start = std::chrono::steady_clock::now();
    auto r = client.send(req);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::timeout) << r.error().message;
    // Far above 300ms but far below 60s, so a pass means the intended limit fired, not the
    // client's larger one.
    EXPECT_LT(took, 10s);
  }
}

// The server sends each chunk only after the client has seen the one before, so the
// chunks can only arrive if the client hands them over as they come.
TEST_F(HttpChain, StreamsAReplyChunkByChunkInOrder) {
  std::mutex m;
  std::condition_variable cv;
  int seen_chunks = 0;
  bool in_lockstep = true;
  server->get("/events", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 5; ++i) {
        std::string chunk = "data: " + std::to_string(i) + "\n\n";
        if (!sink.write(chunk.data(), chunk.size())) return false;
        std::unique_lock lock(m);
        // After writing chunk i, the server waits up to 10s for the client to have counted more
        // than i events; a wait that runs out clears in_lockstep, so buffering on the client side
        // would fail the test instead of hanging it.
        if (!cv.wait_for(lock, 10s, [&] { return seen_chunks > i; })) in_lockstep = false;
      }
      sink.done();
      return true;
    });
  });
  Client client(ClientOptions{.timeout = 30s});
  Request req = get(url("/events"));
  int heads = 0;
  std::string received;
  req.on_head = [&](const ResponseHead& head) {
    ++heads;
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.header("content-type"), nullptr);
    // on_head runs once, before any body byte is handed to on_data.
    EXPECT_TRUE(received.empty());
    return true;
  };
  req.on_data = [&](std::string_view chunk) {
    received.append(chunk);
    std::lock_guard lock(m);
    // A chunk may arrive split; count whole events.
    int events = 0;
    // Counts complete "\n\n"-terminated events across everything received, so a chunk split in
    // transit is counted only once whole: "data: 0\n\ndata: 1\n" counts 1.
    for (std::size_t at = 0; (at = received.find("\n\n", at)) != std::string::npos; at += 2) ++events;
    seen_chunks = events;
    cv.notify_all();
    return true;
  };
  auto r = client.send(req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(heads, 1);
  EXPECT_TRUE(in_lockstep);
  EXPECT_EQ(received, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\n");
  // A streamed body goes to on_data only, so Response::body stays empty.
  EXPECT_TRUE(r->body.empty());
  EXPECT_FALSE(r->stopped);
}

TEST_F(HttpChain, TheReceiverCanStopAnEndlessReply) {
  server->get("/forever", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
      std::string chunk = "data: more\n\n";
      return sink.write(chunk.data(), chunk.size());
    });
  });
  Client client(ClientOptions{.timeout = 30s});
  {
    Request req = get(url("/forever"));
    int chunks = 0;
    // Calls 1 and 2 return true, and call 3 returns false (3 < 3 fails), so the reply stops after
    // exactly three chunks.
    req.on_data = [&](std::string_view) { return ++chunks < 3; };
    auto r = client.send(req);
    // Stopping early is not an error: the result is ok, with stopped set and the status kept.
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->stopped);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(chunks, 3);
  }
  {
    Request req = get(url("/forever"));
    bool got_data = false;
    // Returning false from on_head ends the reply before any body, so on_data is never called.
    req.on_head = [](const ResponseHead&) { return false; };
    req.on_data = [&](std::string_view) { return got_data = true; };
    auto r = client.send(req);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->stopped);
    EXPECT_FALSE(got_data);
  }
}

// A reply body is held to the limit whether the client keeps it or hands it over.
TEST_F(HttpChain, RefusesABodyOverTheLimit) {
  // The captured number sets the body size: /bytes/1001 returns 1001 'x' bytes.
  server->get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/json");
  });
  struct Case {
    const char* name;
    std::size_t client_limit;
    std::optional<std::size_t> request_limit;
    bool streamed;
    std::size_t sent;
    bool ok;
  } cases[] = {
      {"exactly the limit", 1000, std::nullopt, false, 1000, true},
      {"one byte over", 1000, std::nullopt, false, 1001, false},
      {"one byte over, streamed", 1000, std::nullopt, true, 1001, false},
      {"the request's limit over the client's", 1000, 5000, false, 5000, true},
      {"the request's limit under the client's", 5000, 1000, true, 1001, false},
      {"no limit", 1000, 0, false, 300000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(ClientOptions{.timeout = 30s, .max_body = c.client_limit});
    Request req = get(url("/bytes/" + std::to_string(c.sent)));
    // A request limit, when present, replaces the client's in either direction; 0 removes the
    // limit, so the last case takes 300000 bytes past a client limit of 1000.
    req.max_body = c.request_limit;
    std::size_t streamed = 0;
    if (c.streamed)
      req.on_data = [&](std::string_view chunk) {
        streamed += chunk.size();
        return true;
      };
    auto r = client.send(req);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->body.size(), c.sent);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::too_large);
    // Every failing case has an effective limit of 1000 (the client's in two cases, the request's
    // in one), so one message fits them all.
    EXPECT_EQ(r.error().message, "reply body larger than 1000 bytes");
    // The error keeps the status of the head that had already arrived.
    EXPECT_EQ(r.error().status, 200);
    // Even when streaming, on_data is never handed more than the limit before the request fails.
    EXPECT_LE(streamed, 1000u);
  }
}

// A peer that floods (256 MiB, made as it goes): the default limit ends the request
// at 64 MiB, long before the time limit.
TEST_F(HttpChain, AFloodEndsAtTheDefaultLimit) {
  server->get("/flood", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      static const std::string chunk(1 << 20, '7');
      // offset is the count of bytes already written, and each call writes 1 MiB, so the provider
      // stops after 256 calls unless the client gives up first.
      if (offset >= (256u << 20)) {
        sink.done();
        return true;
      }
      return sink.write(chunk.data(), chunk.size());
    });
  });
  // Time enough to take the limit's worth through TLS and the proxy on a busy machine.
  Client client(ClientOptions{.timeout = 120s});
  const auto start = std::chrono::steady_clock::now();
  auto r = client.send(get(url("/flood")));
  // Prints the body size if the flood was unexpectedly accepted.
  ASSERT_FALSE(r.ok()) << r->body.size();
  EXPECT_EQ(r.error().kind, ErrorKind::too_large) << r.error().message;
  EXPECT_EQ(r.error().message, "reply body larger than " + std::to_string(kDefaultMaxBody) + " bytes");
  // Pins the default limit at 64 MiB (67108864 bytes).
  EXPECT_EQ(kDefaultMaxBody, 64u << 20);
  // Under the 120s time limit, so the request ended on size and not on time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 90s);
}

TEST_F(HttpChain, SendsAMultipartFormAsWritten) {
  std::string bytes = binary_bytes(300 * 1024);
  std::string path = write_file("photo.bin", bytes);
  server->post("/upload", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"image_id":"i1"})", "application/json");
  });
  Client client;
  Request req;
  req.method = "POST";
  req.url = url("/upload");
  req.body = Form{{FormPart::text("token", "upload-token"),
                   FormPart::file("file", path, "we\"ird\\name.png", "application/octet-stream")}};
  auto r = client.send(req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);

  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& type = seen[0].headers.find("Content-Type")->second;
  EXPECT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  // No Expect header, so the client does not wait for a 100 Continue before sending the form.
  EXPECT_EQ(seen[0].headers.find("Expect"), seen[0].headers.end());
  auto parts = testing::tls::parse_multipart(seen[0].body, testing::tls::multipart_boundary(type));
  ASSERT_TRUE(parts.ok()) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].disposition, R"(form-data; name="token")");
  // A text part carries no Content-Type of its own.
  EXPECT_EQ((*parts)[0].content_type, "");
  EXPECT_EQ((*parts)[0].data, "upload-token");
  EXPECT_EQ((*parts)[1].disposition, R"(form-data; name="file"; filename="we\"ird\\name.png")");
  EXPECT_EQ((*parts)[1].content_type, "application/octet-stream");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two 300 KiB strings.
  EXPECT_TRUE((*parts)[1].data == bytes);
}

TEST_F(HttpChain, RefusesFormsAndFilesItCannotSend) {
  Client client;
  struct Case {
    const char* name;
    Body body;
    ErrorKind kind;
  } cases[] = {
      {"a file that is not there", FileBody{peers.dir() + "/none"}, ErrorKind::body},
      {"a form file that is not there",
       Form{{FormPart::file("file", peers.dir() + "/none", "none", "")}}, ErrorKind::body},
      {"a line break in a file name",
       Form{{FormPart::file("file", write_file("ok.txt", "x"), "a\r\nX-Evil: 1", "")}},
       ErrorKind::invalid},
      {"a directory as the file", FileBody{peers.dir()}, ErrorKind::body},
  };
  server->post("/upload", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  // Not const, because each case's body is moved into its request.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = "POST";
    req.url = url("/upload");
    req.body = std::move(c.body);
    auto r = client.send(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
  }
  // Every case failed before a request reached the server: a missing or unreadable file gives
  // ErrorKind::body, and a CR LF in a file name gives invalid.
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(HttpChain, SendsBodiesFromTextFilesAndStreams) {
  server->post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "application/octet-stream");
  });
  server->put("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "application/octet-stream");
  });
  std::string bytes = binary_bytes(100 * 1024);
  std::string path = write_file("body.bin", bytes);
  Client client;

  Request text;
  text.method = "POST";
  text.url = url("/echo");
  text.headers = {{"Content-Type", "application/json"}};
  text.body = std::string(R"({"a":"<&>"})");

  Request file;
  file.method = "PUT";
  file.url = url("/echo");
  file.body = FileBody{path};

  std::size_t offset = 0;
  Request stream;
  stream.method = "POST";
  stream.url = url("/echo");
  stream.body = StreamBody{[&](char* buf, std::size_t n) -> json::Result<std::size_t, std::string> {
                             // Hands out at most 777 bytes per call: 102400 bytes come as 131 full
                             // reads (101787), then 613, then 0, which ends the body.
                             std::size_t k = std::min<std::size_t>({n, 777, bytes.size() - offset});
                             std::copy_n(bytes.data() + offset, k, buf);
                             offset += k;
                             return k;
                           },
                           std::nullopt};

  Request empty;
  empty.method = "POST";
  empty.url = url("/echo");

  // Sent in this order on one thread, so seen[i] matches the i-th request.
  for (const auto* req : {&text, &file, &stream, &empty}) {
    auto r = client.send(*req);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
  }
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].body, R"({"a":"<&>"})");
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_TRUE(seen[1].body == bytes);
  // A file body is sent with its size as Content-Length rather than chunked.
  EXPECT_EQ(seen[1].headers.find("Content-Length")->second, std::to_string(bytes.size()));
  EXPECT_TRUE(seen[2].body == bytes);
  EXPECT_EQ(seen[2].headers.find("Transfer-Encoding")->second, "chunked");
  EXPECT_EQ(seen[3].body, "");
  // A request with no body still sends Content-Length 0.
  EXPECT_EQ(seen[3].headers.find("Content-Length")->second, "0");
  for (const auto& s : seen) {
    // Without a type of the caller's, none is sent (not a URL-encoded form's).
    if (&s != &seen[0]) {
      EXPECT_EQ(s.headers.find("Content-Type"), s.headers.end());
    }
    EXPECT_EQ(s.headers.find("Expect"), s.headers.end());
  }

  // Copies method and URL, then replaces the body; an error string from the reader fails the
  // request as ErrorKind::body and keeps the reader's text as the message.
  Request failing = stream;
  failing.body = StreamBody{[](char*, std::size_t) -> json::Result<std::size_t, std::string> {
                              return std::string("the source broke");
                            },
                            std::nullopt};
  auto r = client.send(failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::body);
  EXPECT_EQ(r.error().message, "the source broke");
}

TEST_F(HttpChain, DoesNotFollowRedirectsUnlessAsked) {
  server->get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://api.example.com/new", 302);
  });
  server->get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("new", "text/plain"); });
  Request req = get(url("/old"));
  req.headers = {{"Authorization", "Bearer secret-token"}};

  // By default a 302 is returned as the reply, Location intact, and only one request reaches the
  // server.
  auto r = Client().send(req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 302);
  ASSERT_NE(r->header("Location"), nullptr);
  EXPECT_EQ(*r->header("Location"), "https://api.example.com/new");
  EXPECT_EQ(server->request_count(), 1u);

  // With follow_redirects set, the same request ends at /new.
  auto followed = Client(ClientOptions{.follow_redirects = true}).send(req);
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "new");
}

TEST_F(HttpChain, FiveRequestsAtOnceThroughOneClient) {
  server->get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    server->hold();
    res.set_content("done", "text/plain");
  });
  Client client(ClientOptions{.timeout = 30s});
  // Each slot starts as a failed result until its thread writes it; the threads write distinct
  // indexes and are joined before reading, so no lock is needed.
  std::vector<json::Result<Response, Error>> results(5, Error());
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] { results[i] = client.send(get(url("/slow"))); });
  }
  // All five must be held at the server at once, which proves that one client runs requests
  // concurrently rather than one after another.
  EXPECT_TRUE(server->wait_for_in_flight(5, 20s));
  server->release();
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body, "done");
  }
  EXPECT_EQ(server->max_in_flight(), 5);
}

TEST_F(HttpChain, CancelEndsRequestsInFlightAndRefusesLaterOnes) {
  server->get("/slow", [this](const httplib::Request&, httplib::Response&) { server->hold(); });
  Client client(ClientOptions{.timeout = 60s});
  // One Cancel is shared by both requests in flight and by the later request.
  auto cancel = std::make_shared<Cancel>();
  std::vector<json::Result<Response, Error>> results(2, Error());
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      Request req = get(url("/slow"));
      req.cancel = cancel;
      results[i] = client.send(req);
    });
  }
  ASSERT_TRUE(server->wait_for_in_flight(2, 20s));
  auto start = std::chrono::steady_clock::now();
  cancel->cancel();
  for (auto& t : threads) t.join();
  // The requests end within this bound after cancel(), so cancellation wakes a blocked transfer
  // rather than waiting on a 60s timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);  // not a poll interval
  for (const auto& r : results) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
  }
  Request later = get(url("/slow"));
  later.cancel = cancel;
  auto r = client.send(later);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
  // The request made after cancelling never reached the server, so it was refused before
  // connecting.
  EXPECT_EQ(server->request_count(), 2u);
  // Lets the held handlers return so the server can shut down.
  server->release();
}

TEST_F(HttpChain, ABrokenConnectionIsATransferError) {
  server->get("/drop", [](const httplib::Request& req, httplib::Response&) { TlsServer::drop_connection(req); });
  auto r = Client().send(get(url("/drop")));
  ASSERT_FALSE(r.ok());
  // A connection cut mid-reply is ErrorKind::transfer, not timeout or TLS.
  EXPECT_EQ(r.error().kind, ErrorKind::transfer) << r.error().message;
}

TEST_F(HttpChain, RefusesMalformedRequestsBeforeSending) {
  struct Case {
    const char* name;
    Request req;
    const char* message = nullptr;  // null: any text
  };
  // Starts each case from a valid GET and applies one change, so each case has exactly one flaw.
  auto with = [&](auto change) {
    Request r = get(url("/"));
    change(r);
    return r;
  };
  Case cases[] = {
      {"header name with a blank", with([](Request& r) { r.headers = {{"X Bad", "1"}}; })},
      {"header value with a line break",
       with([](Request& r) { r.headers = {{"X-Ok", "1\r\nX-Injected: 2"}}; })},
      {"method with a blank", with([](Request& r) { r.method = "GE T"; })},
      {"another scheme", with([](Request& r) { r.url = "ftp://api.example.com/"; })},
      {"URL with a blank", with([](Request& r) { r.url = "https://api.example.com/a b"; }),
       "invalid URL: https://api.example.com/a b"},
      {"host with a blank", with([](Request& r) { r.url = "https://a b/"; }), "invalid URL: https://a b/"},
      {"empty URL", with([](Request& r) { r.url.clear(); })},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client.send(c.req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::invalid) << r.error().message;
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // No case reached the proxy, so all checks ran before any connection.
  EXPECT_TRUE(peers.proxy().asked().empty());
}

TEST_F(HttpChain, SendsAUrlEncodedForm) {
  server->post("/oauth/token", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"access_token":"t"})", "application/json");
  });
  Request req;
  req.method = "POST";
  req.url = url("/oauth/token");
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The caller sets the Content-Type, since the client sends none of its own for a string body.
  req.body = form_urlencode({{"client_id", "kelm-cli-1 2"}, {"device_code", "a/b+c"}});
  auto r = Client().send(req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  // A space becomes '+', '/' becomes %2F and '+' becomes %2B, while '-' is kept as is.
  EXPECT_EQ(seen[0].body, "client_id=kelm-cli-1+2&device_code=a%2Fb%2Bc");
}

}  // namespace
}  // namespace tarmel::http
