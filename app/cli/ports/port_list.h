// pinpadfix-cli --list-ports: every port the search would try, what the system tells of the
// device behind it, and whether it opens now (and why not), for a technician to tell the
// pinpad's port from the printer's; with --json, the same for scripts.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace app {

struct PortListing {
  std::string port;
  platform::PortDescription description;
  bool opens = false;
  // When it does not open: the system's code and text, what they mean, and who holds it
  // (kInUse only, where the system can tell).
  std::uint32_t error = 0;
  std::string errorText;
  platform::OpenFailure failure = platform::OpenFailure::kOther;
  std::optional<platform::PortHolder> holder;
};

// Lists the system's ports and tries to open each (closing it again at once).
std::vector<PortListing> ListPortsNow(platform::Platform& os);

// "PORT: DESCRIPTION; pode ser aberta", or "...; não pode ser aberta: WHY (SYSTEM TEXT)".
std::string PortListingLine(const PortListing& listing);

// One JSON array, an object per port (see the README for its fields).
std::string PortListingJson(const std::vector<PortListing>& listings);

// Writes the list (lines, or JSON with json) to out; the exit code, 0.
int RunListPorts(platform::Platform& os, bool json, std::ostream& out);

}  // namespace app
