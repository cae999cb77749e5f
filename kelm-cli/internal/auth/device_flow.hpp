#pragma once

// Login with the OAuth 2.0 device authorization grant: ask for a device code, let the
// user approve it in a browser, poll the token endpoint until they have. An unfinished
// login is kept in device_auth_pending.json so a later command can resume polling.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "json/record.hpp"
#include "kelm-cli/internal/client/client.hpp"
#include "kelm-cli/internal/error.hpp"

namespace kelm::auth {

using Context = client::Context;

inline constexpr int maxNetworkRetries = 3;
inline constexpr auto pollRetryDelay = std::chrono::seconds(2);
inline constexpr std::int64_t defaultPollInterval = 5;  // seconds
inline constexpr std::int64_t slowDownStep = 5;
inline constexpr std::int64_t maxPollInterval = 60;
inline constexpr std::int64_t pendingExpiryGrace = 30;
inline constexpr auto deviceFlowTimeout = std::chrono::seconds(15);

struct DeviceAuthRequest {
  std::string ClientID;  // "kelm-cli-" and the device id
  std::string BaseURL;   // the OAuth base URL; endpoints are appended as they are
};

struct DeviceAuthResponse {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURIComplete;
  std::int64_t ExpiresIn = 0;  // seconds
  std::int64_t Interval = 0;   // seconds; 0 or less means 5
};
constexpr auto json_description(tarmel::json::tag<DeviceAuthResponse>) {
  namespace j = tarmel::json;
  return j::record<DeviceAuthResponse>(
      "DeviceAuthResponse", j::last_duplicate_wins,
      j::key("device_code", &DeviceAuthResponse::DeviceCode, j::defaulted),
      j::key("user_code", &DeviceAuthResponse::UserCode, j::defaulted),
      j::key("verification_uri_complete", &DeviceAuthResponse::VerificationURIComplete, j::defaulted),
      j::key("expires_in", &DeviceAuthResponse::ExpiresIn, j::defaulted),
      j::key("interval", &DeviceAuthResponse::Interval, j::defaulted));
}

struct TokenResponse {
  std::string AccessToken;
};
constexpr auto json_description(tarmel::json::tag<TokenResponse>) {
  namespace j = tarmel::json;
  return j::record<TokenResponse>("TokenResponse", j::last_duplicate_wins,
                                  j::key("access_token", &TokenResponse::AccessToken, j::defaulted));
}

struct oauthErrorBody {
  std::string Error;
  std::string ErrorDescription;
};
constexpr auto json_description(tarmel::json::tag<oauthErrorBody>) {
  namespace j = tarmel::json;
  return j::record<oauthErrorBody>("oauthErrorBody", j::last_duplicate_wins,
                                   j::key("error", &oauthErrorBody::Error, j::defaulted),
                                   j::key("error_description", &oauthErrorBody::ErrorDescription, j::defaulted));
}

// device_auth_pending.json
struct PendingDeviceAuth {
  std::string DeviceCode;
  std::string ClientID;
  std::string BaseURL;
  std::string VerificationURIComplete;
  std::string UserCode;
  std::int64_t ExpiresAt = 0;  // Unix seconds after which the record is stale
  std::int64_t Interval = 0;   // seconds
};
constexpr auto json_description(tarmel::json::tag<PendingDeviceAuth>) {
  namespace j = tarmel::json;
  return j::record<PendingDeviceAuth>(
      "PendingDeviceAuth", j::last_duplicate_wins,
      j::key("device_code", &PendingDeviceAuth::DeviceCode, j::defaulted),
      j::key("client_id", &PendingDeviceAuth::ClientID, j::defaulted),
      j::key("base_url", &PendingDeviceAuth::BaseURL, j::defaulted),
      j::key("verification_uri_complete", &PendingDeviceAuth::VerificationURIComplete, j::defaulted),
      j::key("user_code", &PendingDeviceAuth::UserCode, j::defaulted),
      j::key("expires_at", &PendingDeviceAuth::ExpiresAt, j::defaulted),
      j::key("interval", &PendingDeviceAuth::Interval, j::defaulted));
}

// One answer of the token endpoint: a token, or an OAuth error code (or neither when
// an error is returned beside it).
struct PollAnswer {
  std::optional<TokenResponse> Token;
  std::string Code;
};

using Progress = std::function<void(const std::string&)>;

class DeviceFlow {
 public:
  Result<DeviceAuthResponse> RequestDeviceCode(const Context& ctx, const DeviceAuthRequest& req) const;
  // Polls until the user approves, refuses or the code runs out; the first request goes
  // out one interval after the call.
  Result<TokenResponse> PollToken(const Context& ctx, const DeviceAuthRequest& req, const DeviceAuthResponse& resp,
                                  const Progress& progress) const;

  Result<PollAnswer> pollOnceWithRetry(const Context& ctx, const DeviceAuthRequest& req,
                                       const std::string& device_code) const;
  Result<PollAnswer> pollOnce(const Context& ctx, const DeviceAuthRequest& req, const std::string& device_code) const;

  std::shared_ptr<const tarmel::http::Client> httpClient;
  // The clock of the polling deadline and the waits between requests; tests replace
  // them to run without real waiting. sleep ends early with the context's error.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<Status(std::chrono::milliseconds, const Context&)> sleep;
};

// A client with the 15-second limit per request, the real clock and real waits.
DeviceFlow NewDeviceFlow();

// A connection that failed or broke (worth another try), as opposed to a time-out or
// an answer.
bool isTransientNetworkError(const Error& err);
// The error of a device-authorization reply other than 200.
Error parseOAuthError(int status, std::string_view body);

// The record of an unfinished login, written whole (temporary file and rename, 0600).
Status SavePendingDevice(const DeviceAuthResponse* resp, const DeviceAuthRequest& req);
// Far above any real record (a few hundred bytes).
inline constexpr std::size_t kMaxPendingDeviceBytes = std::size_t{1} << 20;
// None without error when there is no unfinished login; a stale record is removed.
// What is not a regular file, or one past kMaxPendingDeviceBytes, is refused at once,
// as a record that does not read: "read pending device auth PATH: not a regular file
// (a named pipe)".
Result<std::optional<PendingDeviceAuth>> LoadPendingDevice();
Status DeletePendingDevice();
Result<std::string> pendingDevicePath();

// Unix seconds: KELM_CLI_FAKE_TIME when it holds a positive number, else the clock.
std::int64_t timeNowUnix();
// The clock of the pending record (not of polling).
extern std::function<std::int64_t()> nowUnix;

// Waits `d`, or less when the context is cancelled ("context canceled").
Status sleepContext(std::chrono::milliseconds d, const Context& ctx);

}  // namespace kelm::auth
