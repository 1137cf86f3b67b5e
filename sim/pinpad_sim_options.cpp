/*
 * Turns the command line into one ProgramOptions value that main then uses to open the line and
 * build the device. Each option is bound to a field or to a small parser, so parsing fills the
 * value as it goes; the two shared groups, for commands and for the download, are added last by
 * helpers. After the parse comes a check that CLI11 cannot make itself, on the file to compare
 * with. An exit code comes back when the program should end, nothing when it should run.
 */
#include "sim/pinpad_sim_options.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "text/cp1252.h"
#include "resources/help_format.h"
#include "sim/cli_options.h"
#include "sim/options.h"

namespace sim {
namespace {

// Nothing means the file could not be opened; an empty file gives an empty string, which is still
// a value. Binary mode keeps the bytes as they are, since they are compared one by one.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// rfind with position 0 tests for a prefix, and both prefixes are six characters long, hence
// substr(6). "noise:3" sets kAfterNoise and puts "xxx" before the EOT; "delay:" with no valid
// number matches no branch and gives false.
bool ParseCanReply(const std::string& mode, CommandConfig& config) {
  std::uint32_t count = 0;
  if (mode == "at-once") {
    config.canReply = CanReply::kAtOnce;
  } else if (mode == "never") {
    config.canReply = CanReply::kNever;
  } else if (mode.rfind("delay:", 0) == 0 && ParseCount(mode.substr(6), config.canDelayMs)) {
    config.canReply = CanReply::kAfterDelay;
  } else if (mode.rfind("noise:", 0) == 0 && ParseCount(mode.substr(6), count)) {
    config.canReply = CanReply::kAfterNoise;
    config.noiseBeforeEot.assign(count, 'x');
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The options write straight into the caller's value, so after a usage error it may be partly
// filled and should not be used.
std::optional<int> ParseProgramOptions(int argc, char** argv, ProgramOptions& options) {
  CLI::App app(
      "Um pinpad simulado num pseudoterminal. Escreve na primeira linha o caminho do lado do\n"
      "dispositivo e simula o pinpad em tempo real até ser parado. Ao terminar (SIGINT,\n"
      "SIGTERM ou --exit-after-eot), escreve um resumo na saída padrão.",
      "pinpad-sim");
  help_format::UsePortugueseHelp(app, 32);
  const std::string general = "Simulador";
  const std::string command = "Protocolo de comandos (19.200 baud)";
  app.set_help_flag("-h,--help", std::string("mostra esta ajuda"))->group(general);
  app.add_option("--path-file", options.pathFile, std::string("também escreve o caminho do dispositivo em ARQUIVO"))
      ->type_name("ARQUIVO")
      ->group(general);
  app.add_option("--link", options.link, std::string("cria em CAMINHO um link simbólico para o dispositivo"))
      ->type_name("CAMINHO")
      ->group(general);
  app.add_flag("--pace", options.pace,
               std::string("segura cada byte pelo tempo que ele leva na linha, à velocidade\n"
                           "do computador"))
      ->group(general);
  app.add_option("--adapter-latency", options.adapterLatencyMs,
                 std::string("imita o temporizador de latência de um adaptador USB-serial: os\n"
                             "bytes do pinpad só chegam ao computador no próximo tique de um\n"
                             "relógio que bate a cada MS ms"))
      ->type_name("MS")
      ->group(general);
  // Used twice: the device model starts from it, and main opens the pty at 460,800 baud instead of
  // 19,200 when it is set.
  app.add_flag("--start-in-download-mode", options.config.startInDownloadMode,
               std::string("começa como uma carga interrompida deixa o pinpad: em modo de\n"
                           "carga a 460.800 baud, esperando o ENQ da carga e surdo ao\n"
                           "protocolo de comandos"))
      ->group(general);
  app.add_flag("--exit-after-eot", options.exitAfterEot, std::string("termina sozinho quando a carga acaba com EOT"))
      ->group(general);
  // Outlives the parse because the callback below holds it by reference; the name is kept for the
  // error message after parsing.
  std::string expectFile;
  app.add_option_function<std::string>(
         "--expect",
         [&options, &expectFile](const std::string& file) {
           expectFile = file;
           // A failed read is not reported here: it leaves expected empty, which the check after
           // the parse tells apart from an option that was not given.
           options.expected = ReadWholeFile(file);
         },
         std::string("compara o DL_ZIP.zip recebido com ARQUIVO; o código de saída\n"
                     "só é 0 se ele chegou byte a byte"))
      ->type_name("ARQUIVO")
      ->group(general);
  app.add_option("--record", options.recordFile,
                 std::string("ao terminar, escreve em ARQUIVO o que o pinpad recebeu, em JSON"))
      ->type_name("ARQUIVO")
      ->group(general);
  AddParsedOption<DeviceConfig>(
      app, "--turnaround", "MS", "espera antes de cada resposta", options.config,
      [](const std::string& value, DeviceConfig& c) { return ParseCount(value, c.turnaroundMs); })
      ->group(general);
  CLI::Option* reboot =
      AddParsedOption<DeviceConfig>(app, "--reboot-after-load", "MS",
                                    "depois do EOT da carga, reinicia: fica MS em silêncio e volta a\n"
                                    "responder no modo de comandos com a versão corrigida\n"
                                    "(--reboot-version); com --link, o link some enquanto reinicia, como\n"
                                    "um pinpad USB sai da lista de portas",
                                    options.config, [](const std::string& value, DeviceConfig& c) {
                                      // Parsed into a local first, so that a bad number leaves the
                                      // config as it was.
                                      std::uint32_t ms = 0;
                                      if (!ParseCount(value, ms)) return false;
                                      c.rebootAfterLoadMs = ms;
                                      return true;
                                    });
  // The two contradict each other: --exit-after-eot ends the serving loop once the line is idle
  // after the EOT, before a restart could be watched. CLI11 looks the excluded name up at once, so
  // that flag has to be declared earlier.
  reboot->group(general)->excludes("--exit-after-eot");
  AddParsedOption<DeviceConfig>(app, "--reboot-version", "TEXTO",
                                "a versão com que responde depois de reiniciar (padrão v4.30z)", options.config,
                                [](const std::string& value, DeviceConfig& c) {
                                  c.rebootVersion = cp1252::FromUtf8(value);
                                  return true;
                                })
      ->group(general)
      ->needs(reboot);
  AddParsedOption<CommandConfig>(app, "--can-reply", "MODO",
                                 "resposta ao CAN: at-once (padrão, na hora), never (nunca),\n"
                                 "delay:MS (depois de MS ms), noise:N (depois de N bytes de ruído)",
                                 options.config.command, ParseCanReply)
      ->group(command);
  AddCommandOptions(app, options.config.command);
  AddDownloadOptions(app, options.config.download);
  try {
    // CallForHelp derives from ParseError in CLI11, so its handler has to come first, or --help
    // would end as a usage error with 64.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << "pinpad-sim: " << error.what() << "\n";
    return 64;
  }
  // Without this, an unreadable file would look like a run with nothing to compare, and the
  // verdict asked for would be silently dropped.
  if (app.count("--expect") > 0 && !options.expected) {
    std::cerr << "pinpad-sim: --expect: cannot read " << expectFile << "\n";
    return 64;
  }
  return std::nullopt;
}

}  // namespace sim
