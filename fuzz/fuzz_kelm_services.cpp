// kelm-cli's readers of what outside services answer: the package registry's document
// and the update cache's times and versions, the upload token reply and the storage
// reply, the shapes the shortcuts dig ids out of, and the text cuts and path segments
// made from such values.

#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "kelm-cli/internal/output/utf8.hpp"
#include "kelm-cli/internal/update/update.hpp"
#include "kelm-cli/internal/upload/upload.hpp"
#include "kelm-cli/shortcuts/common/shortcut.hpp"
#include "kelm-cli/shortcuts/note/note.hpp"
#include "kelm-cli/shortcuts/topic/topic.hpp"

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = kelm::output::DecodeUTF8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Local times with offsets of whole minutes, as RFC 3339 writes them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace common = kelm::shortcuts::common;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Times and versions: a time read back from its own text is the same time.
  if (auto t = kelm::update::ParseRFC3339(text)) {
    auto again = kelm::update::ParseRFC3339(kelm::update::FormatRFC3339Nano(*t));
    if (!again || *again != *t) __builtin_trap();
  }
  (void)kelm::update::isNewer(text, "0.4.9");

  // A cut never splits a character, and a path segment holds no separator.
  const std::string cut = kelm::output::TruncateRunes(text, 3);
  if (cut != text && !valid_utf8(cut)) __builtin_trap();
  const std::string seg = common::PathSegment(text);
  if (seg.find_first_of("/?#") != std::string::npos || seg == "." || seg == "..") __builtin_trap();
  (void)kelm::upload::validUploadHost(text);

  auto v = tarmel::json::parse(text);
  if (!v.ok()) return 0;
  if (auto target = kelm::upload::parseTokenResponse(*v); target.ok()) {
    // The token goes only to a bare https host.
    const std::string& url = target->URL;
    if (url.rfind("https://", 0) != 0 || url.find_first_of("/?#@ ", 8) != std::string::npos) __builtin_trap();
  }
  (void)kelm::upload::extractID(*v, "image");
  (void)kelm::upload::extractID(*v, "file");
  (void)kelm::shortcuts::note::extractNoteFields(*v);
  (void)kelm::shortcuts::topic::extractTopicFields(*v);
  (void)common::FindNestedMap(*v, "note");
  (void)common::extractList(*v, "topics", common::ListLookup::AlsoResult);
  return 0;
}
