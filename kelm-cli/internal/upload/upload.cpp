/*
 * Uploads local files as attachments. For each path, the code reads the file's size with stat and
 * asks the service's call_kelm_api tool for an upload token. It then posts the file as a multipart
 * form to the host named in the token reply and keeps the id from the storage reply. Upload runs
 * up to maxConcurrency worker threads that claim paths from a shared index in a Group. The first
 * error stops new claims and cancels the context the running uploads share. The steps run
 * uploadOne → parseTokenResponse → uploadToQiniu → extractID, and each adds its own prefix to
 * errors, so a message shows where it failed.
 */
#include "kelm-cli/internal/upload/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "json/reader.hpp"
#include "kelm-cli/internal/output/output.hpp"
#include "kelm-cli/internal/output/utf8.hpp"

namespace kelm::upload {

namespace j = tarmel::json;
namespace http = tarmel::http;

namespace {

// Formats an OS error as "op path: reason" from the errno value e, e.g. "stat /x: No such file or
// directory".
std::string os_text(const std::string& op, const std::string& path, int e) {
  return op + " " + path + ": " + std::strerror(e);
}

// Lower-cases only the bytes A–Z and leaves every other byte as it is, so ".PNG" compares equal to
// ".png".
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Returns the member only when it exists and is an object, so callers can chain lookups without
// checking kinds; a string or array under key counts as absent.
const j::JsonValue* object_at(const j::JsonValue& v, std::string_view key) {
  const j::JsonValue* m = v.find(key);
  return m != nullptr && m->is_object() ? m : nullptr;
}

// The first of several failing tasks, and whether any failed.
struct Group {
  // Guards every field below; workers hold it only briefly and never while an upload is running.
  std::mutex mu;
  // Index in paths of the next file to claim. Files are claimed in path order, though they may
  // finish in any order.
  std::size_t next = 0;
  // Number of uploads finished so far, which numbers the progress lines (1 for the first to
  // finish).
  int finished = 0;
  // Set once, by the first failing worker; later errors are dropped, and once it is set no worker
  // claims another path.
  std::optional<Error> first;
  UploadResult result;
};

}  // namespace

// Trailing slashes are dropped before the last component is taken: "a/b/" → "a/b" → "b". A path of
// only slashes yields "/", and an empty path yields ".".
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Scans back from the end and stops at the first '/', so only the last component's extension
// counts: "dir.png/file" has none, ".png" has ".png", and "a." gives ".", which matches no type.
bool IsImage(std::string_view path) {
  std::string_view ext;
  for (std::size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') {
      ext = path.substr(i - 1);
      break;
    }
  }
  const std::string e = lower_ascii(ext);
  for (const char* image : {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".heic"})
    if (e == image) return true;
  return false;
}

std::string KindOf(std::string_view path) { return IsImage(path) ? "image" : "file"; }

// Checks the count before touching the disk, then each path in order, stopping at the first
// problem. Only stat is called, so a directory passes; whether the file can be read is first
// tested at upload time.
Status Validate(const std::vector<std::string>& paths, bool note_mode) {
  if (paths.size() > maxFiles)
    return Error::New("too many files: " + std::to_string(paths.size()) + " (max " + std::to_string(maxFiles) + ")");
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return Error::New("file not found: " + p);
    // In note mode any non-image path is refused, with a fixed message that lists the accepted
    // extensions.
    if (note_mode && !IsImage(p))
      return Error::New("笔记不支持文件附件，仅支持图片 (.jpg, .jpeg, .png, .gif, .bmp, .webp, .heic): " + p);
  }
  return {};
}

// Checks three fixed places in order and returns the first object found. A "resp_data" directly
// under "result" is not one of them, so {"result":{"resp_data":…}} yields null.
const j::JsonValue* findRespData(const j::JsonValue& payload) {
  if (const auto* r = object_at(payload, "resp_data")) return r;
  if (const auto* body = object_at(payload, "body"))
    if (const auto* r = object_at(*body, "resp_data")) return r;
  if (const auto* result = object_at(payload, "result"))
    if (const auto* body = object_at(*result, "body"))
      if (const auto* r = object_at(*body, "resp_data")) return r;
  return nullptr;
}

bool validUploadHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  // For a bracketed IPv6 literal, close < 3 requires at least two characters inside, so "[]" fails
  // and "[::1]" (close = 4) passes. Inside the brackets only hex digits, ':' and '.' are allowed.
  if (!host.empty() && host.front() == '[') {  // an IPv6 literal
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (char ch : host.substr(1, close - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(ch)) || ch == ':' || ch == '.')) return false;
    // The bracketed part is already checked, so the character check on the name below does not
    // run.
    name = {};
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // Splits at the first ':' only, so "a:1:2" leaves the port "1:2", which the digit check
    // rejects.
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty()) return false;
    for (char ch : name) {
      const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                      ch == '.' || ch == '_';
      if (!ok) return false;
    }
  }
  // The port may be absent. If present, it must be one to five digits, so "123456" and "x" fail.
  if (port.size() > 5) return false;
  for (char ch : port)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// Requires a non-empty string upload_token. The URL starts as DefaultUploadURL and is replaced
// only when upload_zone.domains is a non-empty array whose first entry is a non-empty string.
// Later domains are ignored, and a first entry that is empty or not a string keeps the default.
Result<UploadTarget> parseTokenResponse(const j::JsonValue& payload) {
  const j::JsonValue* data = findRespData(payload);
  if (data == nullptr) return Error::New("unexpected token response: missing resp_data");
  const j::JsonValue* token = data->find("upload_token");
  if (token == nullptr || !token->is_string() || token->as_string().empty())
    return Error::New("unexpected token response: missing upload_token");
  UploadTarget t{std::string(token->as_string()), std::string(DefaultUploadURL)};
  if (const auto* zone = object_at(*data, "upload_zone")) {
    const j::JsonValue* domains = zone->find("domains");
    if (domains != nullptr && domains->is_array() && !domains->as_array().empty()) {
      const j::JsonValue& first = domains->as_array()[0];
      if (first.is_string() && !first.as_string().empty()) {
        const std::string host(first.as_string());
        // The token goes wherever this names, so it must name a host and nothing more.
        if (!validUploadHost(host))
          return Error::New("unexpected token response: upload host " + output::Quote(host) +
                            " is not a bare host name");
        t.URL = "https://" + host;
      }
    }
  }
  return t;
}

// Sends the token and the file as a two-part form to url. The reply is returned only when the
// status is 200 and the body parses to a JSON object.
Result<j::JsonValue> uploadToQiniu(const client::Context& ctx, const http::Client& storage, const std::string& url,
                                   const std::string& token, const std::string& path) {
  // The file is opened here so that a missing or unreadable one fails as itself; the
  // form then streams it, so it is never held in memory whole.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::New(os_text("open", path, errno));
  ::close(fd);

  http::Request req;
  req.method = "POST";
  req.url = url;
  req.body = http::Form{{http::FormPart::text("token", token),
                         http::FormPart::file("file", path, BaseName(path), "application/octet-stream")}};
  req.cancel = ctx;
  auto res = storage.send(req);
  // Sorts transport failures by kind. A failure reading the file while it streams is a body error.
  // An error with a status set came after the reply started, such as a reply over max_body.
  // Anything else passes through unchanged.
  if (!res.ok()) {
    const http::Error& e = res.error();
    if (e.kind == http::ErrorKind::body) return Error::New("copy file data: " + e.message);
    if (e.status != 0) return Error::New("read qiniu response: " + e.message);
    return Error::New(e.message);
  }
  // Any status other than 200 is an error, redirects included since the client does not follow
  // them. The error carries at most 200 characters of the reply body.
  if (res->status != 200)
    return Error::New("qiniu HTTP " + std::to_string(res->status) + ": " + output::TruncateRunes(res->body, 200));
  auto reply = j::parse(res->body);
  if (!reply.ok()) return Error::New("decode qiniu response: " + reply.error().display());
  if (!reply->is_object()) return Error::New("decode qiniu response: the reply is not a JSON object");
  return std::move(*reply);
}

// Looks in "resp_data" when it is an object, otherwise at the top level, for image_id or file_id
// according to kind. The other key is never read, so a file reply carrying only image_id fails.
Result<std::string> extractID(const j::JsonValue& reply, std::string_view kind) {
  const j::JsonValue* data = object_at(reply, "resp_data");
  if (data == nullptr) data = &reply;
  const std::string key = kind == "image" ? "image_id" : "file_id";
  const j::JsonValue* id = data->find(key);
  if (id != nullptr) {
    switch (id->kind()) {
      case j::JsonValue::Kind::String: return std::string(id->as_string());
      // Integers stay exact however long they are.
      case j::JsonValue::Kind::U64: return std::to_string(id->as_u64());
      case j::JsonValue::Kind::I64: return std::to_string(id->as_i64());
      // A float is accepted only when finite and is printed with no decimals, so 12345.0 becomes
      // "12345"; 400 bytes hold the longest %.0f output of any finite double. NaN, infinity, null,
      // bool, array and object values fall through to the error.
      case j::JsonValue::Kind::F64: {
        const double v = id->as_f64();
        if (std::isfinite(v)) {
          char buf[400];
          std::snprintf(buf, sizeof buf, "%.0f", v);
          return std::string(buf);
        }
        break;
      }
      default: break;
    }
  }
  return Error::New("qiniu response missing " + key);
}

// Reads the size with stat, then asks the service for a token with the type, the size and, for
// non-images, the base name. It then uploads the file and extracts the id. Token-parse and id
// errors are returned as they are; the call and storage errors get a prefix.
Result<std::string> uploadOne(const client::Context& ctx, const client::KelmClient& c, const http::Client& storage,
                              const std::string& path) {
  struct stat st {};
  // The prefix and os_text together give "stat: stat <path>: reason".
  if (::stat(path.c_str(), &st) != 0) return Error::New("stat: " + os_text("stat", path, errno));
  const std::string kind = KindOf(path);
  j::JsonObject req_data;
  req_data.set("type", j::JsonValue(kind));
  req_data.set("size", j::JsonValue(static_cast<std::uint64_t>(st.st_size)));
  if (kind == "file") req_data.set("name", j::JsonValue(BaseName(path)));
  j::JsonObject body;
  body.set("req_data", j::JsonValue(std::move(req_data)));
  j::JsonObject args;
  args.set("method", j::JsonValue("POST"));
  args.set("path", j::JsonValue("/v2/uploads"));
  args.set("body", j::JsonValue(std::move(body)));

  auto payload = c.CallMCP(ctx, "call_kelm_api", j::JsonValue(std::move(args)));
  if (!payload.ok()) return Error::Wrap("get upload token", payload.error());
  auto target = parseTokenResponse(*payload);
  if (!target.ok()) return target.error();
  auto reply = uploadToQiniu(ctx, storage, target->URL, target->Token, path);
  if (!reply.ok()) return Error::Wrap("qiniu upload", reply.error());
  return extractID(*reply, kind);
}

// An empty list returns an empty result without starting any threads.
Result<UploadResult> Upload(const client::Context& ctx, const client::KelmClient& c,
                            const std::vector<std::string>& paths, output::Writer& progress) {
  if (paths.empty()) return UploadResult{};
  // Shared by this call's uploads; no redirects, since the form carries the upload token.
  const http::Client storage(
      http::ClientOptions{.timeout = uploadTimeout, .follow_redirects = false, .max_body = client::kMaxReplyBody});
  // The uploads' own context: cancelled by the first failure.
  auto group_ctx = std::make_shared<http::Cancel>();
  Group g;
  // Serializes writes to progress. It is kept apart from g.mu, so slow output never holds up
  // claims.
  std::mutex progress_mu;
  const std::string total = std::to_string(paths.size());

  // Each worker claims the next index under g.mu, uploads without the lock, then records the id or
  // the first error. It exits when the paths run out or any worker has failed.
  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(g.mu);
        if (g.next >= paths.size() || g.first) return;
        i = g.next++;
      }
      // The caller's context is checked only when a task is claimed. Its cancellation is copied
      // into group_ctx, so this claim and all later ones fail with "context canceled".
      if (ctx && ctx->cancelled()) group_ctx->cancel();
      const std::string& path = paths[i];
      auto id = group_ctx->cancelled() ? Result<std::string>(Error::New("context canceled"))
                                       : uploadOne(group_ctx, c, storage, path);
      if (!id.ok()) {
        {
          std::lock_guard lock(g.mu);
          // Only the first error is kept, wrapped with the file's base name, e.g. "upload bad.png:
          // …".
          if (!g.first) g.first = Error::Wrap("upload " + BaseName(path), id.error());
        }
        // Cancelling after the error is recorded makes the other running uploads fail too; the
        // check above drops their errors.
        group_ctx->cancel();
        return;
      }
      const std::string kind = KindOf(path);
      int count;
      {
        std::lock_guard lock(g.mu);
        // The count and the id are recorded in one critical section, so the numbering agrees with
        // the order of the ids.
        count = ++g.finished;
        (kind == "image" ? g.result.ImageIDs : g.result.FileIDs).push_back(*id);
      }
      // Progress lines are written one at a time. A failed write is ignored and does not fail the
      // upload.
      std::lock_guard lock(progress_mu);
      (void)output::PrintText(progress, "↑ [" + std::to_string(count) + "/" + total + "] " + BaseName(path) +
                                            " uploaded (" + kind + ")\n");
    }
  };

  // Never starts more threads than files: two paths start two workers, twelve would start three.
  const std::size_t n = std::min<std::size_t>(maxConcurrency, paths.size());
  std::vector<std::thread> workers;
  workers.reserve(n);
  for (std::size_t k = 0; k < n; ++k) workers.emplace_back(worker);
  for (auto& t : workers) t.join();
  // Once all workers have joined, a stored error is returned in place of any ids already
  // collected.
  if (g.first) return *g.first;
  return std::move(g.result);
}

}  // namespace kelm::upload
