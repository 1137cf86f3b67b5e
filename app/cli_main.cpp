// pinpadfix-cli: the correction in a terminal, for technicians, scripts and headless
// point-of-sale machines. The same flow as the window; the log goes to standard output,
// each message box as its title and text (errors on standard error).
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "app/correction.h"
#include "app/trace_platform.h"
#include "platform/posix/posix_platform.h"

namespace {

constexpr int kExitCorrected = 0;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "Uso: pinpadfix-cli [--port CAMINHO] [--trace] [--help]\n"
    "\n"
    "Corrige o software de pinpads VeriFone Vx800/Vx810: encontra a porta serial do\n"
    "pinpad, identifica-o e carrega o pacote de software embutido.\n"
    "\n"
    "  --port CAMINHO  usa esta porta e não procura o pinpad nas outras\n"
    "  --trace         mostra em hexadecimal cada byte enviado e recebido, com os\n"
    "                  milissegundos desde a linha anterior (na saída de erro)\n"
    "  --help          mostra esta ajuda\n"
    "\n"
    "A variável PINPAD_PORTS (caminhos separados por ':') acrescenta portas à busca.\n"
    "\n"
    "Códigos de saída:\n"
    "  0   pinpad corrigido\n"
    "  2   o pinpad já estava corrigido\n"
    "  3   interrompido: pinpad não encontrado, erro na porta, falha de comunicação ou\n"
    "      pinpad incorreto\n"
    "  4   a carga do software falhou\n"
    "  64  uso incorreto\n";

class TerminalUi final : public app::Ui {
 public:
  std::string MemoText() override { return {}; }
  void SetMemoText(const std::string&) override {}
  void MemoClear() override {}
  void MemoAddLine(const std::string& line) override { std::cout << line << std::endl; }
  void SetButtonVisible(bool) override {}
  void MessageBox(const std::string& text, const std::string& title, app::Icon icon) override {
    std::ostream& out = icon == app::Icon::kError ? std::cerr : std::cout;
    out << title << ": " << text << std::endl;
  }
  void ProcessMessages() override {}
  void Terminate() override {}
};

int ExitCode(int outcome) { return outcome == app::kGoOn ? kExitCorrected : outcome; }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  app::CorrectionOptions options;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--trace") {
      trace = true;
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = argv[++i];
    } else if (arg.rfind("--port=", 0) == 0 && arg.size() > 7) {
      options.port = arg.substr(7);
    } else {
      std::cerr << "pinpadfix-cli: opção inválida: " << arg << "\n\n" << kUsage;
      return kExitUsage;
    }
  }
  platform::PosixPlatform system;
  app::TracePlatform tracer(system, std::cerr);
  platform::Platform& os = trace ? static_cast<platform::Platform&>(tracer) : system;
  TerminalUi ui;
  app::Correction correction(os, ui, options);
  return ExitCode(correction.Run());
}
