#pragma once

// Attachments of notes and topics. Each file goes up in two steps: an upload token from
// the service (the remote tool call_kelm_api, POST /v2/uploads), then a multipart form
// upload to the storage service, whose reply names the file's id. Up to three files
// travel at once; the first failure cancels the others.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "json/value.hpp"
#include "kelm-cli/internal/client/client.hpp"
#include "kelm-cli/internal/error.hpp"
#include "kelm-cli/internal/output/writer.hpp"

namespace kelm::upload {

inline constexpr std::size_t maxFiles = 9;
inline constexpr int maxConcurrency = 3;
inline constexpr std::chrono::seconds uploadTimeout{300};
// Where files go when the token reply names no upload host.
inline constexpr std::string_view DefaultUploadURL = "https://upload.qiniup.com";

struct UploadResult {
  std::vector<std::string> ImageIDs;  // in the order the uploads finished
  std::vector<std::string> FileIDs;
};

// Whether the path's extension (after the last "." of its last component), lower-cased,
// names an image type.
bool IsImage(std::string_view path);

// At most nine paths, each one's status readable; in note mode images only.
Status Validate(const std::vector<std::string>& paths, bool note_mode);

// Uploads the files, at most three at a time, writing a progress line per finished file.
// The first failure is returned and the uploads still running are cancelled.
Result<UploadResult> Upload(const client::Context& ctx, const client::KelmClient& c,
                            const std::vector<std::string>& paths, output::Writer& progress);

// ---- the steps, for tests

// "image" or "file".
std::string KindOf(std::string_view path);
// The last element of the path, as a file name.
std::string BaseName(std::string_view path);

struct UploadTarget {
  std::string Token;
  std::string URL;
};

Result<std::string> uploadOne(const client::Context& ctx, const client::KelmClient& c,
                              const tarmel::http::Client& storage, const std::string& path);
// The token reply's "resp_data": at the top, under "body", or under "result"."body".
const tarmel::json::JsonValue* findRespData(const tarmel::json::JsonValue& payload);
Result<UploadTarget> parseTokenResponse(const tarmel::json::JsonValue& payload);
// A bare host or host:port, nothing that could change where the URL leads.
bool validUploadHost(std::string_view host);
Result<tarmel::json::JsonValue> uploadToQiniu(const client::Context& ctx, const tarmel::http::Client& storage,
                                              const std::string& url, const std::string& token,
                                              const std::string& path);
Result<std::string> extractID(const tarmel::json::JsonValue& reply, std::string_view kind);

}  // namespace kelm::upload
