// One step of app::Correction driven alone, for the tests and the fuzzer that look at a step
// without a whole run around it.
#pragma once

#include "app/flow/correction.h"

namespace app {

class CorrectionSteps {
 public:
  // Identification on a port the caller has opened, with the protocol attached to nothing yet.
  static Outcome CheckPinpad(Correction& correction, TPortaSerial& port, TPinpadSerialProtocol& protocol) {
    return correction.CheckPinpad(port, protocol).outcome;
  }
};

}  // namespace app
