/*
 * Stores each account's token as compact JSON in the keychain under its user id. StoreToken
 * encodes and sets it, LoadToken gets and decodes it, and DeleteToken removes it. Decoding rejects
 * a top-level array at once, and also any record whose userId differs from the id it was loaded
 * under.
 */
#include "kelm-cli/internal/auth/token.hpp"

#include "kelm-cli/internal/keychain/keychain.hpp"

namespace kelm::auth {

namespace j = tarmel::json;

std::string EncodeToken(const StoredToken& token) {
  return j::to_compact(token, j::WriteOptions{.escape_html = true});
}

Result<StoredToken> DecodeToken(std::string_view text, const std::string& user_id) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  // After skipping spaces, tabs and line ends, a leading '[' marks an array and fails with a type
  // message before any parse is tried.
  if (i < text.size() && text[i] == '[')
    return Error::Wrap("decode stored token", Error::New("invalid type: sequence, expected struct StoredToken"));
  auto t = j::from_text<StoredToken>(text);
  if (!t.ok()) return Error::Wrap("decode stored token", Error::New(t.error().display()));
  // A file copied under another id must not log that id in.
  if (t->UserID != user_id) return Error::New("decode stored token: the record is not for user " + user_id);
  return std::move(*t);
}

Status StoreToken(const StoredToken& token) { return keychain::Set(token.UserID, EncodeToken(token)); }

Result<StoredToken> LoadToken(const std::string& user_id) {
  auto text = keychain::Get(user_id);
  if (!text.ok()) return text.error();
  return DecodeToken(*text, user_id);
}

Status DeleteToken(const std::string& user_id) { return keychain::Delete(user_id); }

}  // namespace kelm::auth
