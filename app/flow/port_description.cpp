#include "app/flow/port_description.h"

#include <algorithm>

#include "app/flow/find_pinpads.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {
namespace {

void Add(std::vector<std::string>& parts, std::string part) {
  if (!part.empty()) parts.push_back(std::move(part));
}

// Whether the system describes the port's device as a USB one.
bool OnUsb(const platform::PortDescription& d) {
  return !d.usbVendorId.empty() || d.hardwareId.rfind("USB\\", 0) == 0 || d.hardwareId.rfind("FTDIBUS\\", 0) == 0;
}

// The kind of port a name says, its last part less its number: "ttyUSB" of "/dev/ttyUSB0",
// "COM" of "COM5". A USB serial adapter comes back under its own driver's kind.
std::string KindOf(const std::string& port) {
  const std::size_t slash = port.find_last_of("/\\");
  std::string kind = slash == std::string::npos ? port : port.substr(slash + 1);
  while (!kind.empty() && kind.back() >= '0' && kind.back() <= '9') kind.pop_back();
  return kind;
}

}  // namespace

std::string DescriptionText(const platform::PortDescription& d) {
  std::vector<std::string> parts;
  if (!d.friendlyName.empty()) {
    Add(parts, d.friendlyName);
  } else if (!d.manufacturer.empty() && d.product.rfind(d.manufacturer, 0) != 0) {
    // "FTDI FT232R USB UART"; a product that already starts with its maker keeps its own words.
    Add(parts, d.manufacturer + (d.product.empty() ? "" : " " + d.product));
  } else {
    Add(parts, d.product);
  }
  Add(parts, d.driver);
  if (!d.usbVendorId.empty() || !d.usbProductId.empty()) Add(parts, "USB " + d.usbVendorId + ":" + d.usbProductId);
  if (!d.serialNumber.empty()) Add(parts, texts::kSerialNumberPrefix + d.serialNumber);
  Add(parts, d.hardwareId);
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
  // Every part is the system's text about a device that may have named itself.
  return text::Escaped(joined);
}

std::string HolderText(const platform::PortHolder& holder) {
  // A process whose name could not be read is still named by its number.
  return (holder.program.empty() ? "?" : text::Escaped(holder.program)) + texts::kHolderPid +
         std::to_string(holder.pid) + texts::kHolderEnd;
}

std::string VanishedPortHint(platform::Platform& os, const std::string& vanished) {
  std::string hint = texts::kPlugInAgainHint;
  if (vanished.find("/serial/by-") != std::string::npos) return hint;
  std::vector<std::string> ports;
  os.ListPorts(ports);
  std::vector<std::string> shown;
  std::string named;  // what to give instead, when one port is there
  for (const std::string& port : ports) {
    if (port == vanished || KindOf(port) != KindOf(vanished)) continue;
    const platform::PortDescription description = os.DescribePort(port);
    if (!OnUsb(description)) continue;
    shown.push_back(text::Escaped(port) + " (" + DescriptionText(description) + ")");
    const std::string stable = os.StableName(port);
    named = text::Escaped(stable.empty() ? port : stable);
  }
  if (shown.empty()) return hint;
  hint += shown.size() == 1 ? texts::kCameBackOnOne : texts::kCameBackOnSeveral;
  for (std::size_t i = 0; i < shown.size(); ++i) hint += (i == 0 ? "" : ", ") + shown[i];
  if (shown.size() == 1) hint += texts::kGiveThatPort + named;
  return hint + ".";
}

std::vector<TriedPort> TriedPorts(platform::Platform& os, const std::vector<std::string>& ports,
                                  const FoundPinpads& found) {
  std::vector<TriedPort> tried;
  // Refused ports come first, in the order the search met them; the others follow in list order.
  for (const FoundPinpads::Unopened& u : found.unopened)
    tried.push_back({u.port, DescriptionText(os.DescribePort(u.port)), u});
  for (const std::string& port : ports) {
    const bool unopened = std::any_of(found.unopened.begin(), found.unopened.end(),
                                      [&port](const FoundPinpads::Unopened& u) { return u.port == port; });
    if (!unopened) tried.push_back({port, DescriptionText(os.DescribePort(port)), std::nullopt});
  }
  return tried;
}

std::string TriedPortLine(const TriedPort& tried) {
  std::string line = texts::kPortLinePrefix + text::Escaped(tried.port);
  if (!tried.description.empty()) line += " (" + tried.description + ")";
  if (!tried.unopened) return line + texts::kPortSilent;
  const FoundPinpads::Unopened& u = *tried.unopened;
  if (u.failure != platform::OpenFailure::kInUse)
    return line + texts::kPortUnopened + OpenFailureText(u.failure, u.reason);
  return line + (u.holder ? texts::kPortHeldBy + HolderText(*u.holder) : std::string(texts::kPortInUse));
}

std::vector<std::string> TriedPortLines(const std::vector<TriedPort>& tried, std::size_t limit) {
  if (tried.empty()) return {texts::kNoPortsLine};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < tried.size() && i < limit; ++i) lines.push_back(TriedPortLine(tried[i]));
  // With 5 ports and a limit of 3, three lines are followed by one counting 2 more; a limit of 4
  // leaves 1 and takes the singular ending. The result can thus hold limit + 1 lines.
  if (tried.size() > limit) {
    const std::size_t more = tried.size() - limit;
    lines.push_back(texts::kMorePortsPrefix + std::to_string(more) +
                    (more == 1 ? texts::kMorePortSuffix : texts::kMorePortsSuffix));
  }
  return lines;
}

}  // namespace app
