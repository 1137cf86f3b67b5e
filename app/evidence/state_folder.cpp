/*
 * Works out the path from environment variables alone; nothing is created or checked on disk.
 */
#include "app/evidence/state_folder.h"

#include <cstdlib>

namespace app {

std::filesystem::path StateFolder() {
  namespace fs = std::filesystem;
  fs::path folder;
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || *local == '\0') return {};
  folder = fs::path(local);
#else
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // An empty value fails this test too: with XDG_STATE_HOME empty and HOME=/home/u, the result is
  // /home/u/.local/state/pinpadfix.
  if (state != nullptr && state[0] == '/') {
    folder = fs::path(state);
  } else if (home != nullptr && *home != '\0') {
    folder = fs::path(home) / ".local" / "state";
  } else {
    return {};
  }
#endif
  return folder / "pinpadfix";
}

}  // namespace app
