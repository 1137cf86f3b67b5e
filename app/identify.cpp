#include "app/correction.h"

namespace app {

// Temporary until the command protocol lands: identification is not possible yet.
int Correction::CheckPinpad(TPortaSerial&, TPinpadSerialProtocol&) { return kStopped; }

}  // namespace app
