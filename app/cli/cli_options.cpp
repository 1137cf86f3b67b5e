#include "app/cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

#include "app/cli/cli.h"
#include "app/flow/record.h"
#include "resources/help_format.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {
namespace {

const char kDescription[] =
    "Corrige o software de pinpads VeriFone Vx800/Vx810: encontra a porta serial do\n"
    "pinpad, identifica-o, coloca-o em modo de carga e carrega o pacote de software\n"
    "embutido no programa.\n";

const char kFooter[] =
#ifndef _WIN32
    "A variável PINPAD_PORTS (caminhos separados por ':') acrescenta portas à busca.\n"
    "\n"
#endif
    "Códigos de saída:\n"
    "  0   pinpad corrigido\n"
    "  2   o pinpad já estava corrigido\n"
    "  3   interrompido: pinpad não encontrado, erro na porta, falha de comunicação,\n"
    "      pinpad incorreto, pacote de demonstração sem PINPADFIX_ALLOW_STAND_IN=1,\n"
    "      pinpad em modo de carga sem --resume, ou parado (Ctrl+C) antes da carga\n"
    "  4   a carga do software falhou\n"
    "  64  uso incorreto";

const char kGeneral[] = "Geral";
const char kPortAndPackage[] = "Porta e pacote";
const char kDiagnosis[] = "Diagnóstico";
const char kBench[] = "Bancada (vários pinpads)";
const char kReport[] = "Relatório";

// CLI11 words its errors in English; the technician reads Portuguese. Each message keeps
// the option's name, which CLI11 puts before the first ": ".
std::string ErrorText(const CLI::ParseError& error, const CLI::App& parser) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::string extras;
    for (const std::string& item : parser.remaining()) extras += (extras.empty() ? "" : " ") + item;
    return "opção desconhecida ou argumento a mais: " + extras;
  }
  const std::string what = error.what();
  const std::size_t colon = what.find(": ");
  const std::string option = colon == std::string::npos ? what : what.substr(0, colon);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) return option + ": falta o valor";
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    // "--all excludes --port"
    const std::size_t space = what.find(' ');
    const std::size_t other = what.rfind(' ');
    return what.substr(0, space) + " não pode ser usado com " + what.substr(other + 1);
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    // "--csv requires --report"
    const std::size_t space = what.find(' ');
    const std::size_t other = what.rfind(' ');
    return what.substr(0, space) + " só pode ser usado com " + what.substr(other + 1);
  }
  return what;
}

int UsageError(const std::string& text, std::ostream& err) {
  err << "pinpadfix-cli: " << text::Escaped(text) << "\n"
      << "Use pinpadfix-cli --help para ver as opções.\n";
  return kExitUsage;
}

}  // namespace

std::string VersionText(const PackageSummary* embedded) {
  std::string text = "pinpadfix-cli " + ProgramVersion();
  if (embedded != nullptr) {
    text += "\nPacote embutido: " + std::to_string(embedded->size) + " bytes, SHA-256 " + embedded->sha256;
    text += embedded->standIn ? "\nPacote de demonstração: sim (não corrige pinpads reais)"
                              : "\nPacote de demonstração: não";
  }
  return text;
}

std::optional<int> ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::ostream& out,
                                   std::ostream& err, const PackageSummary* embedded) {
  const bool standIn = embedded != nullptr && embedded->standIn;
  CLI::App parser(standIn ? std::string(kDescription) + "\n" + texts::kStandInHelp : std::string(kDescription),
                  "pinpadfix-cli");
  parser.footer(kFooter);
  help_format::UsePortugueseHelp(parser, 26);
  parser.set_help_flag("-h,--help", std::string("mostra esta ajuda"))->group(kGeneral);
  parser.set_version_flag("--version", VersionText(embedded),
                          std::string("mostra a versão do programa e a do pacote embutido"))
      ->group(kGeneral);

  // An option given twice keeps its last value, as the command line always did; not the
  // port, checked below: which of two pinpads to load is no guess to make.
  CLI::Option* port =
      parser.add_option("--port", options.port, std::string("usa esta porta e não procura o pinpad nas outras"))
          ->type_name("CAMINHO")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->group(kPortAndPackage);
  parser.add_option("--package", options.packagePath, std::string("carrega este pacote ZIP em vez do embutido"))
      ->type_name("ARQUIVO")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->group(kPortAndPackage);
  parser.add_flag("--resume", options.resume,
                  std::string("quando nenhum pinpad responde e um foi deixado em modo de carga\n"
                              "por uma carga interrompida, carrega o software nele; sem esta\n"
                              "opção o programa só avisa (código 3). Com --all e --watch,\n"
                              "vale para cada pinpad assim"))
      ->group(kPortAndPackage);
  CLI::Option* all = parser.add_flag(
      "--all", options.all,
      std::string("corrige ao mesmo tempo todos os pinpads encontrados numa busca;\n"
                  "termina com uma tabela (porta, fabricante, modelo, versão antes,\n"
                  "resultado, tempo de carga). Sem --record, registra em\n"
#ifdef _WIN32
                  "%LOCALAPPDATA%\\pinpadfix\\corrections.jsonl"
#else
                  "$XDG_STATE_HOME/pinpadfix/corrections.jsonl"
#endif
                  ));
  all->group(kBench);
  CLI::Option* watch = parser.add_flag(
      "--watch", options.watch,
      std::string("fica rodando até Ctrl+C: olha a lista de portas a cada segundo e\n"
                  "corrige cada pinpad que aparece, com --verify; registra como --all"));
  watch->group(kBench)->excludes(all)->excludes("--port");
  parser.add_option("--record", options.recordPath,
                    std::string("acrescenta a ARQUIVO uma linha JSON por pinpad corrigido"))
      ->type_name("ARQUIVO")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->group(kBench);
  parser.add_flag("--verify", options.verify,
                  std::string("depois de uma carga bem-sucedida, espera o pinpad voltar e lê\n"
                              "a versão de novo: \"verificado: v4.30z\", \"não voltou\" ou\n"
                              "\"versão inesperada\""))
      ->group(kBench);
  parser.add_option("--verify-timeout", options.verifyTimeoutSeconds,
                    std::string("quanto esperar o pinpad voltar (padrão 120)"))
      ->type_name("SEGUNDOS")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            char* end = nullptr;
            const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || seconds < 1 || seconds > 3600)
              return "valor inválido " + value + " (segundos, de 1 a 3600)";
            return {};
          },
          std::string()))
      ->group(kBench);
  parser.add_flag("--trace", options.trace,
                  std::string("mostra em hexadecimal cada byte enviado e recebido, com os\n"
                              "milissegundos desde a linha anterior (na saída de erro)"))
      ->group(kDiagnosis)
      ->excludes(all)
      ->excludes(watch);
  all->excludes("--port");
  CLI::Option* runLog =
      parser
          .add_option("--run-log", options.runLogFolder,
                      std::string("grava o registro desta execução (um arquivo de texto por execução,\n"
                                  "com as linhas, os avisos, a identificação lida, o resultado e os\n"
                                  "bytes trocados) em PASTA, e não em\n"
#ifdef _WIN32
                                  "%LOCALAPPDATA%\\pinpadfix\\runs"
#else
                                  "$XDG_STATE_HOME/pinpadfix/runs (~/.local/state/pinpadfix/runs)"
#endif
                                  ";\nficam os 50 mais recentes, de até 2 MB cada"))
          ->type_name("PASTA")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->group(kDiagnosis);
  parser.add_flag("--no-run-log", options.noRunLog, std::string("não grava o registro desta execução"))
      ->group(kDiagnosis)
      ->excludes(runLog);
  CLI::Option* report = parser.add_option(
      "--report", options.reportPaths,
      std::string("não corrige: lê os registros (arquivos .jsonl, ou pastas com eles)\n"
                  "e mostra as correções por resultado, por modelo e por máquina,\n"
                  "as falhas com seus textos e os pinpads corrigidos sem verificação;\n"
                  "linhas malformadas são contadas e apontadas (arquivo:linha).\n"
                  "Não se combina com as opções de correção"));
  report->type_name("CAMINHO")->group(kReport);
  parser.add_flag("--csv", options.csv,
                  std::string("escreve em CSV (separado por ';') para uma planilha uma tabela\n"
                              "com uma linha por registro e uma coluna por campo"))
      ->needs(report)
      ->group(kReport);
  CLI::Option* listPorts = parser.add_flag(
      "--list-ports", options.listPorts,
      std::string("não corrige: lista as portas seriais, o que o sistema diz do\n"
                  "dispositivo de cada uma (driver, fabricante, produto, IDs USB,\n"
                  "número de série) e se ela pode ser aberta agora (e, se não, por\n"
                  "quê: em uso, e por qual programa quando o sistema diz; sem\n"
                  "permissão; inexistente)"));
  listPorts->group(kDiagnosis)->excludes(report);
  parser.add_flag("--json", options.json, std::string("a mesma lista em JSON, para scripts"))
      ->needs(listPorts)
      ->group(kDiagnosis);

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    parser.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << parser.help();
    return kExitCorrected;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n";
    return kExitCorrected;
  } catch (const CLI::ParseError& error) {
    return UsageError(ErrorText(error, parser), err);
  }
  // An empty path would quietly search every port instead of the one meant.
  if (port->count() > 1) return UsageError("--port: indicada mais de uma vez", err);
  if (port->count() == 1 && options.port.empty()) return UsageError("--port: o caminho está vazio", err);
  if (runLog->count() >= 1 && options.runLogFolder.empty()) return UsageError("--run-log: o caminho está vazio", err);
  // A report or a port list touches no pinpad: an option of the correction given with one is
  // a mistake.
  if (!options.reportPaths.empty() || options.listPorts) {
    const char* mode = options.listPorts ? "--list-ports" : "--report";
    for (const char* correcting : {"--port", "--package", "--resume", "--all", "--watch", "--record", "--verify",
                                   "--verify-timeout", "--trace", "--run-log", "--no-run-log"}) {
      if (parser.count(correcting) == 0) continue;
      err << "pinpadfix-cli: " << mode << " não pode ser usado com " << correcting << "\n"
          << "Use pinpadfix-cli --help para ver as opções.\n";
      return kExitUsage;
    }
  }
  return std::nullopt;
}

}  // namespace app
