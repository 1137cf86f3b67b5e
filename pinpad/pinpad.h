// The program's side of a conversation with the pinpad in its command protocol, and the
// search for the port the pinpad is on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "serial/serial.h"

class TPinpadSerialProtocol {
 public:
  explicit TPinpadSerialProtocol(platform::Platform& os) : os_(os) {}

  // Probes every port at once: opens each at 19,200 baud, sends CAN, and takes the first
  // port in list order whose EOT is waiting when its turn comes, within 2,000 ms of
  // polling. found is empty when none answered. Every probed port is closed again.
  void DetectPort(const std::vector<std::string>& ports, std::string& found);

  // While true, commands are sent without waiting for their responses.
  bool Offline = true;

 private:
  platform::Platform& os_;
};
