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

// Why a path to a state file or folder was refused before anything was opened or written.
struct PathRefusal {
  enum class Kind {
    kNone,
    kLink,              // a link stands at a folder's name or the file's
    kNotFolder,         // something else stands where a folder is needed
    kOtherOwner,        // a folder belongs to another user (neither this one nor root)
    kWritableByOthers,  // a folder others may write in, and not sticky (/tmp is)
    kNotPrivate,        // a lock file another user may open
  };
  Kind kind = Kind::kNone;
  std::string where;  // the folder or file refused, as the system names it
};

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

  // Both opens reach the file's folder as MakePrivateFolders does (POSIX: from the root, one
  // folder at a time, no link followed, each folder checked) and open the name inside it; a
  // folder refused makes the open fail with Refused() saying which and why.
  //
  // A file made now for reading and writing, readable and writable by this user only, never
  // one that already has the name: a file, a link (even one pointing nowhere) or a FIFO there
  // makes it fail with NameTaken(). POSIX: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600; Windows:
  // CREATE_NEW, and the name cannot be removed or renamed while this object holds it.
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
  // Why the open was refused before the file was reached; kind kNone when it was not.
  const PathRefusal& Refused() const { return refused_; }

  // Whether the open file is a regular file on an ordinary file system (POSIX: fstat, and
  // fstatfs for none of the kernel's own, procfs, sysfs and the like, whose "regular" files
  // are the kernel's; Windows: a disk file that is no reparse point and no folder).
  bool IsRegularFile();
  // Whether the open file belongs to this user and no other may open it (POSIX: its owner and
  // mode 0600 or less; Windows: true, the user's own folder keeps it).
  bool IsPrivate();
  // Takes the exclusive lock of the whole file, and of any length it grows to, without
  // waiting: a POSIX record lock (fcntl), LockFileEx on Windows; both pass through network
  // shares to their server. Let go by Close.
  Lock TryLockWhole();
  // The file's size now; empty on failure.
  std::optional<std::uint64_t> Size();
  // The byte at offset; empty when it cannot be read.
  std::optional<char> ByteAt(std::uint64_t offset);
  // Writes all of bytes at offset (a file made by CreateNew); false with Error() set.
  bool WriteAt(std::uint64_t offset, std::string_view bytes);
  // size bytes from offset, fewer at the file's end; empty on failure.
  std::optional<std::string> ReadAt(std::uint64_t offset, std::size_t size);
  // Hands bytes to the system in one call, at the file's end (POSIX: O_APPEND; Windows: the
  // end under the lock). The count it took, or -1 with Error() set. Never tried again in
  // pieces: a line is written whole or is a failure.
  std::int64_t WriteOnce(std::string_view bytes);
  // Cuts the file back to size bytes.
  bool CutTo(std::uint64_t size);
  // Lets the lock go and closes the file; false when the close reported a failure (a
  // network share may report a failed write only then).
  bool Close();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit StateFile(std::intptr_t handle, std::uint32_t error, PathRefusal refused = {})
      : handle_(handle), error_(error), refused_(std::move(refused)) {}
  std::intptr_t handle_ = kNone;
  std::uint32_t error_ = 0;
  PathRefusal refused_;
};

// Makes folder and every missing folder above it, each readable and writable by this user
// only (POSIX: mode 0700). False with the system's code in error when one cannot be made or
// something that is not a folder stands in the way. POSIX: walked from the root one folder at
// a time, no link followed in any of them; every folder on the way must belong to this user
// or root and be writable by no other user unless sticky: otherwise false, with refused (when
// given) saying which and why.
bool MakePrivateFolders(const std::filesystem::path& folder, std::uint32_t& error, PathRefusal* refused = nullptr);

// Closes an existing folder of this user's to the others (POSIX: mode 0700), for the
// program's own state folders made before they were made private. Leaves alone a folder of
// another owner and anything that is no folder (a link included). False when it could not.
bool KeepFolderPrivate(const std::filesystem::path& folder);

// The system's text for a code of these calls, UTF-8, trimmed as TrimSystemText does.
std::string FileErrorText(std::uint32_t code);

}  // namespace platform
