// The records of tarmel-web's set-up commands: the native host manifest as it is read
// back, and the reports of install-bridge, uninstall-bridge, mcp-config and doctor.
#include "bridge/install.hpp"
#include "cli/doctor.hpp"
#include "cli/install.hpp"
#include "cli/mcp_config.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

TARMEL_PROBE_RECORD(bridge::NativeHostManifest, "NativeHostManifest");
TARMEL_PROBE_RECORD(bridge::DiagnosticStatus, "DiagnosticStatus");
TARMEL_PROBE_RECORD(cli::DiagnosticCheck, "DiagnosticCheck");
TARMEL_PROBE_RECORD(cli::DoctorReport, "DoctorReport");
TARMEL_PROBE_RECORD(cli::InstallReport, "InstallReport");
TARMEL_PROBE_RECORD(cli::UninstallReport, "UninstallReport");
TARMEL_PROBE_RECORD(cli::McpConfigReport, "McpConfigReport");

}  // namespace tarmel::testing
