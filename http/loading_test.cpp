// libcurl is loaded on the first request and not before.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "http/client.hpp"
#include "http/internal/curl_api.hpp"
#include "testing/tls/loopback_peers.hpp"

namespace tarmel::http {
namespace {

TEST(CurlLoading, ALibraryThatIsNotThereIsAClearError) {
  // No library has this name, so dlopen fails; the message must still contain the name, either
  // through dlerror or through the fallback.
  const char* names[] = {"libtarmel-no-such-curl.so.4"};
  auto r = internal::load_curl(names);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::unavailable);
  EXPECT_NE(r.error().message.find("cannot load libcurl"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("libtarmel-no-such-curl.so.4"), std::string::npos) << r.error().message;
}

TEST(CurlLoading, ALibraryWithoutCurlIsRefused) {
  // libm loads but has no curl symbols, so the error reports the first missing one.
  const char* names[] = {"libm.so.6"};
  auto r = internal::load_curl(names);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::unavailable);
  EXPECT_NE(r.error().message.find("lacks curl_"), std::string::npos) << r.error().message;
}

// Returns the command's standard output, or "" if popen fails.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// A program that links the client but sends nothing maps neither libcurl nor libssl.
TEST(CurlLoading, NothingIsLoadedUntilTheFirstRequest) {
  // Run with no URL, the probe sends nothing and must report both libraries as absent.
  const std::string probe = std::string(TARMEL_BIN_DIR) + "/http_probe";
  EXPECT_EQ(run(probe), "start libcurl=no libssl=no\n");

  testing::tls::LoopbackPeers peers;
  ASSERT_TRUE(peers.start().ok());
  auto server = peers.serve({"registry.example.org"});
  ASSERT_TRUE(server.ok()) << server.error();
  (*server)->get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  peers.apply_environment();
  // The child started by popen inherits the environment set by apply_environment. After one GET of
  // the loopback server, both libraries must appear, and they must not appear before it.
  EXPECT_EQ(run(probe + " https://registry.example.org/ping"),
            "start libcurl=no libssl=no\nstatus 200\nafter libcurl=yes libssl=yes\n");
}

}  // namespace
}  // namespace tarmel::http
