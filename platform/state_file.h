// The files the program keeps of its own runs (the run logs, the record of corrections) and
// their folders, as the system offers them: never reached through a link, never blocking on
// a FIFO or a device planted under their names, private to the user who runs the program.
// These are the only file calls of the evidence the program leaves; everything above this
// layer decides what to write and what to tell the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class StateFile {
 public:
  // What a try for the file's lock found.
  enum class Lock { kTaken, kHeldByOther, kFailed };

  StateFile() = default;
  ~StateFile();
  StateFile(StateFile&& other) noexcept;
  StateFile& operator=(StateFile&& other) noexcept;
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // A file made now for writing, readable and writable by this user only, never one that
  // already has the name: a file, a link (even one pointing nowhere) or a FIFO there makes it
  // fail with NameTaken(). POSIX: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600; Windows: CREATE_NEW,
  // and the name cannot be removed or renamed while this object holds it.
  static StateFile CreateNew(const std::filesystem::path& path);
  // A file opened (and made, 0600, when missing) for reading and appending, without
  // following a link at its name and without waiting for a reader or a device: POSIX
  // O_NOFOLLOW|O_NONBLOCK|O_APPEND. What it opened may still be no regular file: ask
  // IsRegularFile before writing.
  static StateFile OpenForAppend(const std::filesystem::path& path);

  bool Valid() const { return handle_ != kNone; }
  // The system's code of the last call that failed (the open included).
  std::uint32_t Error() const { return error_; }
  // Whether Error() says the name was taken (CreateNew) or is a link (OpenForAppend; on
  // Windows a link is opened as itself and IsRegularFile refuses it).
  bool NameTaken() const;
  bool IsLink() const;

  // Whether the open file is a regular file on a disk (fstat; Windows: a disk file that is
  // no reparse point and no folder).
  bool IsRegularFile();
  // Takes the exclusive lock of the whole file, and of any length it grows to, without
  // waiting: a POSIX record lock (fcntl), LockFileEx on Windows; both pass through network
  // shares to their server. Let go by Close.
  Lock TryLockWhole();
  // The file's size now; empty on failure.
  std::optional<std::uint64_t> Size();
  // The byte at offset; empty when it cannot be read.
  std::optional<char> ByteAt(std::uint64_t offset);
  // Hands bytes to the system in one call, at the file's end (POSIX: O_APPEND; Windows: the
  // end under the lock). The count it took, or -1 with Error() set. Never tried again in
  // pieces: a line is written whole or is a failure.
  std::int64_t WriteOnce(std::string_view bytes);
  // Cuts the file back to size bytes.
  bool CutTo(std::uint64_t size);
  // Lets the lock go and closes the file; false when the close reported a failure (a
  // network share may report a failed write only then).
  bool Close();

  // A name under which the C++ library can open this very file again, whatever happens to
  // its name meanwhile (Linux: /proc/self/fd/N); empty where the system has none.
  std::string ReopenName() const;

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit StateFile(std::intptr_t handle, std::uint32_t error) : handle_(handle), error_(error) {}
  std::intptr_t handle_ = kNone;
  std::uint32_t error_ = 0;
};

// Makes folder and every missing folder above it, each readable and writable by this user
// only (POSIX: mode 0700). False with the system's code in error when one cannot be made or
// something that is not a folder stands in the way.
bool MakePrivateFolders(const std::filesystem::path& folder, std::uint32_t& error);

// Closes an existing folder of this user's to the others (POSIX: mode 0700), for the
// program's own state folders made before they were made private. Leaves alone a folder of
// another owner and anything that is no folder (a link included). False when it could not.
bool KeepFolderPrivate(const std::filesystem::path& folder);

// The system's text for a code of these calls, UTF-8, trimmed as TrimSystemText does.
std::string FileErrorText(std::uint32_t code);

}  // namespace platform
