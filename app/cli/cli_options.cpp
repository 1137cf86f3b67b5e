#include "app/cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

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

// CLI11 groups options by comparing these strings, so options meant for one help section must
// share the same constant; a different spelling would open a second section.
const char kGeneral[] = "Geral";
const char kPortAndPackage[] = "Porta e pacote";
const char kDiagnosis[] = "Diagnóstico";
const char kBench[] = "Bancada (vários pinpads)";
const char kReport[] = "Relatório";

// CLI11 words its errors in English; the technician reads Portuguese. Each message keeps
// the option's name, which CLI11 puts before the first ": ".
std::string ErrorText(const CLI::ParseError& error, const CLI::App& parser) {
  // The class of the exception picks the wording. Leftover arguments are read from the parser
  // instead of the message, so "--foo bar" ends as "opção desconhecida ou argumento a mais: --foo
  // bar".
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::string extras;
    for (const std::string& item : parser.remaining()) extras += (extras.empty() ? "" : " ") + item;
    return "opção desconhecida ou argumento a mais: " + extras;
  }
  const std::string what = error.what();
  // For "--port: ..." the separator is found at 6 and the option becomes "--port". A message
  // without ": " is kept whole, so the result is not empty for lack of a separator.
  const std::size_t colon = what.find(": ");
  const std::string option = colon == std::string::npos ? what : what.substr(0, colon);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) return option + ": falta o valor";
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    // "--all excludes --port"
    const std::size_t space = what.find(' ');
    // The first and last spaces cut out the two names whatever their lengths: in "--all excludes
    // --port" they are at 5 and 14, which gives "--all não pode ser usado com --port". This relies
    // on the names holding no spaces.
    const std::size_t other = what.rfind(' ');
    return what.substr(0, space) + " não pode ser usado com " + what.substr(other + 1);
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    // "--csv requires --report"
    const std::size_t space = what.find(' ');
    const std::size_t other = what.rfind(' ');
    return what.substr(0, space) + " só pode ser usado com " + what.substr(other + 1);
  }
  // The --verify-timeout validator's refusal ends here: its text is already Portuguese and CLI11
  // has put the option's name in front.
  return what;
}

int UsageError(const std::string& text, std::ostream& err) {
  err << "pinpadfix-cli: " << text::Escaped(text) << "\n"
      << "Use pinpadfix-cli --help para ver as opções.\n";
  return kExitUsage;
}

// One option of the command line. An option given twice keeps its last value, as scripts
// that append an option to a default line expect; not the port, checked after the parse:
// which of two pinpads to load is no guess to make.
struct OptionRow {
  const char* name;
  const char* group;
  std::variant<bool CliOptions::*, std::string CliOptions::*, std::vector<std::string> CliOptions::*,
               std::uint32_t CliOptions::*>
      target;            // a flag, a value, a list of values, a number of seconds
  const char* typeName;  // the value's name in the help; none for a flag
  const char* help;
};

// Every option, in the order the help lists them within their groups (CLI11 keeps the order
// they are added in).
const OptionRow kOptionRows[] = {
    {"--port", kPortAndPackage, &CliOptions::port, "CAMINHO", "usa esta porta e não procura o pinpad nas outras"},
    {"--package", kPortAndPackage, &CliOptions::packagePath, "ARQUIVO", "carrega este pacote ZIP em vez do embutido"},
    {"--resume", kPortAndPackage, &CliOptions::resume, nullptr,
     "quando nenhum pinpad responde e um foi deixado em modo de carga\n"
     "por uma carga interrompida, carrega o software nele; sem esta\n"
     "opção o programa só avisa (código 3). Com --all e --watch,\n"
     "vale para cada pinpad assim"},
    {"--all", kBench, &CliOptions::all, nullptr,
     "corrige ao mesmo tempo todos os pinpads encontrados numa busca;\n"
     "termina com uma tabela (porta, fabricante, modelo, versão antes,\n"
     "resultado, tempo de carga e, abaixo da linha, o motivo quando diz\n"
     "mais que o resultado). Sem --record, registra em\n"
#ifdef _WIN32
     "%LOCALAPPDATA%\\pinpadfix\\corrections.jsonl"
#else
     "$XDG_STATE_HOME/pinpadfix/corrections.jsonl"
#endif
    },
    {"--watch", kBench, &CliOptions::watch, nullptr,
     "fica rodando até Ctrl+C: olha a lista de portas a cada segundo e\n"
     "corrige cada pinpad que aparece, com --verify; registra como --all"},
    {"--record", kBench, &CliOptions::recordPath, "ARQUIVO",
     "acrescenta a ARQUIVO uma linha JSON por execução (por pinpad ou\n"
     "porta, corrigido ou não)"},
    {"--verify", kBench, &CliOptions::verify, nullptr,
     "depois de uma carga bem-sucedida, espera o pinpad voltar e lê\n"
     "a versão de novo: \"verificado: v4.30z\", \"não voltou\" ou\n"
     "\"versão inesperada\""},
    {"--verify-timeout", kBench, &CliOptions::verifyTimeoutSeconds, "SEGUNDOS",
     "quanto esperar o pinpad voltar (padrão 120)"},
    {"--trace", kDiagnosis, &CliOptions::trace, nullptr,
     "mostra em hexadecimal cada byte enviado e recebido, com os\n"
     "milissegundos desde a linha anterior (na saída de erro)"},
    {"--run-log", kDiagnosis, &CliOptions::runLogFolder, "PASTA",
     "grava o registro desta execução (um arquivo de texto por execução,\n"
     "com as linhas, os avisos, a identificação lida, o resultado e os\n"
     "bytes trocados) em PASTA, e não em\n"
#ifdef _WIN32
     "%LOCALAPPDATA%\\pinpadfix\\runs"
#else
     "$XDG_STATE_HOME/pinpadfix/runs (~/.local/state/pinpadfix/runs)"
#endif
     ";\nficam os 50 mais recentes, de até 2 MB cada"},
    {"--no-run-log", kDiagnosis, &CliOptions::noRunLog, nullptr, "não grava o registro desta execução"},
    {"--report", kReport, &CliOptions::reportPaths, "CAMINHO",
     "não corrige: lê os registros (arquivos .jsonl, ou pastas com eles)\n"
     "e mostra as execuções (pinpads corrigidos, falhas, sem pinpad)\n"
     "por motivo, dia, modelo, máquina e versão, as falhas por motivo\n"
     "com seus textos e os pinpads corrigidos sem verificação;\n"
     "linhas malformadas são contadas e apontadas (arquivo:linha).\n"
     "Não se combina com as opções de correção"},
    {"--csv", kReport, &CliOptions::csv, nullptr,
     "escreve em CSV (separado por ';') para uma planilha uma tabela\n"
     "com uma linha por registro e uma coluna por campo"},
    {"--html", kReport, &CliOptions::htmlPath, "ARQUIVO",
     "grava também o relatório como uma página (ARQUIVO, .html) com\n"
     "gráficos e as mesmas tabelas, que abre em qualquer navegador,\n"
     "sem rede"},
    {"--list-ports", kDiagnosis, &CliOptions::listPorts, nullptr,
     "não corrige: lista as portas seriais, o que o sistema diz do\n"
     "dispositivo de cada uma (driver, fabricante, produto, IDs USB,\n"
     "número de série) e se ela pode ser aberta agora (e, se não, por\n"
     "quê: em uso, e por qual programa quando o sistema diz; sem\n"
     "permissão; inexistente)"},
    {"--json", kDiagnosis, &CliOptions::json, nullptr, "a mesma lista em JSON, para scripts"},
};

// Which options go together: the first excludes or needs the second.
enum class Link { kExcludes, kNeeds };
struct OptionLink {
  const char* name;
  Link link;
  const char* other;
};

const OptionLink kOptionLinks[] = {
    {"--all", Link::kExcludes, "--port"},     {"--watch", Link::kExcludes, "--all"},
    {"--watch", Link::kExcludes, "--port"},   {"--trace", Link::kExcludes, "--all"},
    {"--trace", Link::kExcludes, "--watch"},  {"--no-run-log", Link::kExcludes, "--run-log"},
    {"--csv", Link::kNeeds, "--report"},      {"--html", Link::kNeeds, "--report"},
    {"--html", Link::kExcludes, "--csv"},     {"--list-ports", Link::kExcludes, "--report"},
    {"--json", Link::kNeeds, "--list-ports"},
};

// The options a report or a port list is given with by mistake: they correct.
const char* const kCorrectingOptions[] = {"--port",  "--package", "--resume",    "--all",
                                          "--watch", "--record",  "--verify",    "--verify-timeout",
                                          "--trace", "--run-log", "--no-run-log"};

// --verify-timeout's seconds: a whole number from 1 to 3600.
std::string CheckSeconds(std::string& value) {
  char* end = nullptr;
  const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || seconds < 1 || seconds > 3600)
    return "valor inválido " + value + " (segundos, de 1 a 3600)";
  return {};
}

CLI::Option* AddOption(CLI::App& parser, const OptionRow& row, CliOptions& options) {
  const std::string name = row.name;
  const std::string help = row.help;
  CLI::Option* option = std::visit(
      [&](auto member) -> CLI::Option* {
        auto& value = options.*member;
        using Value = std::remove_reference_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, bool>) {
          return parser.add_flag(name, value, help);
        } else if constexpr (std::is_same_v<Value, std::string>) {
          return parser.add_option(name, value, help)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        } else if constexpr (std::is_same_v<Value, std::uint32_t>) {
          return parser.add_option(name, value, help)->check(CLI::Validator(CheckSeconds, std::string()));
        } else {
          return parser.add_option(name, value, help);
        }
      },
      row.target);
  if (row.typeName != nullptr) option->type_name(row.typeName);
  return option->group(row.group);
}

// The parser with every option, bound to options.
void DeclareOptions(CLI::App& parser, CliOptions& options, const PackageSummary* embedded) {
  parser.footer(kFooter);
  help_format::UsePortugueseHelp(parser, 26);
  parser.set_help_flag("-h,--help", std::string("mostra esta ajuda"))->group(kGeneral);
  parser
      .set_version_flag("--version", VersionText(embedded),
                        std::string("mostra a versão do programa e a do pacote embutido"))
      ->group(kGeneral);
  for (const OptionRow& row : kOptionRows) AddOption(parser, row, options);
  for (const OptionLink& link : kOptionLinks) {
    CLI::Option* option = parser.get_option(link.name);
    if (link.link == Link::kNeeds) {
      option->needs(link.other);
    } else {
      option->excludes(link.other);
    }
  }
}

// What the parse leaves to check: the port and the run log's folder given empty or the port
// twice, and an option of the correction given to a report or a port list.
std::optional<int> CheckParsed(const CLI::App& parser, const CliOptions& options, std::ostream& err) {
  const std::size_t ports = parser.get_option("--port")->count();
  // An empty path would quietly search every port instead of the one meant.
  if (ports > 1) return UsageError("--port: indicada mais de uma vez", err);
  if (ports == 1 && options.port.empty()) return UsageError("--port: o caminho está vazio", err);
  if (parser.get_option("--run-log")->count() >= 1 && options.runLogFolder.empty())
    return UsageError("--run-log: o caminho está vazio", err);
  if (parser.get_option("--html")->count() >= 1 && options.htmlPath.empty())
    return UsageError("--html: o caminho está vazio", err);
  // A report or a port list touches no pinpad: an option of the correction given with one is
  // a mistake.
  if (options.reportPaths.empty() && !options.listPorts) return std::nullopt;
  const char* mode = options.listPorts ? "--list-ports" : "--report";
  for (const char* correcting : kCorrectingOptions) {
    if (parser.count(correcting) == 0) continue;
    err << "pinpadfix-cli: " << mode << " não pode ser usado com " << correcting << "\n"
        << "Use pinpadfix-cli --help para ver as opções.\n";
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace

// The text has no final newline; the caller that prints it adds one. A null summary leaves just
// the program's line.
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
  DeclareOptions(parser, options, embedded);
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
  return CheckParsed(parser, options, err);
}

}  // namespace app
