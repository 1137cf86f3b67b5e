// A registry tree of the test process's own under HKEY_LOCAL_MACHINE. The unit tests run in
// several processes at once (ctest's shards) in one Wine prefix: with one shared tree, one
// process's clean-up deletes a key another is writing (ERROR_KEY_DELETED).
#pragma once

#include <string>

#include "platform/win32/windows_api.h"

namespace testreg {

// "SOFTWARE\PinpadfixTest\<process id>", the same for the whole process.
inline const std::string& Root() {
  static const std::string root = "SOFTWARE\\PinpadfixTest\\" + std::to_string(GetCurrentProcessId());
  return root;
}

inline std::string Key(const char* below) { return Root() + "\\" + below; }

// Removes the process's tree and the shared parent when no other process still has a tree.
inline void RemoveTree() {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, Root().c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PinpadfixTest");  // refused while not empty
}

}  // namespace testreg
