#include "sim/cli_options.h"

#include "text/cp1252.h"
#include "sim/options.h"

namespace sim {
namespace {

bool IsStatus(const std::string& text) { return text.size() == 3; }

}  // namespace

void AddCommandOptions(CLI::App& app, CommandConfig& config) {
  const std::string group = "Command protocol (19,200 baud)";
  using Apply = std::function<bool(const std::string&, CommandConfig&)>;
  auto add = [&](const std::string& name, const std::string& typeName, const std::string& help, Apply apply) {
    AddParsedOption<CommandConfig>(app, name, typeName, help, config, std::move(apply))->group(group);
  };
  add("--maker", "TEXT", "maker, identity columns 1-20 (default VERIFONE)", [](const std::string& v, CommandConfig& c) {
    c.maker = cp1252::FromUtf8(v);
    return true;
  });
  add("--model", "TEXT", "model, columns 21-26 (default VX810;)", [](const std::string& v, CommandConfig& c) {
    c.model = cp1252::FromUtf8(v);
    return true;
  });
  add("--version", "TEXT",
      "software version, columns 65-70 (default v4.30y, one that\n"
      "still needs the correction; v4.30z is corrected)\n"
      "Texts are taken as UTF-8 and sent in Windows-1252.",
      [](const std::string& v, CommandConfig& c) {
        c.version = cp1252::FromUtf8(v);
        return true;
      });
  add("--info-block", "TEXT", "send TEXT as the whole identity block instead", [](const std::string& v, CommandConfig& c) {
    c.infoBlock = cp1252::FromUtf8(v);
    return true;
  });
  app.add_flag("--no-info-block", config.infoWithoutBlock, std::string("answer \"GIN\" with no data block"))->group(group);
  add("--open-status", "NNN", "status of the \"OPN\" response (default 000)", [](const std::string& v, CommandConfig& c) {
    c.openStatus = v;
    return IsStatus(v);
  });
  add("--info-status", "NNN", "status of the \"GIN\" response (default 000)", [](const std::string& v, CommandConfig& c) {
    c.infoStatus = v;
    return IsStatus(v);
  });
  add("--stray", "BYTES",
      "bytes outside frames before each response: ack, em or hex,\ncomma-separated (e.g. ack,em,41)",
      [](const std::string& v, CommandConfig& c) { return ParseBytes(v, c.strayBeforeResponse); });
  add("--notifications", "N[:MS]",
      "N \"NTM\" notifications before each response, which\nfollows MS milliseconds later (default 0)",
      [](const std::string& v, CommandConfig& c) {
        return ParsePair(v, c.notificationsBeforeResponse, c.notificationLeadMs);
      });
  add("--split", "N[:MS]", "send every frame in pieces of N bytes, MS apart (default 0)",
      [](const std::string& v, CommandConfig& c) {
        std::uint32_t bytes = 0;
        const bool ok = ParsePair(v, bytes, c.splitDelayMs) && bytes > 0;
        c.splitBytes = bytes;
        return ok;
      });
  app.add_flag("--etb-in-block", config.etbInInfoBlock,
               std::string("put an ETB and two bytes that are not its CRC inside the\n"
                           "identity block (a false end of frame)"))
      ->group(group);
  add("--corrupt-crc", "CMD", "answer CMD (OPN or GIN) with a wrong CRC", [](const std::string& v, CommandConfig& c) {
    c.corruptCrcFor = v;
    return true;
  });
  add("--silent-from", "CMD", "from command CMD on, answer nothing (CAN included)",
      [](const std::string& v, CommandConfig& c) {
        c.silentFrom = v;
        return true;
      });
}

void AddDownloadOptions(CLI::App& app, DownloadConfig& config) {
  const std::string group = "Download protocol (460,800 baud)";
  using Apply = std::function<bool(const std::string&, DownloadConfig&)>;
  auto add = [&](const std::string& name, const std::string& typeName, const std::string& help, Apply apply) {
    AddParsedOption<DownloadConfig>(app, name, typeName, help, config, std::move(apply))->group(group);
  };
  add("--handshake", "MODE",
      "reply to ENQ: full (default), no-trailer (nothing after\nits ETX), none (silent)",
      [](const std::string& v, DownloadConfig& c) {
        if (v == "full") {
          c.handshakeReply = HandshakeReply::kFull;
        } else if (v == "no-trailer") {
          c.handshakeReply = HandshakeReply::kWithoutTrailer;
        } else if (v == "none") {
          c.handshakeReply = HandshakeReply::kNone;
        } else {
          return false;
        }
        return true;
      });
  add("--stray-after-handshake", "BYTES", "bytes sent right after the handshake reply,\nwritten as for --stray",
      [](const std::string& v, DownloadConfig& c) { return ParseBytes(v, c.strayAfterHandshake); });
  add("--silent-from-packet", "N", "from the N-th packet on (1-based) answer nothing",
      [](const std::string& v, DownloadConfig& c) { return ParseCount(v, c.silentFromPacket); });
  add("--refuse-packets", "N", "answer the next N good packets with NAK",
      [](const std::string& v, DownloadConfig& c) { return ParseCount(v, c.refuseNextPackets); });
  add("--ack-delay", "MS", "wait MS before every ACK",
      [](const std::string& v, DownloadConfig& c) { return ParseCount(v, c.ackDelayMs); });
  add("--damage-packet", "N", "take the N-th packet (1-based, resends counted) as damaged\non the line: answer it NAK",
      [](const std::string& v, DownloadConfig& c) { return ParseCount(v, c.corruptPacket) && c.corruptPacket > 0; });
  add("--noise-before-reply", "N:BYTES",
      "send BYTES right before the answer to the N-th packet, as\nnoise on the line would; BYTES written as for --stray",
      [](const std::string& v, DownloadConfig& c) {
        const std::size_t colon = v.find(':');
        LineNoise noise;
        noise.at = NoiseAt::kBeforeReply;
        if (colon == std::string::npos || !ParseCount(v.substr(0, colon), noise.packet) || noise.packet == 0 ||
            !ParseBytes(v.substr(colon + 1), noise.bytes)) {
          return false;
        }
        c.noise.push_back(std::move(noise));
        return true;
      });
}

}  // namespace sim
