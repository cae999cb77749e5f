// The token store against the keychain tool's stand-in.

#include "kelm-cli/internal/keychain/keychain.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kelm-cli/internal/auth/token.hpp"
#include "kelm-cli/test_support.hpp"

namespace kelm::keychain {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Sets the environment of one test and takes it back afterwards.
class Store : public ::testing::Test {
 protected:
  // BaseEnv supplies the variables for one test inside dir_; each one is recorded so TearDown can
  // remove it.
  void SetUp() override {
    for (const auto& [k, v] : testing::BaseEnv(dir_)) set(k, v);
  }
  void TearDown() override {
    for (const auto& k : names_) ::unsetenv(k.c_str());
  }
  void set(const std::string& k, const std::string& v) {
    ::setenv(k.c_str(), v.c_str(), 1);
    names_.push_back(k);
  }
  std::string storage() const { return dir_ / "home/Library/Application Support/kelm-cli"; }
  // The master key's value in the stand-in's file.
  std::string stored_item() const {
    // The file holds one line per item, as service, account and value separated by tabs. An empty
    // result means no master key item exists.
    const std::string items = ReadFile(dir_ / "keychain");
    const std::string prefix = "kelm-cli\tmaster.key\t";
    const auto at = items.find(prefix);
    if (at == std::string::npos) return "";
    return items.substr(at + prefix.size(), items.find('\n', at) - at - prefix.size());
  }
  TempDir dir_;
  std::vector<std::string> names_;
};

// The name contains <, & and >, which checks the escaping in the stored JSON.
auth::StoredToken token(const std::string& id) { return {id, "Alice <a&b>", "kelm-cli-dev", "tok-" + id, 1700000000123}; }

TEST_F(Store, FirstUseCreatesTheKeyAndFindsNothing) {
  // Get fetches the master key before it reads the file, so even a lookup that finds nothing
  // creates the key in the keychain.
  auto t = auth::LoadToken("42");
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.error().Is(ErrNotFound()));
  EXPECT_EQ(t.error().text(), "keychain: secret not found");
  const std::string log = ReadFile(dir_ / "keychain.log");
  EXPECT_NE(log.find("argv find-generic-password -s kelm-cli -wa master.key\n"), std::string::npos) << log;
  EXPECT_NE(log.find("argv -i\n"), std::string::npos) << log;
  EXPECT_NE(log.find("stdin add-generic-password -s kelm-cli -a master.key -w kelm-cli:base64:v1"), std::string::npos);
  // The secret travels on standard input only, never as an argument.
  const std::string item = stored_item();
  // 32 random bytes give 44 base64 characters, and base64 of those 44 gives 60, after the marker.
  ASSERT_EQ(item.size(), kBase64Marker.size() + 60);  // base64 of the 44-character key text
  std::size_t lines = 0;
  // Every logged argument line is checked for the encoded key. The count of two lines is the find
  // and the "-i" run.
  for (std::size_t at = 0; (at = log.find("argv ", at)) != std::string::npos; ++at, ++lines) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find(item.substr(kBase64Marker.size())), std::string::npos) << line;
  }
  // Exactly two tool runs: one find and one add.
  EXPECT_EQ(lines, 2u);
}

TEST_F(Store, RoundTripModesAndFreshNonces) {
  ASSERT_TRUE(auth::StoreToken(token("42")).ok());
  auto t = auth::LoadToken("42");
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t->UserName, "Alice <a&b>");
  EXPECT_EQ(t->AccessToken, "tok-42");
  EXPECT_EQ(t->GrantedAt, 1700000000123);
  const std::string file = storage() + "/42.enc";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(storage().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string json = auth::EncodeToken(token("42"));
  EXPECT_EQ(json,
            R"({"userId":"42","userName":"Alice \u003ca\u0026b\u003e","appId":"kelm-cli-dev","accessToken":"tok-42","grantedAt":1700000000123})");
  const std::string first = ReadFile(file);
  // 28 is the 12-byte nonce plus the 16-byte tag around a ciphertext as long as the JSON.
  EXPECT_EQ(first.size(), 28 + json.size());
  ASSERT_TRUE(auth::StoreToken(token("42")).ok());
  // Storing the same token again changes the file, because each seal draws a new nonce.
  EXPECT_NE(ReadFile(file), first);
  EXPECT_TRUE(auth::LoadToken("42").ok());
  // Nothing but the token file is left in the directory.
  std::size_t entries = 0;
  // An atomic write that left a temporary file behind would show up here.
  for (const auto& e : std::filesystem::directory_iterator(storage())) entries += e.path().filename() == "42.enc" ? 0 : 1;
  EXPECT_EQ(entries, 0u);
  // Deleting twice succeeds.
  EXPECT_TRUE(auth::DeleteToken("42").ok());
  EXPECT_TRUE(auth::DeleteToken("42").ok());
  EXPECT_TRUE(auth::LoadToken("42").error().Is(ErrNotFound()));
}

TEST_F(Store, DamagedFilesAndOtherRecordsAreRefused) {
  ASSERT_TRUE(auth::StoreToken(token("42")).ok());
  const std::string file = storage() + "/42.enc";
  const std::string good = ReadFile(file);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  std::string flipped = good;
  // Byte 20 lies past the 12-byte nonce, inside the ciphertext, so the tag check fails.
  flipped[20] = static_cast<char>(flipped[20] ^ 1);
  // A record sealed under the same key decrypts correctly. It is refused afterwards because its
  // user is 7, not 42.
  auto other = encryptData(auth::EncodeToken(token("7")), *getMasterKey(kService));
  ASSERT_TRUE(other.ok());
  // Sealing an empty value gives a valid 28-byte file whose plaintext is empty, so the failure
  // comes from JSON parsing.
  auto empty = encryptData("", *getMasterKey(kService));
  const Case cases[] = {
      {"a changed byte", flipped, "cipher: message authentication failed"},
      {"27 bytes", good.substr(0, 27), "invalid argument"},
      {"the record of another user", std::string(other->begin(), other->end()),
       "decode stored token: the record is not for user 42"},
      {"an empty value", std::string(empty->begin(), empty->end()),
       "decode stored token: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    WriteFile(file, c.bytes);
    auto t = auth::LoadToken("42");
    ASSERT_FALSE(t.ok()) << c.name;
    EXPECT_EQ(t.error().text(), c.error) << c.name;
    // None of these failures is ErrNotFound, so callers can tell damage from absence.
    EXPECT_FALSE(t.error().Is(ErrNotFound())) << c.name;
  }
  // A different master key: the old file no longer opens.
  WriteFile(file, good);
  const std::string other_key(32, 'k');
  // Replaces the keychain item with a different 32-byte key in the same double base64 form, while
  // the file is still sealed under the old key.
  WriteFile(dir_ / "keychain", "kelm-cli\tmaster.key\t" + std::string(kBase64Marker) +
                                   base64Encode(reinterpret_cast<const std::uint8_t*>(
                                                    base64Encode(reinterpret_cast<const std::uint8_t*>(other_key.data()), 32).data()),
                                                44) +
                                   "\n");
  EXPECT_EQ(auth::LoadToken("42").error().text(), "cipher: message authentication failed");
}

TEST_F(Store, UnusableKeychainItems) {
  // Ten bytes of key. The first case wraps their base64 in the marker form, so it decodes cleanly
  // but is too short.
  const std::string short_key = base64Encode(reinterpret_cast<const std::uint8_t*>("0123456789"), 10);
  const std::pair<std::string, std::string> cases[] = {
      {std::string(kBase64Marker) + base64Encode(reinterpret_cast<const std::uint8_t*>(short_key.data()), short_key.size()),
       "invalid argument"},
      {"not base64!", "illegal base64 data at input byte 8"},
      {std::string(kHexMarker) + "zz", "encoding/hex: invalid byte in hex string"},
  };
  for (const auto& [item, error] : cases) {
    WriteFile(dir_ / "keychain", "kelm-cli\tmaster.key\t" + item + "\n");
    EXPECT_EQ(auth::LoadToken("42").error().text(), error) << item;
    // Store fails with the same error and never writes, because the master key is fetched before
    // sealing.
    EXPECT_EQ(auth::StoreToken(token("42")).error().text(), error) << item;
  }
  EXPECT_FALSE(std::filesystem::exists(storage() + "/42.enc"));
  // A key stored as hexadecimal text of the base64 key is read too.
  const std::string key(32, 'x');
  const std::string text = base64Encode(reinterpret_cast<const std::uint8_t*>(key.data()), 32);
  std::string hex;
  // Builds lower-case hex of the key's base64 text, the other form read_item accepts.
  for (unsigned char c : text) {
    const char* d = "0123456789abcdef";
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  WriteFile(dir_ / "keychain", "kelm-cli\tmaster.key\t" + std::string(kHexMarker) + hex + "\n");
  ASSERT_TRUE(auth::StoreToken(token("42")).ok());
  EXPECT_TRUE(auth::LoadToken("42").ok());
}

TEST_F(Store, AFailingKeychainWritesNothing) {
  set("KELM_TEST_KEYCHAIN_FAIL", "36");
  auto st = auth::StoreToken(token("42"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "keychain: read master.key: exit status: 36");
  // The failure comes before create_dirs, so not even the storage directory exists.
  EXPECT_FALSE(std::filesystem::exists(storage()));
}

TEST_F(Store, SlowKeychainHitsTheDeadlineAndIsKilled) {
  // Far longer than the deadline, so that only the kill ends it in time, however busy
  // the machine.
  set("KELM_TEST_KEYCHAIN_DELAY_MS", "60000");
  const auto start = std::chrono::steady_clock::now();
  auto t = auth::LoadToken("42");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(), "context deadline exceeded");
  // The deadline is keychainTimeout, 5 seconds. The lower bound leaves 100 ms of slack for clock
  // measurement.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(20));
  // The tool was killed and reaped: its process is gone.
  const std::string log = ReadFile(dir_ / "keychain.log");
  // The pid is read from the log, after its first four characters.
  const pid_t pid = std::stoi(log.substr(4));
  EXPECT_EQ(::kill(pid, 0), -1);
  // ESRCH means no process has that id, so the tool was not left running or unreaped.
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(Store, TwoFirstRunsEndWithOneKey) {
  // Both runs look before either adds, so both find no key.
  set("KELM_TEST_KEYCHAIN_FIND_BARRIER", dir_ / "finds");
  pid_t kids[2];
  for (int i = 0; i < 2; ++i) {
    kids[i] = ::fork();
    if (kids[i] == 0) _exit(auth::StoreToken(token(i == 0 ? "1" : "2")).ok() ? 0 : 1);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::unsetenv("KELM_TEST_KEYCHAIN_FIND_BARRIER");
  // Both tokens open with the one surviving key, so neither process sealed with a key that was
  // discarded.
  EXPECT_EQ(auth::LoadToken("1")->AccessToken, "tok-1");
  EXPECT_EQ(auth::LoadToken("2")->AccessToken, "tok-2");
  // Both tried to add a key; the second found the first one's and used it.
  const std::string log = ReadFile(dir_ / "keychain.log");
  std::size_t adds = 0;
  for (std::size_t at = 0; (at = log.find("stdin add-generic-password", at)) != std::string::npos; ++at) ++adds;
  EXPECT_EQ(adds, 2u);
  const std::string items = ReadFile(dir_ / "keychain");
  // One line in the keychain file means a single master key item.
  EXPECT_EQ(std::count(items.begin(), items.end(), '\n'), 1);
}

TEST_F(Store, FileNamesAndQuoting) {
  const std::pair<std::string, std::string> names[] = {
      {"42", "42.enc"}, {"a b/c", "a_b_c.enc"}, {"用户", "__.enc"}, {"x.y_z-1", "x.y_z-1.enc"}, {"\xff", "_.enc"}};
  for (const auto& [key, file] : names) EXPECT_EQ(safeFileName(key), file);
  const std::pair<std::string, std::string> words[] = {
      {"", "''"}, {"kelm-cli", "kelm-cli"}, {"a:b=c+d%e@f,g./h_", "a:b=c+d%e@f,g./h_"}, {"a b", "'a b'"},
      {"it's", "'it'\"'\"'s'"}, {"$HOME", "'$HOME'"}};
  for (const auto& [value, quoted] : words) EXPECT_EQ(shellQuote(value), quoted);
}

TEST(StoreWithoutHome, FailsClearly) {
  // An account with no home directory: run as a user id that has no account entry.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without an entry";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const pid_t kid = ::fork();
  if (kid == 0) {
    ::unsetenv("HOME");
    if (::chdir(dir.path().c_str()) != 0 || ::setuid(54321) != 0) _exit(2);
    auto st = auth::StoreToken(token("42"));
    const bool clear = !st.ok() && st.error().text().find("no home directory") != std::string::npos;
    const bool nothing = !std::filesystem::exists(".kelm-cli");
    _exit(clear && nothing ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kelm::keychain
