#include "app/flow/pinpad_profile.h"

namespace app {

const PinpadProfile& Vx800Vx810Profile() {
  static const PinpadProfile profile{
      .maker = "verifone",
      .models = {"vx810;", "vx800;"},
      .correctedVersion = "v4.30z",
      .commandBaud = TPinpadSerialProtocol::kCommandBaud,
      .downloadBaud = 460800,
      // The name CMake embeds the package under (PINPAD_PACKAGE_RESOURCE).
      .packageResource = PINPADFIX_PACKAGE_RESOURCE,
      // The two empty entries select group 1 and drive F for what follows.
      .files = {{"setgroup.1", false}, {"setdrive.f", false}, {"DL_ZIP.zip", true}},
      // Make the terminal unpack the package and start its application.
      .variables = {{"*GO", "F:ZIZODEV.OUT"}, {"*UNZIP", "F:DL_ZIP.ZIP"}},
  };
  return profile;
}

}  // namespace app
