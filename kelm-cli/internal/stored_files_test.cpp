// Every file kelm-cli replaces by rename, with things planted beside it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "kelm-cli/internal/auth/device_flow.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "kelm-cli/internal/keychain/keychain.hpp"
#include "kelm-cli/internal/update/update.hpp"
#include "kelm-cli/test_service.hpp"
#include "testing/planted.hpp"

namespace kelm {
namespace {

// On failure it records the status's error text as a test failure, so a failing write shows why;
// it returns the result so each check below can open a && chain that stops at the first failure.
bool ok(const Status& s) {
  EXPECT_TRUE(s.ok()) << s.error().text();
  return s.ok();
}

TEST(StoredFiles, NothingPlantedBesideAFileStopsItsWrite) {
  testing::TempDir dir;
  testing::ScopedEnv env(testing::BaseEnv(dir));
  const std::string config = dir / "config";

  core::Config c;
  c.DeviceID = "d";
  // The same key "k" that keychain::Set stores under below, placed in the keychain's storage
  // directory.
  const std::string token_file = *keychain::storageDir(keychain::kService) + "/" + keychain::safeFileName("k");
  const auth::DeviceAuthResponse pending{"D", "U", "https://kelm.tarmel.ai/oauth/device?user_code=U", 600, 0};
  const std::string cache = config + "/update-check.json";
  // Each entry gives a name, the path of the file and a step that writes it and reads it back,
  // true only when the read matches the write.
  tarmel::testing::expect_writes_past_planted_things(
      {{"config.json", config + "/config.json",
        [&] { return ok(core::SaveConfig(c)) && core::LoadConfig().ok() && core::LoadConfig()->DeviceID == "d"; }},
       {"a token file", token_file,
        [&] { return ok(keychain::Set("k", "secret")) && keychain::Get("k").ok() && *keychain::Get("k") == "secret"; }},
       {"device_auth_pending.json", config + "/device_auth_pending.json",
        [&] {
          // True only when the pending record saves and then loads back present.
          return ok(auth::SavePendingDevice(&pending, {"kelm-cli-x", "https://kelm.tarmel.ai/oauth"})) &&
                 auth::LoadPendingDevice().ok() && *auth::LoadPendingDevice();
        }},
       {"update-check.json", cache,
        [&] {
          // saveCache ignores its failures and returns nothing, so success is judged only by
          // reading the version back, with the same clock, as fresh.
          update::saveCache(cache, "0.5.0", std::chrono::system_clock::now());
          return update::cachedLatest(cache, std::chrono::system_clock::now()) == "0.5.0";
        }}},
      dir.path());
}

// What is no file at update-check.json is refused at once and counts as no cache, as a
// damaged one does; the next check's cache replaces it.
TEST(StoredFiles, AnUpdateCacheThatIsNoFileIsNone) {
  testing::TempDir dir;
  const std::string cache = dir / "config/update-check.json";
  const auto now = std::chrono::system_clock::now();
  for (const tarmel::testing::NotAKeptFile& n : tarmel::testing::not_kept_files(update::kMaxCacheBytes)) {
    SCOPED_TRACE(n.what);
    // Each kind starts from no file, since the previous pass left a written cache here.
    std::filesystem::remove(cache);
    n.plant(cache);
    tarmel::testing::within_a_minute(cache, [&] { EXPECT_EQ(update::cachedLatest(cache, now), ""); });
    // The new cache must take the planted thing's place, reading back as "0.5.0".
    update::saveCache(cache, "0.5.0", now);
    EXPECT_EQ(update::cachedLatest(cache, now), "0.5.0");
  }
}

}  // namespace
}  // namespace kelm
