#include "sim/cli_options.h"

#include "text/cp1252.h"
#include "sim/options.h"

namespace sim {
namespace {

// Only the length is checked. DeviceFrame writes the status with no length field, and
// ResponseFrame counts on it taking three bytes when it works out where the false ETB goes.
bool IsStatus(const std::string& text) { return text.size() == 3; }

}  // namespace

void AddCommandOptions(CLI::App& app, CommandConfig& config) {
  const std::string group = "Protocolo de comandos (19.200 baud)";
  using Apply = std::function<bool(const std::string&, CommandConfig&)>;
  auto add = [&](const std::string& name, const std::string& typeName, const std::string& help, Apply apply) {
    AddParsedOption<CommandConfig>(app, name, typeName, help, config, std::move(apply))->group(group);
  };
  add("--maker", "TEXTO", "fabricante, colunas 1-20 da identificação (padrão VERIFONE)",
      [](const std::string& v, CommandConfig& c) {
        c.maker = cp1252::FromUtf8(v);
        return true;
      });
  add("--model", "TEXTO", "modelo, colunas 21-26 (padrão VX810;)", [](const std::string& v, CommandConfig& c) {
    c.model = cp1252::FromUtf8(v);
    return true;
  });
  add("--version", "TEXTO",
      "versão do software, colunas 65-70 (padrão v4.30y, uma que ainda\n"
      "precisa da correção; v4.30z é a corrigida)\n"
      "Os textos são lidos em UTF-8 e enviados em Windows-1252.",
      [](const std::string& v, CommandConfig& c) {
        c.version = cp1252::FromUtf8(v);
        return true;
      });
  add("--info-block", "TEXTO", "envia TEXTO como o bloco de identificação inteiro",
      [](const std::string& v, CommandConfig& c) {
        c.infoBlock = cp1252::FromUtf8(v);
        return true;
      });
  app.add_flag("--no-info-block", config.infoWithoutBlock, std::string("responde ao \"GIN\" sem bloco de dados"))
      ->group(group);
  add("--open-status", "NNN", "status da resposta ao \"OPN\" (padrão 000)", [](const std::string& v, CommandConfig& c) {
    c.openStatus = v;
    return IsStatus(v);
  });
  add("--info-status", "NNN", "status da resposta ao \"GIN\" (padrão 000)", [](const std::string& v, CommandConfig& c) {
    c.infoStatus = v;
    return IsStatus(v);
  });
  add("--stray", "BYTES",
      "bytes fora de quadro antes de cada resposta: ack, em ou hexa,\nseparados por vírgula (por exemplo ack,em,41)",
      [](const std::string& v, CommandConfig& c) { return ParseBytes(v, c.strayBeforeResponse); });
  add("--notifications", "N[:MS]",
      "N notificações \"NTM\" antes de cada resposta, que vem MS\nmilissegundos depois (padrão 0)",
      [](const std::string& v, CommandConfig& c) {
        return ParsePair(v, c.notificationsBeforeResponse, c.notificationLeadMs);
      });
  add("--split", "N[:MS]", "envia cada quadro em pedaços de N bytes, MS ms entre eles\n(padrão 0)",
      [](const std::string& v, CommandConfig& c) {
        std::uint32_t bytes = 0;
        const bool ok = ParsePair(v, bytes, c.splitDelayMs) && bytes > 0;
        c.splitBytes = bytes;
        return ok;
      });
  app.add_flag("--etb-in-block", config.etbInInfoBlock,
               std::string("põe dentro do bloco de identificação um ETB e dois bytes que\n"
                           "não são o seu CRC (um falso fim de quadro)"))
      ->group(group);
  add("--corrupt-crc", "COMANDO", "responde a COMANDO (OPN ou GIN) com um CRC errado",
      [](const std::string& v, CommandConfig& c) {
        c.corruptCrcFor = v;
        return true;
      });
  add("--silent-from", "COMANDO", "a partir de COMANDO, não responde a nada (nem ao CAN)",
      [](const std::string& v, CommandConfig& c) {
        c.silentFrom = v;
        return true;
      });
  add("--answer-fault", "COMANDO:TIPO[:N]",
      "as próximas N respostas (padrão 1) a COMANDO (OPN ou GIN) saem\n"
      "estragadas: crc (CRC errado), cut (cortada ao meio) ou missing\n(não saem)",
      [](const std::string& v, CommandConfig& c) {
        const std::size_t first = v.find(':');
        if (first == std::string::npos) return false;
        const std::size_t second = v.find(':', first + 1);
        const std::string kind =
            v.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (kind == "crc") {
          c.answerFault = AnswerFault::kBadCrc;
        } else if (kind == "cut") {
          c.answerFault = AnswerFault::kCut;
        } else if (kind == "missing") {
          c.answerFault = AnswerFault::kMissing;
        } else {
          return false;
        }
        c.answerFaultFor = v.substr(0, first);
        c.answerFaults = 1;
        return second == std::string::npos || (ParseCount(v.substr(second + 1), c.answerFaults) && c.answerFaults > 0);
      });
  add("--can-fault", "N", "responde aos próximos N CAN com outro byte (0x44) em vez de EOT",
      [](const std::string& v, CommandConfig& c) { return ParseCount(v, c.canFaults); });
  add("--switch-fault", "N", "os próximos N pacotes de modo de carga chegam estragados:\nfica no modo de comandos",
      [](const std::string& v, CommandConfig& c) { return ParseCount(v, c.switchFaults); });
  app.add_flag("--deaf-in-frame", config.deafInFrame,
               std::string("como um pinpad que trava: depois de um SYN, todo byte\n"
                           "entra no quadro, CAN e outro SYN inclusive, até um quadro\n"
                           "passar no CRC (sem ela, o CAN cancela o quadro e um quadro\n"
                           "de CRC errado é descartado)"))
      ->group(group);
}

void AddDownloadOptions(CLI::App& app, DownloadConfig& config) {
  const std::string group = "Protocolo de carga (460.800 baud)";
  using Apply = std::function<bool(const std::string&, DownloadConfig&)>;
  auto add = [&](const std::string& name, const std::string& typeName, const std::string& help, Apply apply) {
    AddParsedOption<DownloadConfig>(app, name, typeName, help, config, std::move(apply))->group(group);
  };
  add("--handshake", "MODO",
      "resposta ao ENQ: full (padrão, completa), no-trailer (nada\ndepois do ETX), no-etx (o ETX estragado na linha),\nnone (silêncio)",
      [](const std::string& v, DownloadConfig& c) {
        if (v == "full") {
          c.handshakeReply = HandshakeReply::kFull;
        } else if (v == "no-trailer") {
          c.handshakeReply = HandshakeReply::kWithoutTrailer;
        } else if (v == "no-etx") {
          c.handshakeReply = HandshakeReply::kWithoutEtx;
        } else if (v == "none") {
          c.handshakeReply = HandshakeReply::kNone;
        } else {
          return false;
        }
        return true;
      });
  add("--stray-after-handshake", "BYTES", "bytes enviados logo depois da resposta ao ENQ,\nescritos como em --stray",
      [](const std::string& v, DownloadConfig& c) { return ParseBytes(v, c.strayAfterHandshake); });
  add("--silent-from-packet", "N", "a partir do N-ésimo pacote (o primeiro é 1), não responde",
      [](const std::string& v, DownloadConfig& c) { return ParseCount(v, c.silentFromPacket); });
  add("--refuse-packets", "N", "responde com NAK aos próximos N pacotes bons",
      [](const std::string& v, DownloadConfig& c) { return ParseCount(v, c.refuseNextPackets); });
  add("--refuse-from-packet", "N",
      "a partir do N-ésimo pacote (o primeiro é 1), responde com NAK\na todos os pacotes bons",
      [](const std::string& v, DownloadConfig& c) {
        return ParseCount(v, c.refuseFromPacket) && c.refuseFromPacket > 0;
      });
  add("--garble-from-packet", "N",
      "a partir do N-ésimo pacote (o primeiro é 1), cada resposta chega\ncomo três bytes de ruído, como numa linha ruim",
      [](const std::string& v, DownloadConfig& c) {
        return ParseCount(v, c.garbledFromPacket) && c.garbledFromPacket > 0;
      });
  add("--ack-delay", "MS", "espera MS ms antes de cada ACK",
      [](const std::string& v, DownloadConfig& c) { return ParseCount(v, c.ackDelayMs); });
  add("--damage-packet", "N",
      "trata o N-ésimo pacote (o primeiro é 1, reenvios contados) como\ndanificado na linha: responde NAK",
      [](const std::string& v, DownloadConfig& c) { return ParseCount(v, c.corruptPacket) && c.corruptPacket > 0; });
  add("--noise-before-reply", "N:BYTES",
      "envia BYTES logo antes da resposta ao N-ésimo pacote, como\nfaria um ruído na linha; BYTES escritos como em --stray",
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
