#pragma once

// Form-encoded request bodies.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarmel::http {

// application/x-www-form-urlencoded, fields in the order given: letters, digits and
// "-._~" stay, a space becomes '+', every other byte %XX in upper case.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tarmel::http
