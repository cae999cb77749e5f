/*
 * Runs the OAuth device authorization grant over form POSTs and keeps the record of an unfinished
 * login on disk. RequestDeviceCode asks for a code. PollToken then repeats a cycle: wait one
 * interval, check the deadline, call pollOnceWithRetry. That call repeats pollOnce only after
 * connection failures, and PollToken reacts to each OAuth error code until a token or a final
 * error arrives. Every request goes through post_form, whose errors carry a netError node so
 * isTransientNetworkError can still find the failure kind after wrapping. The flow's now and sleep
 * members drive polling time, while the pending record uses the separate, replaceable nowUnix
 * clock.
 */
#include "kelm-cli/internal/auth/device_flow.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "http/form.hpp"
#include "json/reader.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace kelm::auth {

namespace j = tarmel::json;
namespace http = tarmel::http;
namespace platform = tarmel::platform;

// Replaceable so the record's expiry clock can be pinned; it starts as timeNowUnix and anyone who
// swaps it must set it back.
std::function<std::int64_t()> nowUnix = timeNowUnix;

namespace {

// A failed request, keeping what kind of failure it was for the retry rule.
struct netError : Error::Node {
  // Left as other unless set; isTransientNetworkError only counts connect and transfer, so any
  // other kind is never retried.
  http::ErrorKind kind = http::ErrorKind::other;
};

// Keeps the HTTP layer's message as the text and its kind in the node, so the kind survives
// Error::Wrap and can be found again by walking Unwrap.
Error net_error(const http::Error& e) {
  auto n = std::make_shared<netError>();
  n->text = e.message;
  n->kind = e.kind;
  return Error(std::move(n));
}

Error from_platform(const platform::Error& e) { return Error::New(e.message); }

// A reply document read as the record T; it must be an object.
template <class T>
Result<T> decode_object(std::string_view text) {
  auto v = j::parse(text);
  if (!v.ok()) return Error::New(v.error().display());
  // Checked before mapping, so a top-level array such as [1] or a bare number fails with this
  // fixed message.
  if (!v->is_object()) return Error::New("invalid type: expected an object");
  auto r = j::from_value<T>(std::move(*v));
  if (!r.ok()) return Error::New(r.error().display());
  return std::move(*r);
}

// Only the text is lowered (ASCII A–Z), so the word must already be lowercase: "Broken pipe"
// contains "broken pipe", but a word with capitals can never match.
bool contains_ci(std::string_view text, std::string_view word) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && lower(text[i + k]) == word[k]) ++k;
    // An empty word matches at position 0, since k already equals its size.
    if (k == word.size()) return true;
  }
  return false;
}

// One form POST; the error says which step failed, named after the endpoint.
struct Exchange {
  // Any status, 4xx and 5xx included; callers decide what a status other than 200 means.
  int status = 0;
  std::string body;
};

// Sends one urlencoded POST with the context as the request's cancel field; a reply of any status
// counts as success here, and only transport failures become errors.
Result<Exchange> post_form(const DeviceFlow& flow, const Context& ctx, const std::string& url, std::string body,
                           std::string_view what) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = std::move(body);
  req.cancel = ctx;
  auto sent = flow.httpClient->send(req);
  if (!sent.ok()) {
    const http::Error& e = sent.error();
    const std::string name(what);
    // The text depends on how far the request got: invalid means it was never sent ("build token
    // request"); a nonzero status means the head arrived but reading the body failed ("read token
    // response", as with an oversized body); anything else is a failed connection ("token
    // request").
    if (e.kind == http::ErrorKind::invalid) return Error::Wrap("build " + name + " request", net_error(e));
    // A reply whose head came but whose body broke off.
    if (e.status != 0) return Error::Wrap("read " + name + " response", net_error(e));
    return Error::Wrap(name + " request", net_error(e));
  }
  return Exchange{sent->status, std::move(sent->body)};
}

}  // namespace

// Without a context it sleeps the whole span and cannot end early. With one, it sleeps toward a
// fixed steady-clock end in slices of at most 20 ms and checks cancellation between slices. A
// context already cancelled returns the error without sleeping at all.
Status sleepContext(std::chrono::milliseconds d, const Context& ctx) {
  if (!ctx) {
    std::this_thread::sleep_for(d);
    return {};
  }
  const auto until = std::chrono::steady_clock::now() + d;
  while (!ctx->cancelled()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return {};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return Error::New("context canceled");
}

// Each request gets deviceFlowTimeout (15 s) and the shared reply-body cap; now and sleep are the
// real steady clock and sleepContext, and tests overwrite them after this call.
DeviceFlow NewDeviceFlow() {
  DeviceFlow f;
  http::ClientOptions o;
  o.timeout = deviceFlowTimeout;
  o.max_body = client::kMaxReplyBody;
  f.httpClient = std::make_shared<const http::Client>(o);
  f.now = [] { return std::chrono::steady_clock::now(); };
  f.sleep = sleepContext;
  return f;
}

// Falls back to the raw body, passed through lossy_utf8, when the body is not a JSON object or its
// error is empty. For example, status 400 with {"error":""} gives "unexpected HTTP 400:
// {"error":""}". Otherwise the description is added only when present.
Error parseOAuthError(int status, std::string_view body) {
  const std::string code = std::to_string(status);
  auto e = decode_object<oauthErrorBody>(body);
  if (!e.ok() || e->Error.empty())
    return Error::New("unexpected HTTP " + code + ": " + platform::lossy_utf8(body));
  if (!e->ErrorDescription.empty())
    return Error::New("oauth error " + e->Error + ": " + e->ErrorDescription + " (HTTP " + code + ")");
  return Error::New("oauth error " + e->Error + " (HTTP " + code + ")");
}

// Only a 200 reply is decoded; any other status becomes an OAuth error. Missing fields default, so
// only an empty device_code is refused, and an interval of 0 or less becomes defaultPollInterval
// (5).
Result<DeviceAuthResponse> DeviceFlow::RequestDeviceCode(const Context& ctx, const DeviceAuthRequest& req) const {
  auto ex = post_form(*this, ctx, req.BaseURL + "/device_authorization",
                      http::form_urlencode({{"client_id", req.ClientID}}), "device_authorization");
  if (!ex.ok()) return ex.error();
  if (ex->status != 200) return parseOAuthError(ex->status, ex->body);
  auto r = decode_object<DeviceAuthResponse>(ex->body);
  if (!r.ok()) return Error::Wrap("decode device_authorization response", r.error());
  if (r->DeviceCode.empty()) return Error::New("server returned empty device_code");
  if (r->Interval <= 0) r->Interval = defaultPollInterval;
  return std::move(*r);
}

// Decides by the body alone, whatever the status. A non-empty string in the error field wins even
// beside a token. An empty error lets the body be read as a token, so a 400 carrying access_token
// still succeeds. An empty Code in the answer means a token was found.
Result<PollAnswer> DeviceFlow::pollOnce(const Context& ctx, const DeviceAuthRequest& req,
                                        const std::string& device_code) const {
  auto ex = post_form(*this, ctx, req.BaseURL + "/token",
                      http::form_urlencode({{"client_id", req.ClientID},
                                            {"device_code", device_code},
                                            {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}),
                      "token");
  if (!ex.ok()) return ex.error();
  // The status says nothing the body does not: pending answers come as 400.
  auto v = j::parse(ex->body);
  if (!v.ok()) return Error::Wrap("decode token response", Error::New(v.error().display()));
  if (!v->is_object()) return Error::Wrap("decode token response", Error::New("invalid type: expected an object"));
  if (const j::JsonValue* e = v->find("error"); e && e->is_string() && !e->as_string().empty())
    return PollAnswer{std::nullopt, std::string(e->as_string())};
  auto t = j::from_value<TokenResponse>(std::move(*v));
  if (!t.ok()) return Error::Wrap("decode token", Error::New(t.error().display()));
  if (t->AccessToken.empty()) return Error::New("server returned empty access_token");
  return PollAnswer{std::move(*t), ""};
}

// First walks from err through each Unwrap looking for a netError of kind connect or transfer;
// other kinds do not stop the walk but never qualify. Errors built from text alone fall back to
// the outer text: "EOF" must match case exactly, while "connection reset" and "broken pipe" match
// in any case.
bool isTransientNetworkError(const Error& err) {
  for (std::optional<Error> e = err; e; e = e->Unwrap()) {
    if (const auto* n = e->As<netError>())
      if (n->kind == http::ErrorKind::connect || n->kind == http::ErrorKind::transfer) return true;
  }
  const std::string& text = err.text();
  return text.find("EOF") != std::string::npos || contains_ci(text, "connection reset") ||
         contains_ci(text, "broken pipe");
}

// Makes up to maxNetworkRetries + 1 (four) attempts, and any success or non-transient error
// returns at once. Each transient failure, the last included, is followed by a pollRetryDelay (2
// s) wait, so four drops cost four waits before the wrapped last error. A failed wait returns its
// own error instead.
Result<PollAnswer> DeviceFlow::pollOnceWithRetry(const Context& ctx, const DeviceAuthRequest& req,
                                                 const std::string& device_code) const {
  std::optional<Error> last;
  for (int attempt = 0; attempt <= maxNetworkRetries; ++attempt) {
    auto r = pollOnce(ctx, req, device_code);
    if (r.ok() || !isTransientNetworkError(r.error())) return r;
    last = r.error();
    if (auto s = sleep(pollRetryDelay, ctx); !s.ok()) return s.error();
  }
  // last is always set here, because reaching this line takes every attempt failing transiently.
  return Error::Wrap("token request failed after " + std::to_string(maxNetworkRetries) + " retries", *last);
}

// The deadline is taken once from the injected now plus ExpiresIn. Each turn sleeps the interval
// first, then checks the deadline, then polls. With ExpiresIn 12 and interval 5, polls go out at 5
// and 10; after the third wait the clock reads 15 > 12, so it fails without a third request. An
// ExpiresIn of 0 fails right after the first wait.
Result<TokenResponse> DeviceFlow::PollToken(const Context& ctx, const DeviceAuthRequest& req,
                                            const DeviceAuthResponse& resp, const Progress& progress) const {
  const auto deadline = now() + std::chrono::seconds(resp.ExpiresIn);
  std::int64_t interval = resp.Interval;
  while (true) {
    if (auto s = sleep(std::chrono::seconds(interval), ctx); !s.ok()) return s.error();
    if (now() > deadline) return Error::New("device code expired — run `kelm-cli auth login` to start over");
    auto answer = pollOnceWithRetry(ctx, req, resp.DeviceCode);
    if (!answer.ok()) return answer.error();
    if (answer->Token) return std::move(*answer->Token);
    const std::string& code = answer->Code;
    if (code == "authorization_pending") {
      if (progress) progress("尚未授权，继续等待…");
    } else if (code == "slow_down") {
      // Adds slowDownStep (5) and caps at maxPollInterval (60): 55 becomes 60, and an interval
      // already at 90 drops to 60 on its first slow_down. authorization_pending leaves it
      // unchanged.
      interval = std::min(interval + slowDownStep, maxPollInterval);
      if (progress) progress("请求过于频繁，" + std::to_string(interval) + " 秒后重试…");
    } else if (code == "access_denied") {
      return Error::New("用户已拒绝授权");
    } else if (code == "expired_token") {
      return Error::New("授权码已过期，请重新运行 `kelm-cli auth login`");
    } else {
      return Error::New("token 接口返回异常: " + code);
    }
  }
}

// ---- the pending record

Result<std::string> pendingDevicePath() {
  // When the config directory cannot be found, every record operation fails with this same error.
  auto dir = core::ConfigDir();
  if (!dir.ok()) return dir.error();
  return (platform::Path(*dir) / "device_auth_pending.json").string();
}

// ExpiresAt is the absolute Unix time nowUnix() + ExpiresIn + pendingExpiryGrace, so saving at
// 1,700,000,000 with ExpiresIn 600 stores 1,700,000,630. A non-positive interval is stored as
// defaultPollInterval.
Status SavePendingDevice(const DeviceAuthResponse* resp, const DeviceAuthRequest& req) {
  if (!resp) return Error::New("nil device auth response");
  PendingDeviceAuth p;
  p.DeviceCode = resp->DeviceCode;
  p.ClientID = req.ClientID;
  p.BaseURL = req.BaseURL;
  p.VerificationURIComplete = resp->VerificationURIComplete;
  p.UserCode = resp->UserCode;
  p.ExpiresAt = nowUnix() + resp->ExpiresIn + pendingExpiryGrace;
  p.Interval = resp->Interval > 0 ? resp->Interval : defaultPollInterval;
  auto path = pendingDevicePath();
  if (!path.ok()) return path.error();
  // The directory is created with mode 0700 before the file itself is written with 0600.
  if (auto made = platform::create_dirs(platform::Path(*path).parent_path(), 0700); !made.ok())
    return Error::Wrap("create config dir", from_platform(made.error()));
  const std::string bytes = j::to_compact(p, j::WriteOptions{.escape_html = true});
  // Whole or not at all: a half-written record would block every later status.
  if (auto w = platform::write_file_atomic(*path, bytes, 0600); !w.ok())
    return Error::Wrap("write pending device auth", from_platform(w.error()));
  return {};
}

// A missing file is the normal no-login case and yields an empty optional, not an error. Only a
// positive ExpiresAt is compared, and only a time strictly past it is stale. So 0 or a negative
// value never expires, and a record is still returned in its expiry second.
Result<std::optional<PendingDeviceAuth>> LoadPendingDevice() {
  auto path = pendingDevicePath();
  if (!path.ok()) return path.error();
  auto bytes = platform::read_kept_file(*path, kMaxPendingDeviceBytes);
  if (!bytes.ok()) {
    if (bytes.error().not_found()) return std::optional<PendingDeviceAuth>();
    return Error::Wrap("read pending device auth " + *path, from_platform(bytes.error()));
  }
  auto p = decode_object<PendingDeviceAuth>(*bytes);
  if (!p.ok()) return Error::Wrap("decode pending device auth", p.error());
  if (p->ExpiresAt > 0 && p->ExpiresAt < nowUnix()) {
    (void)platform::remove_file(*path);
    return std::optional<PendingDeviceAuth>();
  }
  return std::optional<PendingDeviceAuth>(std::move(*p));
}

// Uses pendingDevicePath, so it removes exactly the file that SavePendingDevice writes and
// LoadPendingDevice reads.
Status DeletePendingDevice() {
  auto path = pendingDevicePath();
  if (!path.ok()) return path.error();
  if (auto r = platform::remove_file(*path); !r.ok())
    return Error::Wrap("delete pending device auth", from_platform(r.error()));
  return {};
}

// An unset or empty variable, or "0", uses the real clock. Otherwise strtoll reads a leading
// base-10 number, allowing leading spaces and a sign and ignoring trailing text, so "  42xyz"
// gives 42. No digits, an out-of-range value, or a result of 0 or less also fall back to the
// clock.
std::int64_t timeNowUnix() {
  if (auto fake = platform::get_env("KELM_CLI_FAKE_TIME"); fake && !fake->empty() && *fake != "0") {
    // Cleared first because strtoll sets errno only on failure such as overflow; a leftover value
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(fake->c_str(), &end, 10);
    if (end != fake->c_str() && errno == 0 && v > 0) return v;
  }
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace kelm::auth
