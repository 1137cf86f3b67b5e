// The name of the machine a run happened on, for the record lines: a chain's help desk
// gathers the records of many PCs and tells them apart by it.
#pragma once

#include <string>

namespace app {

// The computer's name as the system gives it (gethostname; GetComputerNameW on Windows), in
// UTF-8; empty when the system gives none.
std::string MachineName();

}  // namespace app
