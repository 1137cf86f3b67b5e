// The user's own folder for what the program keeps of its runs (the record file, the run
// logs): records are per user, and a shop's operator may not write elsewhere.
#pragma once

#include <filesystem>

namespace app {

// $XDG_STATE_HOME/pinpadfix (with ~/.local/state when it is not set, or set to a relative
// path, which the base directory rules say to ignore); on Windows %LOCALAPPDATA%\pinpadfix.
// Empty when the environment names no home for it.
std::filesystem::path StateFolder();

}  // namespace app
