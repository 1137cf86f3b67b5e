// Ports named by what is on them: the words the flow and the front ends use for what the
// system tells about a port's device (platform::PortDescription), for a process that holds a
// port, and for what a port did in a search that found no pinpad.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/flow/find_pinpads.h"
#include "platform/platform.h"

namespace app {

// One line, the name an operator recognises first (the product, or Windows' friendly name),
// then what a technician matches it by (driver, USB IDs, serial number, hardware ID), joined
// by ", ". Empty when the system told nothing.
std::string DescriptionText(const platform::PortDescription& description);

// "foo (PID 123)".
std::string HolderText(const platform::PortHolder& holder);

// What to do about a port the operator named that is not there (OpenFailure::kNotFound): plug
// the pinpad in again; and where its adapter may have come back, when the system lists a
// port of the same kind on a USB device now (a USB serial port plugged in again while
// something held its old node comes back under the next number): that port, its
// description and the name to give instead (its stable name, where the system keeps one).
// A stable name that vanished (/dev/serial/by-id/...) is one device's, not plugged in: no
// other port is named for it.
std::string VanishedPortHint(platform::Platform& os, const std::string& vanished);

// A port as a search tried it: its name, its description (may be empty) and, when it would
// not open, why.
struct TriedPort {
  std::string port;
  std::string description;
  std::optional<FoundPinpads::Unopened> unopened;
};

// The ports of a search that found nothing, each with its description and what the search
// met there: those that would not open first, in the order the probes met them (one of
// them may be the pinpad's), then the silent ones in list order.
std::vector<TriedPort> TriedPorts(platform::Platform& os, const std::vector<std::string>& ports,
                                  const FoundPinpads& found);

// "A porta COM3 (USB Serial Port (COM3), FTDIBUS\...) não respondeu", or "... está em uso por
// foo (PID 123)", "... está em uso por outro programa", "... não pôde ser aberta: TEXT".
std::string TriedPortLine(const TriedPort& tried);

// The lines of at most `limit` ports, then "e mais N portas" for the rest; the one line of
// kNoPortsLine when there were none.
std::vector<std::string> TriedPortLines(const std::vector<TriedPort>& tried, std::size_t limit);

}  // namespace app
