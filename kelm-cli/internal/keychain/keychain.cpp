/*
 * Stores each secret in its own file under ~/Library/Application Support/<service>, sealed with a
 * master key kept in the system keychain. Get, Set and Delete turn the key into a file path with
 * storageDir and safeFileName. Get and Set then fetch the master key before touching any file, so
 * a keychain failure leaves the disk unchanged. getMasterKey runs the security tool through
 * run_tool under one shared deadline: it reads the item with read_item, or draws a key and adds it
 * with add_item. If another process adds a key first, it rereads that one.
 */
#include "kelm-cli/internal/keychain/keychain.hpp"

#include <openssl/rand.h>

#include <exception>
#include <optional>

#include "kelm-cli/internal/output/utf8.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace kelm::keychain {

namespace platform = tarmel::platform;
using Clock = std::chrono::steady_clock;

namespace {

// Upper bound on the single command sent on the tool's standard input.
constexpr std::size_t kMaxCommandLine = 4096;

// Keeps only the platform message, so the platform error's details do not carry over.
Error from_platform(const platform::Error& e) { return Error::New(e.message); }

Error deadline_exceeded() { return Error::New("context deadline exceeded"); }

std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Runs the keychain tool with the time that is left; a tool still running at the
// deadline is killed and reaped.
Result<platform::ChildOutput> run_tool(std::vector<std::string> args, std::string_view input,
                                       Clock::time_point deadline) {
  // The time left is measured once, before spawning, and the whole exchange with the tool gets
  // that budget. Calls made in sequence therefore share one overall deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // An already spent deadline fails without starting a process.
  if (left.count() <= 0) return deadline_exceeded();
  const std::string tool = securityTool();
  // The tool's path becomes argv[0], ahead of the caller's arguments.
  args.insert(args.begin(), tool);
  platform::SpawnOptions options;
  options.argv = std::move(args);
  auto child = platform::spawn(options);
  if (!child.ok()) return Error::Wrap("keychain: run " + tool, from_platform(child.error()));
  auto out = child->communicate(input, left);
  if (!out.ok()) return Error::Wrap("keychain: run " + tool, from_platform(out.error()));
  // A timed-out child is reported as the deadline error; the platform layer has already dealt with
  // the child.
  if (out->timed_out()) return deadline_exceeded();
  return std::move(*out);
}

Result<Bytes> hex_decode(std::string_view s) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Each byte needs two digits, so an odd length fails before any digit is read.
  if (s.size() % 2 != 0) return Error::New("encoding/hex: odd length hex string");
  Bytes out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return Error::New("encoding/hex: invalid byte in hex string");
    // Upper- and lower-case digits are both accepted, so "4A" and "4a" give 74.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The item's text, or nothing when the keychain has none.
Result<std::optional<std::string>> read_item(std::string_view service, std::string_view account,
                                             Clock::time_point deadline) {
  // -w prints only the password, and -a names the account. Since account is the last argument,
  // "-wa account" reads as -w then -a account.
  auto run = run_tool({"find-generic-password", "-s", std::string(service), "-wa", std::string(account)}, "",
                      deadline);
  if (!run.ok()) return run.error();
  if (!run->status->success()) {
    // A missing item is detected by this text in either output stream and returned as an empty
    // optional, not as an error. Any other failure reports the tool's exit status.
    if ((run->out + run->err).find("could not be found") != std::string::npos) return std::optional<std::string>();
    return Error::New("keychain: read " + std::string(account) + ": " + run->status->text());
  }
  // Surrounding whitespace is trimmed, because the tool's output ends with a newline.
  const std::string text = trim(run->out);
  const std::string_view v = text;
  // Values with the base64 or hex marker are decoded. Any other text is returned as stored.
  if (v.substr(0, kBase64Marker.size()) == kBase64Marker) {
    auto b = base64Decode(v.substr(kBase64Marker.size()));
    if (!b.ok()) return b.error();
    return std::optional<std::string>(std::string(b->begin(), b->end()));
  }
  if (v.substr(0, kHexMarker.size()) == kHexMarker) {
    auto b = hex_decode(v.substr(kHexMarker.size()));
    if (!b.ok()) return b.error();
    return std::optional<std::string>(std::string(b->begin(), b->end()));
  }
  return std::optional<std::string>(text);
}

// Adds the item unless one is there already; false when it was.
Result<bool> add_item(std::string_view service, std::string_view account, std::string_view value,
                      Clock::time_point deadline) {
  // The stored value is the marker plus base64 of value. For the master key, value is already the
  // 44-character base64 text, so the stored item is the marker plus 60 characters.
  const std::string stored =
      std::string(kBase64Marker) + base64Encode(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  // The command goes to "security -i" on standard input, so the secret is not among the tool's
  // arguments. Each word is shell-quoted for the tool's own parsing.
  const std::string line = "add-generic-password -s " + shellQuote(service) + " -a " + shellQuote(account) + " -w " +
                           shellQuote(stored) + "\n";
  if (line.size() > kMaxCommandLine) return Error::New("keychain: command line too long");
  auto run = run_tool({"-i"}, line, deadline);
  if (!run.ok()) return run.error();
  if (run->status->success()) return true;
  // "already exists" means another process added the item first, so the result is false rather
  // than an error.
  if ((run->out + run->err).find("already exists") != std::string::npos) return false;
  return Error::New("keychain: add " + std::string(account) + ": " + run->status->text());
}

Result<Bytes> decode_master_key(const std::string& text) {
  auto key = base64Decode(text);
  if (!key.ok()) return key.error();
  // The item must decode to exactly 32 bytes. A shorter key, such as 10 bytes, gives "invalid
  // argument".
  if (key->size() != masterKeyBytes) return ErrInvalidArgument();
  return std::move(*key);
}

Result<Bytes> master_key(std::string_view service, Clock::time_point deadline) {
  auto item = read_item(service, kMasterKeyAccount, deadline);
  if (!item.ok()) return item.error();
  // The item holds base64 text of the key; read_item has already removed the outer marker
  // encoding.
  if (item->has_value()) return decode_master_key(**item);
  Bytes key(masterKeyBytes);
  // A new key is drawn only when the keychain has none.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return Error::New("random source failed");
  auto added = add_item(service, kMasterKeyAccount, base64Encode(key.data(), key.size()), deadline);
  if (!added.ok()) return added.error();
  // Only the process whose add succeeded uses its own freshly drawn key.
  if (*added) return key;
  // Another run created it first: use that one, so files it sealed stay readable.
  auto again = read_item(service, kMasterKeyAccount, deadline);
  if (!again.ok()) return again.error();
  if (!again->has_value()) return Error::New("keychain: master key vanished while it was being created");
  return decode_master_key(**again);
}

Result<std::string> file_path(std::string_view service, std::string_view key) {
  auto dir = storageDir(service);
  if (!dir.ok()) return dir.error();
  // The file name keeps only safe characters, so a key with "/" cannot leave the storage
  // directory; for example, "a b/c" becomes a_b_c.enc.
  return (platform::Path(*dir) / safeFileName(key)).string();
}

}  // namespace

const Error& ErrNotFound() {
  // A single static node, so callers can test for it with Is through any wrapping.
  static const Error e = Error::New("keychain: secret not found");
  return e;
}

std::string securityTool() {
  if (auto t = platform::get_env("KELM_CLI_SECURITY_TOOL"); t && !t->empty()) return *t;
  return "/usr/bin/security";
}

// Any exception thrown while talking to the keychain becomes an ordinary error instead of escaping
// to the caller.
Result<Bytes> getMasterKey(std::string_view service, std::chrono::milliseconds limit) {
  try {
    return master_key(service, Clock::now() + limit);
  } catch (const std::exception& e) {
    return Error::New(std::string("keychain: unexpected failure: ") + e.what());
  }
}

Result<std::string> storageDir(std::string_view service) {
  auto home = platform::home_dir();
  // Both a failed lookup and an empty home directory give this error, before any path is built.
  if (!home.ok() || home->empty())
    return Error::New("keychain: no home directory to keep the token files in (set HOME)");
  return (platform::Path(*home) / "Library" / "Application Support" / std::string(service)).string();
}

std::string safeFileName(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size();) {
    std::uint32_t cp = 0;
    // DecodeUTF8 returns the length of the sequence at i. Only one-byte characters can be kept, so
    // each multi-byte character becomes a single "_".
    const std::size_t n = output::DecodeUTF8(key, i, cp);
    const bool keep = n == 1 && ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
                                 (cp >= '0' && cp <= '9') || cp == '.' || cp == '_' || cp == '-');
    out += keep ? static_cast<char>(cp) : '_';
    // A zero length still advances one byte, so invalid bytes such as 0xff become one "_" each and
    // the loop always ends.
    i += n == 0 ? 1 : n;
  }
  return out + ".enc";
}

std::string shellQuote(std::string_view value) {
  if (value.empty()) return "''";
  bool bare = true;
  for (const char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '@' || c == '%' || c == '+' || c == '=' || c == ':' || c == ',' || c == '.' || c == '/' ||
                    c == '-';
    bare = bare && ok;
  }
  // Made only of characters the shell treats literally, the word needs no quotes.
  if (bare) return std::string(value);
  std::string out = "'";
  for (const char c : value) {
    // A single quote cannot appear inside single quotes. It closes the quote, adds a double-quoted
    // ', and reopens, so it's becomes 'it'"'"'s'.
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  return out + "'";
}

Result<std::string> Get(std::string_view key) {
  // Path errors come first, then the master key. The master key is fetched even when no file
  // exists, so a first Get creates it.
  auto path = file_path(kService, key);
  if (!path.ok()) return path.error();
  auto master = getMasterKey(kService);
  if (!master.ok()) return master.error();
  auto bytes = platform::read_kept_file(*path, kMaxTokenFileBytes);
  if (!bytes.ok()) {
    // Only a missing file maps to ErrNotFound. Other read errors, including files that are too
    // large or not regular, carry the path.
    if (bytes.error().not_found()) return ErrNotFound();
    return Error::New("keychain: read " + *path + ": " + bytes.error().message);
  }
  return decryptData(*bytes, *master);
}

Status Set(std::string_view key, std::string_view value) {
  auto path = file_path(kService, key);
  if (!path.ok()) return path.error();
  auto master = getMasterKey(kService);
  if (!master.ok()) return master.error();
  // The storage directory is created with mode 0700 only after the master key has been obtained.
  if (auto made = platform::create_dirs(platform::Path(*path).parent_path(), 0700); !made.ok())
    return from_platform(made.error());
  auto sealed = encryptData(value, *master);
  if (!sealed.ok()) return sealed.error();
  // Written whole with mode 0600 through the platform's atomic write.
  auto written = platform::write_file_atomic(
      *path, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()), 0600);
  if (!written.ok()) return from_platform(written.error());
  return {};
}

Status Delete(std::string_view key) {
  // No master key is needed: removal never touches the keychain.
  auto path = file_path(kService, key);
  if (!path.ok()) return path.error();
  auto removed = platform::remove_file(*path);
  if (!removed.ok()) return from_platform(removed.error());
  return {};
}

}  // namespace kelm::keychain
