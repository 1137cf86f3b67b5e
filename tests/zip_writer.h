// A small ZIP writer for tests: archives of a few entries, stored or deflated, with the
// offsets of every record so a test can break exactly one field.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testzip {

struct Entry {
  std::string name;
  std::string data;
  bool deflate = false;
};

struct Archive {
  std::string bytes;
  std::vector<std::size_t> local;    // each entry's local header
  std::vector<std::size_t> dataAt;   // each entry's (packed) data
  std::vector<std::size_t> central;  // each entry's central record
  std::size_t directory = 0;         // the central directory
  std::size_t end = 0;               // the end record
};

inline void Put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
inline void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
inline void Set16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
inline void Set32(std::string& bytes, std::size_t at, std::uint32_t value) {
  Set16(bytes, at, value & 0xFFFF);
  Set16(bytes, at + 2, value >> 16);
}

inline std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline Archive Write(const std::vector<Entry>& entries, const std::string& comment = {}) {
  Archive archive;
  std::string& out = archive.bytes;
  std::string directory;
  for (const Entry& entry : entries) {
    const std::string packed = entry.deflate ? RawDeflate(entry.data) : entry.data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    const std::uint32_t method = entry.deflate ? 8 : 0;
    const auto offset = static_cast<std::uint32_t>(out.size());
    archive.local.push_back(out.size());
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, method);
    Put32(out, 0);  // time, date
    Put32(out, crc);
    Put32(out, static_cast<std::uint32_t>(packed.size()));
    Put32(out, static_cast<std::uint32_t>(entry.data.size()));
    Put16(out, static_cast<std::uint32_t>(entry.name.size()));
    Put16(out, 0);
    out += entry.name;
    archive.dataAt.push_back(out.size());
    out += packed;

    archive.central.push_back(directory.size());
    Put32(directory, 0x02014b50);
    Put16(directory, 20);
    Put16(directory, 20);
    Put16(directory, 0);
    Put16(directory, method);
    Put32(directory, 0);
    Put32(directory, crc);
    Put32(directory, static_cast<std::uint32_t>(packed.size()));
    Put32(directory, static_cast<std::uint32_t>(entry.data.size()));
    Put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    Put16(directory, 0);  // extra
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    directory += entry.name;
  }
  archive.directory = out.size();
  for (std::size_t& at : archive.central) at += archive.directory;
  out += directory;
  archive.end = out.size();
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(directory.size()));
  Put32(out, static_cast<std::uint32_t>(archive.directory));
  Put16(out, static_cast<std::uint32_t>(comment.size()));
  out += comment;
  return archive;
}

// Two entries, one stored and one deflated, of a size no other test archive has.
inline Archive StoredAndDeflated() {
  return Write({{"F1/APP.out", std::string(700, 'a') + "stored entry", false},
                {"1/APP.cfg", std::string(3000, 'b') + "deflated entry", true}});
}

// The bytes of StoredAndDeflated() after edit has changed them (one field broken, say).
inline std::string Edited(const std::function<void(Archive&)>& edit) {
  Archive archive = StoredAndDeflated();
  edit(archive);
  return archive.bytes;
}

}  // namespace testzip
