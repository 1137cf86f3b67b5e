#include "package/package_check.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "package/sha256.h"
#include "resources/texts.h"

namespace package {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kMaxCommentBytes = 0xFFFF;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// Values that mean "the real one is in a ZIP64 record".
constexpr std::uint16_t kZip64Count = 0xFFFF;
constexpr std::uint32_t kZip64Value = 0xFFFFFFFF;

std::uint16_t Le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                << 8);
}

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(Le16(bytes, at)) | static_cast<std::uint32_t>(Le16(bytes, at + 2)) << 16;
}

struct EndRecord {
  std::size_t at = 0;
  std::uint16_t disk = 0;
  std::uint16_t directoryDisk = 0;
  std::uint16_t diskEntries = 0;
  std::uint16_t entries = 0;
  std::uint32_t directoryBytes = 0;
  std::uint32_t directoryOffset = 0;
  std::string_view comment;
};

// The end record is the last thing in the file, followed only by its comment, whose length
// it states; searching from the end finds the one whose comment ends exactly at the last
// byte, so a signature inside the comment is not taken for it.
std::optional<EndRecord> FindEndRecord(std::string_view bytes) {
  if (bytes.size() < kEndBytes) return std::nullopt;
  const std::size_t last = bytes.size() - kEndBytes;
  const std::size_t first = last > kMaxCommentBytes ? last - kMaxCommentBytes : 0;
  for (std::size_t at = last + 1; at-- > first;) {
    if (Le32(bytes, at) != kEndSignature) continue;
    const std::uint16_t commentBytes = Le16(bytes, at + 20);
    if (at + kEndBytes + commentBytes != bytes.size()) continue;
    EndRecord end;
    end.at = at;
    end.disk = Le16(bytes, at + 4);
    end.directoryDisk = Le16(bytes, at + 6);
    end.diskEntries = Le16(bytes, at + 8);
    end.entries = Le16(bytes, at + 10);
    end.directoryBytes = Le32(bytes, at + 12);
    end.directoryOffset = Le32(bytes, at + 16);
    end.comment = bytes.substr(at + kEndBytes, commentBytes);
    return end;
  }
  return std::nullopt;
}

struct Entry {
  std::string_view name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t packedBytes = 0;
  std::uint32_t bytes = 0;
  std::uint32_t localOffset = 0;
  // Where its local header starts and its data ends, once the local header was read.
  std::uint64_t recordStart = 0;
  std::uint64_t dataEnd = 0;
};

// An entry's name as it can safely appear in a message: printable ASCII only, shortened.
std::string Printable(std::string_view name) {
  constexpr std::size_t kMaxShown = 60;
  std::string shown;
  for (const char c : name.substr(0, kMaxShown)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (name.size() > kMaxShown) shown += "...";
  return shown;
}

std::string EntryReason(const Entry& entry, const char* what) {
  return std::string(texts::kPackageEntry) + "\"" + Printable(entry.name) + "\": " + what;
}

// Reads the central record at `at` (inside [at, end)) into entry; the offset after it, or
// nothing when the record does not fit or lacks its signature.
std::optional<std::size_t> ReadCentral(std::string_view bytes, std::size_t at, std::size_t end, Entry& entry) {
  if (end - at < kCentralBytes || Le32(bytes, at) != kCentralSignature) return std::nullopt;
  entry.flags = Le16(bytes, at + 8);
  entry.method = Le16(bytes, at + 10);
  entry.crc = Le32(bytes, at + 16);
  entry.packedBytes = Le32(bytes, at + 20);
  entry.bytes = Le32(bytes, at + 24);
  const std::size_t nameBytes = Le16(bytes, at + 28);
  const std::size_t recordBytes = kCentralBytes + nameBytes + Le16(bytes, at + 30) + Le16(bytes, at + 32);
  entry.localOffset = Le32(bytes, at + 42);
  if (end - at < recordBytes) return std::nullopt;
  entry.name = bytes.substr(at + kCentralBytes, nameBytes);
  return at + recordBytes;
}

// The local header against the central record, and the data's place in the file.
std::string CheckLocal(std::string_view bytes, std::uint64_t directoryStart, Entry& entry) {
  const std::uint64_t at = entry.localOffset;
  if (at + kLocalBytes > directoryStart) return EntryReason(entry, texts::kPackageDataOutside);
  const auto local = static_cast<std::size_t>(at);
  if (Le32(bytes, local) != kLocalSignature) return EntryReason(entry, texts::kPackageLocalMismatch);
  const std::uint16_t flags = Le16(bytes, local + 6);
  const std::uint16_t method = Le16(bytes, local + 8);
  const std::size_t nameBytes = Le16(bytes, local + 26);
  const std::size_t extraBytes = Le16(bytes, local + 28);
  const std::uint64_t dataStart = at + kLocalBytes + nameBytes + extraBytes;
  if (dataStart + entry.packedBytes > directoryStart) return EntryReason(entry, texts::kPackageDataOutside);
  constexpr std::uint16_t kCompared = kFlagEncrypted | kFlagDataDescriptor | kFlagStrongEncryption;
  bool same = (flags & kCompared) == (entry.flags & kCompared) && method == entry.method &&
              bytes.substr(local + kLocalBytes, nameBytes) == entry.name;
  // With a data descriptor the CRC and sizes follow the data; the local header may hold 0.
  if ((flags & kFlagDataDescriptor) == 0) {
    same = same && Le32(bytes, local + 14) == entry.crc && Le32(bytes, local + 18) == entry.packedBytes &&
           Le32(bytes, local + 22) == entry.bytes;
  }
  if (!same) return EntryReason(entry, texts::kPackageLocalMismatch);
  entry.recordStart = at;
  entry.dataEnd = dataStart + entry.packedBytes;
  return {};
}

// Inflates raw deflate data, never holding more than one buffer of output: its CRC-32 and
// length, or nothing when the stream is corrupt, does not end where the data ends, or
// would grow past limit bytes.
struct Inflated {
  std::uint32_t crc = 0;
  std::uint64_t bytes = 0;
  bool sizeExceeded = false;
};
std::optional<Inflated> Inflate(std::string_view packed, std::uint64_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  // kMaxPackageBytes keeps the whole input within one uInt.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  Inflated result;
  result.crc = static_cast<std::uint32_t>(crc32_z(0, Z_NULL, 0));
  unsigned char buffer[32768];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    result.crc = static_cast<std::uint32_t>(crc32_z(result.crc, buffer, produced));
    result.bytes += produced;
    if (result.bytes > limit) {
      result.sizeExceeded = true;
      break;
    }
  }
  inflateEnd(&stream);
  if (result.sizeExceeded) return result;
  // Z_BUF_ERROR here means the input ran out before the end of the stream.
  if (status != Z_STREAM_END || stream.avail_in != 0) return std::nullopt;
  return result;
}

std::string CheckData(std::string_view bytes, const Entry& entry) {
  const std::string_view packed =
      bytes.substr(static_cast<std::size_t>(entry.dataEnd - entry.packedBytes), entry.packedBytes);
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  if (entry.method == kMethodStored) {
    length = packed.size();
    crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(packed.data()), packed.size()));
  } else {
    const std::optional<Inflated> inflated = Inflate(packed, entry.bytes);
    if (!inflated) return EntryReason(entry, texts::kPackageCorruptDeflate);
    if (inflated->sizeExceeded) return EntryReason(entry, texts::kPackageSizeMismatch);
    length = inflated->bytes;
    crc = inflated->crc;
  }
  if (length != entry.bytes) return EntryReason(entry, texts::kPackageSizeMismatch);
  if (crc != entry.crc) return EntryReason(entry, texts::kPackageCrcMismatch);
  return {};
}

// The central directory, each entry's local header and, once the layout is sound, each
// entry's data.
std::string CheckEntries(std::string_view bytes, const EndRecord& end, Verdict& verdict) {
  const std::uint64_t directoryStart = end.directoryOffset;
  if (directoryStart + end.directoryBytes > end.at) return texts::kPackageDirectoryOutside;
  const auto directoryEnd = static_cast<std::size_t>(directoryStart + end.directoryBytes);
  std::vector<Entry> entries;
  std::size_t at = static_cast<std::size_t>(directoryStart);
  while (at < directoryEnd) {
    // Fewer records than the end record counts is caught below; more is caught here,
    // before a directory of junk makes a long list.
    if (entries.size() == end.entries) return texts::kPackageEntryCount;
    Entry entry;
    const std::optional<std::size_t> next = ReadCentral(bytes, at, directoryEnd, entry);
    if (!next) return texts::kPackageDirectoryOutside;
    at = *next;
    if (entry.packedBytes == kZip64Value || entry.bytes == kZip64Value || entry.localOffset == kZip64Value) {
      return texts::kPackageZip64;
    }
    if ((entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) {
      return EntryReason(entry, texts::kPackageEncrypted);
    }
    if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
      return EntryReason(entry, texts::kPackageUnknownMethod);
    }
    if (std::string reason = CheckLocal(bytes, directoryStart, entry); !reason.empty()) return reason;
    entries.push_back(entry);
  }
  verdict.entries = entries.size();
  if (entries.size() != end.entries) return texts::kPackageEntryCount;
  if (entries.empty()) return texts::kPackageNoEntries;

  // Entries that share bytes are no archive a writer makes, and would let a small file
  // make the inflating below run over the same data again and again.
  std::vector<std::pair<std::uint64_t, std::size_t>> starts;
  for (std::size_t i = 0; i < entries.size(); ++i) starts.emplace_back(entries[i].recordStart, i);
  std::sort(starts.begin(), starts.end());
  for (std::size_t i = 1; i < starts.size(); ++i) {
    if (entries[starts[i - 1].second].dataEnd > starts[i].first) {
      return EntryReason(entries[starts[i].second], texts::kPackageOverlap);
    }
  }

  for (const Entry& entry : entries) {
    if (std::string reason = CheckData(bytes, entry); !reason.empty()) return reason;
  }
  return {};
}

}  // namespace

Verdict Check(std::string_view bytes) {
  Verdict verdict;
  if (bytes.empty()) {
    verdict.reason = texts::kPackageEmpty;
    return verdict;
  }
  if (bytes.size() > kMaxPackageBytes) {
    verdict.reason = texts::kPackageTooLarge;
    return verdict;
  }
  const std::optional<EndRecord> end = FindEndRecord(bytes);
  if (!end) {
    verdict.reason = texts::kPackageNotZip;
    return verdict;
  }
  verdict.comment = std::string(end->comment);
  if (end->disk != 0 || end->directoryDisk != 0 || end->diskEntries != end->entries) {
    verdict.reason = texts::kPackageMultiDisk;
    return verdict;
  }
  if (end->entries == kZip64Count || end->directoryBytes == kZip64Value || end->directoryOffset == kZip64Value) {
    verdict.reason = texts::kPackageZip64;
    return verdict;
  }
  verdict.reason = CheckEntries(bytes, *end, verdict);
  return verdict;
}

bool IsStandIn(std::string_view bytes) {
  const std::optional<EndRecord> end = FindEndRecord(bytes);
  if (end && end->comment.substr(0, kStandInCommentPrefix.size()) == kStandInCommentPrefix) return true;
  return Sha256Hex(bytes) == kStandInSha256;
}

}  // namespace package
