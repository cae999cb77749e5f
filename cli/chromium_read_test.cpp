// Real pages through a real browser: Debian's Chromium, headless, with the test
// extension of testing/extension, starts the bridge host; pages come from a loopback
// server of the test. tarmel-web reads them in each output form, the MCP SDK client
// reads one through tarmel-mcp-server, large pages come back whole over the browser's
// own native messaging with the host's memory bounded, a screenshot is a PNG of the
// viewport, and a browser that closes during a read leaves the client a clear error
// and no trace of the host. Each test starts one browser (cli/chromium_support.hpp
// says how it is run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/chromium_support.hpp"
#include "json/reader.hpp"
#include "protocol/read/actions_download.hpp"
#include "protocol/read/read_response.hpp"
#include "protocol/read/responses.hpp"
#include "testing/sanitizers.hpp"

namespace tarmel::cli {
namespace {

using namespace chromium;
using ::testing::HasSubstr;
namespace read = protocol::read;

// The page reports its viewport once it is drawn (frames are drawn only for the tab
// in front, which is the one a capture takes).
constexpr std::string_view kViewportPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Viewport</title></head>"
    "<body style=\"margin:0;background:#1e6cb4\"><p>viewport</p><script>"
    "requestAnimationFrame(() => fetch(`/viewport-size?w=${innerWidth}&h=${innerHeight}"
    "&dpr=${devicePixelRatio}`));</script></body></html>";

// A query value of a request target ("w" of "/p?w=800&h=600").
std::string query_value(const std::string& target, const std::string& name) {
  const std::size_t at = target.find(name + "=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 1;
  return target.substr(from, target.find('&', from) - from);
}

TEST(ChromiumRead, RealPagesArriveWholeThroughTarmelWebAndTheMcpServer) {
  PageServer pages;
  ASSERT_TRUE(pages.started());
  const std::string small = page_text(1024, true, 12);
  pages.page("/small.html", text_page("Small page", small));
  pages.page("/viewport.html", std::string(kViewportPage));
  BridgedBrowser b;
  ASSERT_EQ(b.failure(), "");
  const std::string url = pages.url("/small.html");

  {
    SCOPED_TRACE("read --format text prints the page text");
    const Exited r = b.web_command({"read", "--local", "--browser", "chromium", url});
    ASSERT_EQ(r.status, 0) << r.err << b.browser().output();
    EXPECT_EQ(r.out, small + "\n");
  }
  {
    SCOPED_TRACE("read --format compact");
    const Exited r = b.web_command({"read", "--local", "--browser", "chromium", "--format", "compact", url});
    ASSERT_EQ(r.status, 0) << r.err;
    auto v = json::parse(r.out);
    ASSERT_TRUE(v.ok()) << r.out;
    EXPECT_EQ(v->find("text")->as_string(), small);
    EXPECT_EQ(v->find("url")->as_string(), url);
    EXPECT_EQ(v->find("title")->as_string(), "Small page");
    EXPECT_FALSE(v->find("canContinue")->as_bool());
    EXPECT_TRUE(v->find("sessionId")->is_string());
  }
  {
    SCOPED_TRACE("read --format json");
    const Exited r = b.web_command({"read", "--local", "--browser", "chromium", "--format", "json", url});
    ASSERT_EQ(r.status, 0) << r.err;
    auto response = json::from_text<read::ReadResponse>(r.out);
    ASSERT_TRUE(response.ok()) << r.out;
    EXPECT_EQ(response->text, small);
    EXPECT_EQ(response->trace.url, url);
    EXPECT_EQ(response->trace.title, "Small page");
    EXPECT_FALSE(response->can_continue);
    ASSERT_FALSE(response->chunks.empty());
    EXPECT_EQ(response->stats.screens, response->chunks.size());
    std::string joined;
    for (const auto& c : response->chunks) joined += c.text;
    EXPECT_EQ(joined, small);
  }
  {
    SCOPED_TRACE("the MCP SDK client through tarmel-mcp-server");
    write_text(b.home() + "/small.txt", small);
    const std::string shots = b.home() + "/mcp-shots";
    fs::create_directories(shots);
    const Exited r = run_argv({"/usr/bin/env", "node", testing::source_root() + "/testing/mcp/real_browser.mjs",
                               TARMEL_BIN_DIR, b.home(), url, b.home() + "/small.txt", shots},
                              b.env(), std::chrono::seconds(90));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("3 passed, 0 failed")) << r.out << r.err;
  }
  {
    SCOPED_TRACE("a screenshot is a PNG of the viewport");
    const std::string dir = b.home() + "/shots";
    const Exited r =
        b.web_command({"screenshot", "--local", "--browser", "chromium", "--url", pages.url("/viewport.html"), "-o", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    auto manifest = json::from_text<read::CaptureScreenshotResponse>(r.out);
    ASSERT_TRUE(manifest.ok()) << r.out;
    ASSERT_EQ(manifest->screenshots.size(), 1u) << r.out;
    const auto& shot = manifest->screenshots[0];
    const auto size = png_size(read_text(dir + "/" + shot.filename));
    ASSERT_TRUE(size.has_value()) << "not a whole PNG: " << dir << "/" << shot.filename;
    const auto report = pages.wait_for_request("/viewport-size?", std::chrono::seconds(10));
    ASSERT_TRUE(report.has_value()) << "the page never reported its viewport";
    const double dpr = std::stod(query_value(*report, "dpr"));
    EXPECT_EQ(size->first, static_cast<std::uint32_t>(std::stoi(query_value(*report, "w")) * dpr + 0.5)) << *report;
    EXPECT_EQ(size->second, static_cast<std::uint32_t>(std::stoi(query_value(*report, "h")) * dpr + 0.5)) << *report;
    EXPECT_EQ(shot.width, size->first);
    EXPECT_EQ(shot.height, size->second);
  }

  // Large pages: the reply crosses the browser's native messaging to the host as one
  // message of about twice the text (the text and its chunks).
  const pid_t host = static_cast<pid_t>(b.entry().pid);
  const std::uint64_t before_kib = testing::status_kib(host, "VmHWM");
  std::size_t largest = 0;
  for (const std::size_t bytes : {std::size_t{1} << 10, std::size_t{1} << 20, std::size_t{16} << 20}) {
    SCOPED_TRACE("a page of " + std::to_string(bytes) + " bytes of text");
    const std::string text = page_text(bytes, false, 256, static_cast<std::uint32_t>(bytes));
    const std::string path = "/text-" + std::to_string(bytes) + ".html";
    pages.page(path, text_page("Text", text));
    const auto started = std::chrono::steady_clock::now();
    const Exited r = b.web_command({"read", "--local", "--browser", "chromium", "--timeout-ms", "240000", pages.url(path)},
                                   std::chrono::seconds(260));
    ASSERT_EQ(r.status, 0) << r.err;
    std::printf("read of %zu bytes of text: %lld ms\n", bytes,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    EXPECT_EQ(r.out.size(), text.size() + 1);
    EXPECT_TRUE(r.out == text + "\n") << "the text differs";
    largest = bytes;
  }
  const std::uint64_t after_kib = testing::status_kib(host, "VmHWM");
  ASSERT_GT(after_kib, 0u);
  // The host holds the one message, what was parsed out of it and the reply it writes
  // (about three times the message), with room for how the allocator lays them out on
  // machines of other sizes and loads.
  const std::uint64_t message_kib = 2 * largest / 1024;
  // Under AddressSanitizer: redzones, shadow and the quarantine of freed blocks.
  constexpr std::uint64_t kFactor = testing::kAddressSanitizer ? 12 : 6;
  EXPECT_LE(after_kib, before_kib + kFactor * message_kib)
      << "peak before the large pages " << before_kib << " KiB, after " << after_kib << " KiB";
  std::printf("host peak RSS: %llu KiB before the large pages, %llu KiB after the 16 MiB page\n",
              static_cast<unsigned long long>(before_kib), static_cast<unsigned long long>(after_kib));
}

TEST(ChromiumRead, BrowserClosingMidReadGivesAClearErrorAndTheHostCleansUp) {
  PageServer pages;
  ASSERT_TRUE(pages.started());
  pages.hold("/slow.html", "<!doctype html><html><head><title>Slow</title></head><body><p>still loading");
  BridgedBrowser b;
  ASSERT_EQ(b.failure(), "");
  const protocol::BridgeRegistryEntry entry = b.entry();

  auto read = platform::spawn(platform::SpawnOptions{
      {kWeb, "read", "--local", "--browser", "chromium", pages.url("/slow.html")}, false, b.env()});
  ASSERT_TRUE(read.ok()) << read.error().message;
  // The page has been asked for: the command is in the browser, waiting on the load.
  ASSERT_TRUE(pages.wait_for_request("/slow.html", std::chrono::seconds(30)).has_value()) << b.browser().output();
  ASSERT_TRUE(b.browser().stop()) << b.browser().output();

  auto done = read->communicate("", std::chrono::seconds(30));
  ASSERT_TRUE(done.ok()) << done.error().message;
  ASSERT_TRUE(done->status.has_value()) << "tarmel-web read did not end";
  EXPECT_EQ(done->status->code, 1);
  EXPECT_EQ(done->out, "");
  EXPECT_EQ(done->err,
            "Error: command was dispatched but its result was lost: extension port closed after the command was "
            "dispatched; result was lost\n");

  EXPECT_TRUE(eventually([&] { return !registered(b.registry_path()) && !fs::exists(fs::symlink_status(entry.socket_path)); },
                         std::chrono::seconds(20)))
      << read_text(b.registry_path());
  EXPECT_TRUE(eventually([&] { return ::kill(static_cast<pid_t>(entry.pid), 0) != 0; }, std::chrono::seconds(10)));
  const std::string log = b.log();
  EXPECT_THAT(log, HasSubstr("\"event\":\"browser_command.result_unknown\""));
  EXPECT_THAT(log, HasSubstr("\"reason\":\"stdin_closed\""));
  EXPECT_THAT(log, HasSubstr("\"registryRemoved\":true"));
}

}  // namespace
}  // namespace tarmel::cli
