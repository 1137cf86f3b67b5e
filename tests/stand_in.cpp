// Lets the stand-in package reach the simulated pinpads of every test in this program and
// of the programs its tests start; see tests/stand_in.h.
#include "tests/stand_in.h"

namespace {

const bool kAllowed = [] {
  testing_standin::SetAllowed("1");
  return true;
}();

}  // namespace
