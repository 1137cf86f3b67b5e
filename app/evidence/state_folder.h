// The user's own folder for what the program keeps of its runs (the record file, the run
// logs): records are per user, and a shop's operator may not write elsewhere.
#pragma once

#include <filesystem>
#include <string>

#include "platform/state_file.h"

namespace app {

// $XDG_STATE_HOME/pinpadfix (with ~/.local/state when it is not set, or set to a relative
// path, which the base directory rules say to ignore); on Windows %LOCALAPPDATA%\pinpadfix.
// Empty when the environment names no home for it.
std::filesystem::path StateFolder();

// When folder is the state folder or one inside it (the run logs'), closes both to the other
// users, as they are made now: a state folder an older version made readable to all is
// made private at its next use. Any other folder (one the technician named) is left as is.
void KeepStateFolderPrivate(const std::filesystem::path& folder);

// Why a state file's path was refused, naming the folder or file (escaped) and what is
// wrong with it (texts::kPathRefused*).
std::string RefusalText(const platform::PathRefusal& refused);

}  // namespace app
