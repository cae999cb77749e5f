#pragma once

// The api commands: list the remote tools, call one by name, or reach the service's
// REST-style API through the call_kelm_api tool.

#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kelm-cli/internal/cmdutil/factory.hpp"
#include "kelm-cli/internal/error.hpp"
#include "kelm-cli/internal/output/output.hpp"

namespace kelm::cmd {

struct callOptions {
  std::string paramsJSON = "{}";
  std::string format = "json";
};

struct rawOptions {
  std::string method;
  std::string path;
  std::string queryJSON = "{}";
  std::string bodyJSON = "{}";
  std::string format = "json";
};

Status runAPIList(cmdutil::Factory& f);
Status runAPICall(cmdutil::Factory& f, const std::string& tool, const callOptions& opts);
Status runAPIRaw(cmdutil::Factory& f, const rawOptions& opts);

// Trimmed and upper-cased; one of GET, POST, PUT, PATCH, DELETE.
Result<std::string> normalizeHTTPMethod(std::string_view text);
// The trimmed path must begin with /v2/ or /v3/.
Status validateAPIPath(std::string_view text);
// The flag's text as a JSON object.
Result<tarmel::json::JsonValue> parseJSONObject(std::string_view flag, std::string_view text);
Result<output::Format> parseOutputFormat(std::string_view text);
// result.body, and its resp_data when it "succeeded"; else the payload as it is.
tarmel::json::JsonValue unwrapAPIResponse(const tarmel::json::JsonValue& payload);
// A body with keys and no "req_data" goes under "req_data"; others unchanged.
tarmel::json::JsonValue wrapReqData(const tarmel::json::JsonValue& body);
Status printResult(cmdutil::Factory& f, output::Format format, const tarmel::json::JsonValue& result);
// The top-level keys (sorted) and one row of their values' general text forms.
bool flattenToTable(const tarmel::json::JsonValue& value, std::vector<std::string>& headers,
                    std::vector<std::vector<std::string>>& rows);

}  // namespace kelm::cmd
