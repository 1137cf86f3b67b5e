/*
 * Works out the user's state folder from the environment, closes it to other users and words the
 * refusal of a path. KeepStateFolderPrivate asks StateFolder again at each call, so both follow
 * the same rules and no path is stored here.
 */
#include "app/evidence/state_folder.h"

#include <cstdlib>

#include "platform/state_file.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {

std::filesystem::path StateFolder() {
  namespace fs = std::filesystem;
  fs::path folder;
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  // An empty variable counts as unset: joined as it is, it would give a path relative to the
  // current directory.
  if (local == nullptr || *local == '\0') return {};
  folder = fs::path(local);
#else
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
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

void KeepStateFolderPrivate(const std::filesystem::path& folder) {
  const std::filesystem::path state = StateFolder();
  if (state.empty()) return;
  // Normalised as text only, without resolving links, so that "." and ".." do not spoil the
  // comparison.
  const std::filesystem::path inside = folder.lexically_normal();
  const std::filesystem::path base = state.lexically_normal();
  // Only one level down counts: base/logs passes, base/logs/old is left alone.
  if (inside != base && inside.parent_path() != base) return;
  platform::KeepFolderPrivate(base);
  if (inside != base) platform::KeepFolderPrivate(inside);
}

std::string RefusalText(const platform::PathRefusal& refused) {
  using Kind = platform::PathRefusal::Kind;
  const std::string where = text::Escaped(refused.where);
  switch (refused.kind) {
    case Kind::kLink: return where + texts::kPathRefusedLink;
    case Kind::kNotFolder: return where + texts::kPathRefusedNotFolder;
    case Kind::kOtherOwner: return texts::kPathRefusedFolder + where + texts::kPathRefusedOtherOwner;
    case Kind::kWritableByOthers: return texts::kPathRefusedFolder + where + texts::kPathRefusedWritable;
    case Kind::kNotPrivate: return where + texts::kPathRefusedNotPrivate;
    // With no refusal the path is returned by itself.
    case Kind::kNone: break;
  }
  return where;
}

}  // namespace app
