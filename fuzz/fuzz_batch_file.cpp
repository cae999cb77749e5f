// Arbitrary bytes as a batch file (`tarmel-web batch BATCH_JSON`). Besides not
// crashing: a failure is one of the two batch texts, and a batch that reads writes
// back to text that reads to the same batch.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/value_parsers.hpp"
#include "json/record.hpp"

using namespace tarmel;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto batch = cli::parse_batch_request(text);
  if (!batch.ok()) {
    const cli::Failure& f = batch.error();
    check(f.message == "invalid batch JSON syntax" ? f.causes.size() == 1
                                                   : f.message.rfind("invalid batch request", 0) == 0);
    return 0;
  }
  const std::string once = json::to_compact(*batch);
  auto again = cli::parse_batch_request(once);
  check(again.ok());
  check(*again == *batch);
  check(json::to_compact(*again) == once);
  return 0;
}
