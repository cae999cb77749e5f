#pragma once

// The access token of each account, one StoredToken per user id in the encrypted store.

#include <cstdint>
#include <string>

#include "json/record.hpp"
#include "kelm-cli/internal/error.hpp"

namespace kelm::auth {

struct StoredToken {
  std::string UserID;
  std::string UserName;
  std::string AppID;
  std::string AccessToken;
  std::int64_t GrantedAt = 0;  // milliseconds since the Unix epoch
};
constexpr auto json_description(tarmel::json::tag<StoredToken>) {
  namespace j = tarmel::json;
  return j::record<StoredToken>("StoredToken", j::key("userId", &StoredToken::UserID, j::defaulted),
                                j::key("userName", &StoredToken::UserName, j::defaulted),
                                j::key("appId", &StoredToken::AppID, j::defaulted),
                                j::key("accessToken", &StoredToken::AccessToken, j::defaulted),
                                j::key("grantedAt", &StoredToken::GrantedAt, j::defaulted));
}

Status StoreToken(const StoredToken& token);
// keychain::ErrNotFound (through Is) when the account has no token file.
Result<StoredToken> LoadToken(const std::string& user_id);
Status DeleteToken(const std::string& user_id);

// The stored form: compact JSON, <, > and & escaped.
std::string EncodeToken(const StoredToken& token);
// The stored form read back; it must be the record of `user_id`.
Result<StoredToken> DecodeToken(std::string_view text, const std::string& user_id);

}  // namespace kelm::auth
