/*
 * Tries to open each serial port the system lists and prints what it learned, as text lines or as
 * JSON. RunListPorts gathers all the listings through ListPortsNow before it formats any, so both
 * formats rest on the same kind of pass. A listing's failure fields mean something only when its
 * port did not open, and both formatters test opens before they use them.
 */
#include "app/cli/bench/port_list.h"

#include <nlohmann/json.hpp>

#include "app/flow/port_description.h"
#include "resources/texts.h"
#include "serial/serial.h"

namespace app {
namespace {

// The word a script matches on, for each kind of open failure.
const char* FailureKey(platform::OpenFailure failure) {
  // These words are output that scripts compare, so changing one breaks them. kOther leaves the
  // switch and shares the final return.
  switch (failure) {
    case platform::OpenFailure::kInUse: return "em_uso";
    case platform::OpenFailure::kNoPermission: return "sem_permissao";
    case platform::OpenFailure::kNotFound: return "nao_existe";
    case platform::OpenFailure::kOther: break;
  }
  return "outra";
}

}  // namespace

std::vector<PortListing> ListPortsNow(platform::Platform& os) {
  std::vector<std::string> ports;
  TPortaSerial::ListPorts(os, ports);
  std::vector<PortListing> listings;
  for (const std::string& port : ports) {
    PortListing listing;
    listing.port = port;
    listing.description = os.DescribePort(port);
    // Opening is the test itself, so the port is held for a moment and must be closed again below.
    const platform::PortHandle handle = os.OpenPort(port);
    listing.opens = handle != platform::kInvalidHandle;
    if (listing.opens) {
      os.ClosePort(handle);
    } else {
      // Taken right after the failed open, before another platform call can replace it; the text
      // and the kind of failure both derive from this saved code.
      listing.error = os.LastError();
      listing.errorText = os.ErrorText(listing.error);
      listing.failure = os.OpenFailureOf(listing.error);
      if (listing.failure == platform::OpenFailure::kInUse) listing.holder = os.HolderOf(port);
    }
    listings.push_back(std::move(listing));
  }
  return listings;
}

std::string PortListingLine(const PortListing& listing) {
  const std::string description = DescriptionText(listing.description);
  std::string line = listing.port + ": " + (description.empty() ? texts::kNoDescription : description) + "; ";
  if (listing.opens) return line + texts::kListOpens;
  line += texts::kListNotOpened;
  switch (listing.failure) {
    case platform::OpenFailure::kInUse:
      // A port in use may still have no known holder, and then the line says only that it is in
      // use.
      line += listing.holder ? texts::kListHeldBy + HolderText(*listing.holder) : std::string(texts::kListInUse);
      break;
    case platform::OpenFailure::kNoPermission: line += texts::kListNoPermission; break;
    case platform::OpenFailure::kNotFound: line += texts::kListNotFound; break;
    // This kind names no reason, so the system's text stands in its place instead of following in
    // brackets.
    case platform::OpenFailure::kOther: return line + listing.errorText;
  }
  return line + " (" + listing.errorText + ")";
}

std::string PortListingJson(const std::vector<PortListing>& listings) {
  // The ordered type keeps the keys as they are inserted; the plain json type would sort them by
  // name.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const PortListing& l : listings) {
    const platform::PortDescription& d = l.description;
    nlohmann::ordered_json port = {
        {"porta", l.port},
        {"descricao", DescriptionText(d)},
        {"driver", d.driver},
        {"usb_vid", d.usbVendorId},
        {"usb_pid", d.usbProductId},
        {"fabricante", d.manufacturer},
        {"produto", d.product},
        {"numero_serie", d.serialNumber},
        {"nome_amigavel", d.friendlyName},
        {"id_hardware", d.hardwareId},
        {"abre", l.opens},
    };
    // A port that opens has none of these keys, rather than null ones, so a script looks at "abre"
    // first.
    if (!l.opens) {
      port["falha"] = FailureKey(l.failure);
      port["erro"] = l.error;
      port["erro_texto"] = l.errorText;
      if (l.holder) port["ocupante"] = {{"programa", l.holder->program}, {"pid", l.holder->pid}};
    }
    all.push_back(std::move(port));
  }
  // The system's strings (a USB device's product, say) may carry bytes that are not UTF-8.
  return all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int RunListPorts(platform::Platform& os, bool json, std::ostream& out) {
  const std::vector<PortListing> listings = ListPortsNow(os);
  // Tested before the empty case: with no ports, JSON still gives an empty array that a script can
  // parse.
  if (json) {
    out << PortListingJson(listings) << "\n";
  } else if (listings.empty()) {
    out << texts::kNoPortsLine << "\n";
  } else {
    for (const PortListing& listing : listings) out << PortListingLine(listing) << "\n";
  }
  out.flush();
  // Success means the list was written, even if it is empty or no port could be opened.
  return 0;
}

}  // namespace app
