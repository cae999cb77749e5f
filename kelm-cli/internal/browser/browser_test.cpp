/*
 * Puts a fake opener script first on PATH that logs its arguments. It then checks that empty and
 * non-web links are refused, that a web link reaches the opener unchanged, and that an opener
 * missing from PATH yields an error starting "open browser: ".
 */
#include "kelm-cli/internal/browser/browser.hpp"
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kelm-cli/test_support.hpp"

namespace kelm::browser {
namespace {

TEST(OpenURL, OnlyWebLinksReachTheOpener) {
  testing::TempDir dir;
  const std::string log = dir / "opened";
  const std::string opener = dir / (
#if defined(__APPLE__)
                                        "open"
#else
                                        "xdg-open"
#endif
                                    );
  // The script prints each argument on its own line and appends, so the single URL argument shows
  // up as exactly one log line.
  testing::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + log + "\n");
  ::chmod(opener.c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path() + ":/usr/bin:/bin").c_str(), 1);

  EXPECT_EQ(OpenURL("").error().text(), "empty URL");
  for (const char* bad : {"file:///etc/passwd", "-a Calculator", "/Applications/x.app", "javascript:alert(1)"})
    EXPECT_FALSE(OpenURL(bad).ok()) << bad;
  ASSERT_TRUE(OpenURL("https://kelm.tarmel.ai/device?user_code=AB-CD").ok());
  // The opener is not waited for: its line, however slowly a busy machine starts it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // OpenURL does not wait for the child, so the log is polled every 10 ms for up to 30 seconds
  // until the script has written.
  while (testing::ReadFile(log).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::ReadFile(log), "https://kelm.tarmel.ai/device?user_code=AB-CD\n");

  ::setenv("PATH", "/nonexistent", 1);
  auto st = OpenURL("http://x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text().rfind("open browser: ", 0), 0u);
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace kelm::browser
