// What Windows' device manager shows for a COM port: the friendly name of the device that
// has the port ("USB Serial Port (COM5)") and its first hardware ID
// ("FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"), through SetupAPI. The header is free of
// <windows.h>.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform {

// The present device of the Ports class whose "PortName" is port ("COM5", "com5" or
// "\\.\COM5"). All empty when there is none, or SetupAPI could not be loaded.
PortDescription DescribeComPort(const std::string& port);

}  // namespace platform
