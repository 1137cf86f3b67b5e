#include "platform/state_file.h"

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace platform {

namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::intptr_t Stored(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

// The whole file, and any length it may grow to.
constexpr DWORD kWholeFile = MAXDWORD;

}  // namespace

StateFile StateFile::CreateNew(const std::filesystem::path& path) {
  // No FILE_SHARE_DELETE: while the run holds its log, nobody renames or removes it, nor puts
  // something else under its name. CREATE_NEW fails on any name that exists, a link included.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return StateFile(Stored(file), file == INVALID_HANDLE_VALUE ? GetLastError() : 0);
}

StateFile StateFile::OpenForAppend(const std::filesystem::path& path) {
  // Shared for reading and writing: other runs append too, and a technician may read the
  // file meanwhile. A link at the name is opened as itself, and refused as no regular file.
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return StateFile(Stored(file), file == INVALID_HANDLE_VALUE ? GetLastError() : 0);
}

bool StateFile::NameTaken() const { return error_ == ERROR_FILE_EXISTS || error_ == ERROR_ALREADY_EXISTS; }

// FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself: it is found by IsRegularFile instead.
bool StateFile::IsLink() const { return false; }

bool StateFile::IsRegularFile() {
  if (GetFileType(Handle(handle_)) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(Handle(handle_), &info)) {
    error_ = GetLastError();
    return false;
  }
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

StateFile::Lock StateFile::TryLockWhole() {
  OVERLAPPED whole{};
  if (LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kWholeFile, kWholeFile,
                 &whole))
    return Lock::kTaken;
  error_ = GetLastError();
  return error_ == ERROR_LOCK_VIOLATION || error_ == ERROR_IO_PENDING ? Lock::kHeldByOther : Lock::kFailed;
}

std::optional<std::uint64_t> StateFile::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle_), &size)) {
    error_ = GetLastError();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<char> StateFile::ByteAt(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  char byte = 0;
  DWORD read = 0;
  if (!ReadFile(Handle(handle_), &byte, 1, &read, &at) || read != 1) {
    error_ = read == 0 ? ERROR_HANDLE_EOF : GetLastError();
    return std::nullopt;
  }
  return byte;
}

std::int64_t StateFile::WriteOnce(std::string_view bytes) {
  // Under the file's lock nobody else moves the end.
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(Handle(handle_), LARGE_INTEGER{}, &end, FILE_END)) {
    error_ = GetLastError();
    return -1;
  }
  const DWORD count = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
  DWORD written = 0;
  if (!WriteFile(Handle(handle_), bytes.data(), count, &written, nullptr)) {
    error_ = GetLastError();
    return written > 0 ? static_cast<std::int64_t>(written) : -1;
  }
  return static_cast<std::int64_t>(written);
}

bool StateFile::CutTo(std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(Handle(handle_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(Handle(handle_))) {
    error_ = GetLastError();
    return false;
  }
  return true;
}

bool StateFile::Close() {
  if (handle_ == kNone) return true;
  // Windows lets a closed handle's locks go only when it gets round to it: the next run
  // waiting for the file is let in now.
  OVERLAPPED whole{};
  UnlockFileEx(Handle(handle_), 0, kWholeFile, kWholeFile, &whole);
  const bool closed = CloseHandle(Handle(handle_)) != 0;
  if (!closed) error_ = GetLastError();
  handle_ = kNone;
  return closed;
}

// %LOCALAPPDATA%, where the files are, is the user's alone.
bool StateFile::IsPrivate() { return true; }

bool StateFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD count = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(Handle(handle_), bytes.data(), count, &written, &at) || written == 0) {
      error_ = GetLastError();
      return false;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  return true;
}

std::optional<std::string> StateFile::ReadAt(std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + got;
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    const std::size_t left = size - got;
    const DWORD count = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD read = 0;
    if (!ReadFile(Handle(handle_), bytes.data() + got, count, &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      error_ = GetLastError();
      return std::nullopt;
    }
    if (read == 0) break;
    got += read;
  }
  bytes.resize(got);
  return bytes;
}

bool MakePrivateFolders(const std::filesystem::path& folder, std::uint32_t& error, PathRefusal* /*refused*/) {
  // A user's %LOCALAPPDATA% is already closed to the others; what is made in it inherits that.
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (!made.has_relative_path()) continue;  // "C:\" and the like
    if (CreateDirectoryW(made.c_str(), nullptr)) continue;
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      error = code;
      return false;
    }
  }
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ERROR_DIRECTORY;
    return false;
  }
  return true;
}

// %LOCALAPPDATA% is already closed to the others.
bool KeepFolderPrivate(const std::filesystem::path& /*folder*/) { return true; }

std::string FileErrorText(std::uint32_t code) {
  wchar_t buffer[512];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, sizeof buffer / sizeof buffer[0], nullptr);
  if (length == 0) return "erro " + std::to_string(code);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
  text = TrimSystemText(std::move(text));
  return text.empty() ? "erro " + std::to_string(code) : text;
}

}  // namespace platform
