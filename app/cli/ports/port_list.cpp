/*
 * Takes one snapshot of the serial ports and renders it either as a line per port for a person or
 * as a JSON array for scripts. RunListPorts gathers the listings once and hands them to the chosen
 * form, so both are built from the same PortListing fields. Only ListPortsNow probes the ports;
 * the two renderers work from what it stored. The failure fields carry a meaning only while opens
 * is false.
 */
#include "app/cli/ports/port_list.h"

#include <nlohmann/json.hpp>

#include "app/flow/port_description.h"
#include "resources/texts.h"
#include "serial/serial.h"
#include "text/escape.h"

namespace app {
namespace {

// The word a script matches on, for each kind of open failure.
const char* FailureKey(platform::OpenFailure failure) {
  // kOther leaves the switch and shares the return below, which also answers for a value outside
  // the enumerators.
  switch (failure) {
    case platform::OpenFailure::kInUse: return "em_uso";
    case platform::OpenFailure::kNoPermission: return "sem_permissao";
    case platform::OpenFailure::kNotFound: return "nao_existe";
    case platform::OpenFailure::kNotSerial: return "nao_serial";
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
    const platform::PortHandle handle = os.OpenPort(port);
    listing.opens = handle != platform::kInvalidHandle;
    if (listing.opens) {
      // Closed before the next port is tried, or this process would itself go on holding the port
      // it has just reported as free.
      os.ClosePort(handle);
    } else {
      // The code is saved before any further call on os, since a later one could replace it; the
      // text and the kind are both derived from this saved value.
      listing.error = os.LastError();
      listing.errorText = os.ErrorText(listing.error);
      listing.failure = os.OpenFailureOf(listing.error);
      // For the other failures holder stays empty, as it does when the system cannot name one.
      if (listing.failure == platform::OpenFailure::kInUse) listing.holder = os.HolderOf(port);
    }
    listings.push_back(std::move(listing));
  }
  return listings;
}

std::string PortListingLine(const PortListing& listing) {
  const std::string description = DescriptionText(listing.description);
  std::string line =
      text::Escaped(listing.port) + ": " + (description.empty() ? texts::kNoDescription : description) + "; ";
  if (listing.opens) return line + texts::kListOpens;
  line += texts::kListNotOpened;
  switch (listing.failure) {
    case platform::OpenFailure::kInUse:
      // Both branches must be std::string for the conditional to compile, hence the explicit
      // conversion.
      line += listing.holder ? texts::kListHeldBy + HolderText(*listing.holder) : std::string(texts::kListInUse);
      break;
    case platform::OpenFailure::kNoPermission: line += texts::kListNoPermission; break;
    case platform::OpenFailure::kNotFound: line += texts::kListNotFound; break;
    case platform::OpenFailure::kNotSerial: line += texts::kListNotSerial; break;
    // With no wording of its own, this kind shows the system's text bare; the others add it in
    // parentheses after their own words.
    case platform::OpenFailure::kOther: return line + listing.errorText;
  }
  return line + " (" + listing.errorText + ")";
}

std::string PortListingJson(const std::vector<PortListing>& listings) {
  // The ordered type keeps keys as inserted, and starting from array() makes an empty list print
  // as [] instead of null.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  // The system's strings escaped as in the lines: a script that prints a field shows what the
  // line shows, never the device's controls (JSON's own escapes would come back as them).
  const auto shown = [](const std::string& value) { return text::Escaped(value); };
  for (const PortListing& l : listings) {
    const platform::PortDescription& d = l.description;
    nlohmann::ordered_json port = {
        {"porta", shown(l.port)},
        {"descricao", DescriptionText(d)},
        {"driver", shown(d.driver)},
        {"usb_vid", shown(d.usbVendorId)},
        {"usb_pid", shown(d.usbProductId)},
        {"fabricante", shown(d.manufacturer)},
        {"produto", shown(d.product)},
        {"numero_serie", shown(d.serialNumber)},
        {"nome_amigavel", shown(d.friendlyName)},
        {"id_hardware", shown(d.hardwareId)},
        {"abre", l.opens},
    };
    // A port that opened lacks these keys altogether, so a script tests "abre" first; "ocupante"
    // needs a known holder too.
    if (!l.opens) {
      port["falha"] = FailureKey(l.failure);
      port["erro"] = l.error;
      port["erro_texto"] = l.errorText;
      if (l.holder) port["ocupante"] = {{"programa", shown(l.holder->program)}, {"pid", l.holder->pid}};
    }
    all.push_back(std::move(port));
  }
  // Escaped, every string is UTF-8; the system's texts (erro_texto) may still not be.
  return all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int RunListPorts(platform::Platform& os, bool json, std::ostream& out) {
  const std::vector<PortListing> listings = ListPortsNow(os);
  // Tested before emptiness, so a script gets [] when there are no ports, never the sentence meant
  // for a person.
  if (json) {
    out << PortListingJson(listings) << "\n";
  } else if (listings.empty()) {
    out << texts::kNoPortsLine << "\n";
  } else {
    for (const PortListing& listing : listings) out << PortListingLine(listing) << "\n";
  }
  out.flush();
  return 0;
}

}  // namespace app
