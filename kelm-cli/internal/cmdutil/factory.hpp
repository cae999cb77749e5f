#pragma once

// What every command is handed: the standard streams and the builders of the
// configuration, the logged-in configuration and the remote client. The builders are
// plain functions: nothing is cached, every call reads the files again, so a command
// that needs no login never touches the token store.

#include <functional>
#include <memory>

#include "kelm-cli/internal/client/client.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "kelm-cli/internal/error.hpp"
#include "kelm-cli/internal/output/writer.hpp"

namespace kelm::cmdutil {

struct IOStreams {
  int In = 0;  // file descriptor
  std::shared_ptr<output::Writer> Out;
  std::shared_ptr<output::Writer> ErrOut;
};

// Standard input, output and error.
IOStreams DefaultIOStreams();

struct Factory {
  IOStreams IO;
  std::function<Result<core::CliConfig>()> Config;
  std::function<Result<core::CliConfig>()> AuthConfig;
  std::function<Result<client::KelmClient>()> KelmClient;
};

Factory NewDefault(IOStreams io);

}  // namespace kelm::cmdutil
