// Arbitrary bytes as what the doctor reads from outside: a native host manifest, a
// line of the bridge log, and an MCP server's standard output. Besides not crashing:
// a manifest that reads writes back to text that reads to the same manifest; a log
// summary is valid UTF-8; the server's output gives names or one of the two texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/install.hpp"
#include "cli/doctor.hpp"
#include "cli/mcp_probe.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "platform/text.hpp"

using namespace tarmel;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto manifest = bridge::install::read_native_host_manifest(bytes);
  if (manifest.ok()) {
    auto back = json::from_text<bridge::NativeHostManifest>(json::to_pretty(*manifest));
    check(back.ok() && *back == *manifest);
  }

  const std::string line = platform::lossy_utf8(bytes.substr(0, bytes.find('\n')));
  check(json::is_valid_utf8(cli::summarize_log_line(line)));

  auto names = cli::tool_names_from_output(bytes);
  if (!names.ok()) {
    const std::string& m = names.error().message;
    check(m == "tools/list response was not observed" || m == "tools/list response did not include tools[]");
  } else {
    cli::mcp_tools_diagnostic(*names);
  }
  return 0;
}
