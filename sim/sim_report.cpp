#include "sim/sim_report.h"

#include <cstdio>
#include <fstream>

namespace sim {
namespace {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char byte : text) {
    // Where char is signed, 0xE7 would be negative and print as ffffffe7; the cast keeps it within
    // 0 to 255.
    const auto c = static_cast<unsigned char>(byte);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // Device texts are bytes, not UTF-8: every byte outside ASCII is written as itself
      // in the Latin-1 range, so the JSON stays valid and nothing is lost.
      char escape[8];
      // Six characters and the terminating zero, which fit the 8-byte buffer because c never needs
      // more than two hex digits.
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

// The text names the first condition that fails, in the order missing, incomplete, not finished,
// different. Without expected bytes, matches simply equals received.
Verdict JudgePackage(const DeviceRecord& record, const std::optional<std::string>& expected) {
  Verdict verdict;
  const ReceivedFile* file = record.download.File(kPackageFileName);
  if (file == nullptr) {
    verdict.text = "package: not received";
    return verdict;
  }
  // A whole file is not enough: at least one finish and one EOT must have come too, so a session
  // broken off after the last data packet does not count as received.
  verdict.received = file->Whole() && record.download.finishes > 0 && record.download.eots > 0;
  verdict.matches = verdict.received && (!expected || file->data == *expected);
  const std::string size = std::to_string(file->data.size());
  if (!file->Whole()) {
    verdict.text = "package: incomplete, " + size + " of " + std::to_string(file->announcedSize) + " bytes";
  } else if (!verdict.received) {
    verdict.text = "package: " + size + " bytes, but the download was not finished";
  } else if (!verdict.matches) {
    // Only possible with expected bytes, since without them a received package already matches.
    verdict.text = "package: " + size + " bytes received, DIFFERENT from the expected package";
  } else if (expected) {
    verdict.text = "package: received byte for byte (" + size + " bytes, identical to the expected package)";
  } else {
    verdict.text = "package: received whole (" + size + " bytes)";
  }
  return verdict;
}

void WriteSummary(std::ostream& out, const DeviceRecord& record) {
  const DownloadRecord& d = record.download;
  out << "commands:";
  for (const ReceivedCommand& c : record.command.commands) out << ' ' << c.name;
  out << "\ncan bytes: " << record.command.cans
      << "\ndownload-mode packet: " << (record.command.downloadModePacket ? "yes" : "no")
      << "\nbytes at the wrong line speed: " << record.noise.size() << "\nhandshakes: " << d.enqs
      << "\npackets: " << d.packets << " (data " << d.dataPackets << ", bad CRC " << d.badCrc << ")\n";
  for (const ReceivedFile& f : d.files)
    out << "file " << f.name << ": header size " << f.sizeField << ", " << f.data.size() << " bytes"
        << (f.Whole() ? ", whole" : ", INCOMPLETE") << "\n";
  for (const ReceivedVariable& v : d.variables) out << "variable " << v.name << " = " << v.value << "\n";
  out << "display texts: " << d.texts.size();
  if (!d.texts.empty()) out << ", last \"" << d.texts.back().text << "\"";
  out << "\nfinish: " << d.finishes << ", EOT: " << d.eots << "\n";
  if (record.reboots > 0) out << "restarts after the load: " << record.reboots << "\n";
  if (record.command.switchesIgnored > 0)
    out << "download-mode packets not taken: " << record.command.switchesIgnored << "\n";
}

void WriteJson(std::ostream& out, const DeviceRecord& record, const Verdict& verdict) {
  const DownloadRecord& d = record.download;
  out << "{\n  \"commands\": [";
  for (std::size_t i = 0; i < record.command.commands.size(); ++i)
    out << (i ? ", " : "") << JsonString(record.command.commands[i].name);
  out << "],\n  \"canBytes\": " << record.command.cans
      << ",\n  \"downloadModePacket\": " << (record.command.downloadModePacket ? "true" : "false")
      << ",\n  \"downloadModePacketsNotTaken\": " << record.command.switchesIgnored
      << ",\n  \"wrongSpeedBytes\": " << record.noise.size() << ",\n  \"handshakes\": " << d.enqs
      << ",\n  \"packets\": " << d.packets << ",\n  \"dataPackets\": " << d.dataPackets
      << ",\n  \"badCrc\": " << d.badCrc << ",\n  \"files\": [";
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    const ReceivedFile& f = d.files[i];
    out << (i ? "," : "") << "\n    {\"name\": " << JsonString(f.name) << ", \"sizeField\": " << JsonString(f.sizeField)
        << ", \"dateTime\": " << JsonString(f.dateTimeField) << ", \"bytes\": " << f.data.size()
        << ", \"dataPackets\": " << f.pieces.size() << ", \"whole\": " << (f.Whole() ? "true" : "false") << "}";
  }
  out << "\n  ],\n  \"variables\": [";
  for (std::size_t i = 0; i < d.variables.size(); ++i)
    out << (i ? ", " : "") << "{\"name\": " << JsonString(d.variables[i].name)
        << ", \"value\": " << JsonString(d.variables[i].value) << "}";
  out << "],\n  \"texts\": [";
  for (std::size_t i = 0; i < d.texts.size(); ++i)
    out << (i ? ", " : "") << "{\"text\": " << JsonString(d.texts[i].text)
        << ", \"afterDataPacket\": " << d.texts[i].afterDataPacket << "}";
  out << "],\n  \"finishes\": " << d.finishes << ",\n  \"eots\": " << d.eots
      << ",\n  \"sequence\": " << JsonString(d.sequence)
      << ",\n  \"packageReceived\": " << (verdict.received ? "true" : "false")
      << ",\n  \"packageMatches\": " << (verdict.matches ? "true" : "false")
      << ",\n  \"verdict\": " << JsonString(verdict.text) << ",\n  \"reboots\": " << record.reboots << "\n}\n";
}

int WriteReport(std::ostream& out, const DeviceRecord& record, const std::optional<std::string>& expected,
                const std::string& recordFile) {
  const Verdict verdict = JudgePackage(record, expected);
  WriteSummary(out, record);
  // The flush puts the verdict out before the record file is opened.
  out << verdict.text << std::endl;
  if (!recordFile.empty()) {
    // Opening replaces an earlier record of the same name; the stream closes at the end of this
    // block.
    std::ofstream json(recordFile);
    WriteJson(json, record, verdict);
  }
  // Without expected bytes the result is 0 even when the package never arrived; with them, a
  // missing, incomplete, unfinished or different package gives 1.
  return expected && !verdict.matches ? 1 : 0;
}

}  // namespace sim
