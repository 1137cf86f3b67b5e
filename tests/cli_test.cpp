// pinpadfix-cli's own behaviour in virtual time: arguments, exit codes, what it prints for a
// failed load and how it shows progress.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/cli/cli.h"
#include "app/cli/cli_options.h"
#include "app/flow/record.h"
#include "app/flow/correction.h"
#include "platform/forwarding_platform.h"
#include "sim/sim_platform.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "tests/run_log_line.h"
#include "tests/stand_in.h"

namespace {

struct CliRun {
  int code;
  std::string out;
  std::string err;     // without the closing line that names the run log
  std::string runLog;  // the run log that line named; empty when there was none
};

// A pinpad on COM1 and the program that runs against it.
struct Bench {
  Bench() {
    device.Config().turnaroundMs = 1;
    os.AddPort("COM1", &device);
  }
  CliRun Invoke(const std::vector<std::string>& args, bool terminal = false, bool escapes = true) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app::RunCli(args, os, app::CliStreams{out, err, terminal, escapes});
    std::string printed = err.str();
    std::string runLog = testing_run_log::TakeRunLogLine(printed);
    return CliRun{code, out.str(), printed, runLog};
  }

  platform::SimPlatform os;
  sim::PinpadDevice device;
};

class Cli : public ::testing::Test, protected Bench {};

TEST_F(Cli, ArgumentsThatAreNotUnderstoodAreAUsageErrorNamingTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the error must name
  };
  for (const Case& c : std::vector<Case>{{{"--bogus"}, "--bogus"},
                                         {{"--port"}, "--port"},
                                         {{"--package"}, "--package"},
                                         {{"COM1"}, "COM1"},
                                         {{"--port", "COM1", "extra"}, "extra"},
                                         // Which of two ports is meant is no guess to make, and an
                                         // empty one is no port.
                                         {{"--port", "COM1", "--port=COM2"}, "--port"},
                                         {{"--port", ""}, "--port"},
                                         {{"--port="}, "--port"},
                                         {{"--package", "/nonexistent/pacote.zip"}, "/nonexistent/pacote.zip"}}) {
    const CliRun run = Invoke(c.args);
    EXPECT_EQ(run.code, app::kExitUsage) << c.named;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("pinpadfix-cli: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(device.Record().command.cans, 0u) << "nothing may be sent on a usage error";
  }
}

TEST(CliOptions, ValuesAreTakenWithOrWithoutEqualsAndTheLastOneCounts) {
  struct Case {
    std::vector<std::string> args;
    std::string port;
    std::string package;
    bool trace;
  };
  for (const Case& c :
       std::vector<Case>{{{"--port", "COM1"}, "COM1", "", false},
                         {{"--port=COM1", "--trace"}, "COM1", "", true},
                         {{"--package=/tmp/a b.zip", "--port", "/dev/ttyACM0"}, "/dev/ttyACM0", "/tmp/a b.zip", false},
                         {{"--package=/tmp/a.zip", "--package", "/tmp/b.zip"}, "", "/tmp/b.zip", false},
                         {{}, "", "", false}}) {
    app::CliOptions options;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(app::ParseCliOptions(c.args, options, out, err), std::nullopt) << err.str();
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.packagePath, c.package);
    EXPECT_EQ(options.trace, c.trace);
  }
}

TEST_F(Cli, ARecordThatCannotBeWrittenIsAUsageErrorBeforeAnyPinpadIsTouched) {
  const std::string folder = ::testing::TempDir();  // a folder cannot be opened as the record
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--all", "--record", folder}, {"--port", "COM1", "--record", folder}}) {
    const CliRun run = Invoke(args);
    EXPECT_EQ(run.code, app::kExitUsage) << args[0];
    EXPECT_EQ(run.err.rfind("pinpadfix-cli: não foi possível escrever o registro " + folder + ": ", 0), 0u) << run.err;
    EXPECT_EQ(device.Record().command.cans, 0u);
  }
}

TEST_F(Cli, AllDoesNotGoWithOnePortOrTheTrace) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--all", "--port", "COM1"}, {"--trace", "--all"}}) {
    const CliRun run = Invoke(args);
    EXPECT_EQ(run.code, app::kExitUsage);
    EXPECT_NE(run.err.find(" não pode ser usado com "), std::string::npos) << run.err;
    EXPECT_EQ(device.Record().command.cans, 0u);
  }
}

TEST_F(Cli, VersionPrintsTheProgramVersionAndTouchesNoPort) {
  const CliRun run = Invoke({"--version"});
  EXPECT_EQ(run.code, 0);
  // The package as the build measured it, not as the program does.
  EXPECT_EQ(run.out, "pinpadfix-cli " + app::ProgramVersion() + "\nPacote embutido: " + PINPADFIX_EMBEDDED_SIZE +
                         " bytes, SHA-256 " + PINPADFIX_EMBEDDED_SHA256 + "\nPacote de demonstração: " +
                         (testing_standin::EmbeddedIsStandIn() ? "sim (não corrige pinpads reais)" : "não") + "\n");
  EXPECT_FALSE(app::ProgramVersion().empty());
  EXPECT_EQ(device.Record().command.cans, 0u);
}

TEST_F(Cli, HelpIsGroupedAndListsTheExitCodes) {
  const CliRun run = Invoke({"--help"});
  EXPECT_EQ(run.code, 0);
  for (const char* group : {"Geral:", "Porta e pacote:", "Diagnóstico:"})
    EXPECT_NE(run.out.find(group), std::string::npos) << group;
  EXPECT_NE(run.out.find("--port CAMINHO"), std::string::npos);
  for (const char* line : {"  0   pinpad corrigido", "  2   o pinpad já estava corrigido", "  3   interrompido",
                           "  4   a carga do software falhou", "  64  uso incorreto"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line;
}

// Neither fifteen-second wait is silent: the handshakes' and the finish's silence each get
// their line as it begins (off a terminal), and the finish is announced with its limit.
TEST_F(Cli, SilentPinpadAfterTheSwitchExitsWithFourAndTheFailureTwice) {
  device.Config().download.handshakeReply = sim::HandshakeReply::kNone;
  device.Config().download.silentFromPacket = 1;
  const std::uint32_t start = os.TickCount();
  const CliRun run = Invoke({"--port", "COM1"});
  EXPECT_EQ(run.code, app::kExitLoadFailed);
  const std::string failure =
      "Erro ao Atualizar Pinpad: Não foi possível atualizar o pinpad. Por favor, verifique se ele está ligado e tente "
      "novamente\n";
  EXPECT_EQ(run.err, "Carga: sem resposta do pinpad há 1 s; tentando de novo\n" + failure +
                         "Carga: sem resposta do pinpad há 1 s\n" + failure);
  EXPECT_EQ(run.out, testing_standin::StandInFirstLine() +
                         "Pinpad detectado na porta COM1\nPinpad VERIFONE VX810;\nVersão v4.30y\n"
                         "Baixando software para o pinpad, aguarde...\n" +
                         std::string(texts::kLeadSilentAtLoadStart) +
                         "\nEncerrando a carga no pinpad; aguarde até 15 segundos e não desconecte o pinpad\n" +
                         texts::kMayUnplugLine + "\n");
  // Fifteen seconds of handshakes, fifteen of the unanswered finish packet.
  EXPECT_GE(platform::ElapsedMs(start, os.TickCount()), 30000u);
}

// A failed load's time runs from its first download packet to its end, however few blocks
// were acknowledged: in the record and in the run log's outcome line. The finish packet sent
// after the failure's notice is no part of it.
TEST(CliLoadTime, AFailedLoadIsTimedFromItsFirstPacketToItsEnd) {
  struct Case {
    const char* what;
    sim::HandshakeReply handshake;
    std::uint32_t silentFromPacket;
    std::int64_t acknowledgedAtLeast;
  };
  const Case cases[] = {
      {"the handshake never answered", sim::HandshakeReply::kNone, 1, 0},
      {"silent from the fortieth packet", sim::HandshakeReply::kFull, 40, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    bench.device.Config().download.handshakeReply = c.handshake;
    bench.device.Config().download.silentFromPacket = c.silentFromPacket;
    const std::filesystem::path record =
        std::filesystem::temp_directory_path() /
        ("pinpadfix-load-time-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
         ".jsonl");
    const std::uint32_t start = bench.os.TickCount();
    const CliRun run = bench.Invoke({"--port", "COM1", "--record", record.string()});
    const std::uint32_t runMs = platform::ElapsedMs(start, bench.os.TickCount());
    EXPECT_EQ(run.code, app::kExitLoadFailed);
    std::string line;
    {
      std::ifstream in(record);
      std::getline(in, line);
    }
    std::error_code ignored;
    std::filesystem::remove(record, ignored);
    ASSERT_FALSE(line.empty()) << "no record line";
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_GE(j.at("bytes_confirmados").get<std::int64_t>(), c.acknowledgedAtLeast);
    const double seconds = j.at("segundos").get<double>();
    // The load waited its 15 s for an answer that never came; the finish waited 15 s more
    // after the notice.
    EXPECT_GE(seconds, app::Correction::kDownloadTimeoutMs / 1000.0) << "the wait that failed the load is left out";
    EXPECT_LE(seconds * 1000, runMs - app::Correction::kDownloadTimeoutMs) << "the finish after the notice counted";
    char shown[32];
    const auto ms = static_cast<std::uint32_t>(seconds * 1000 + 0.5);
    std::snprintf(shown, sizeof shown, ", %u,%u s)", ms / 1000, ms % 1000 / 100);
    std::ifstream logFile(run.runLog, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    const std::size_t outcome = log.find(std::string(texts::kRunLogOutcome) + "falha na carga (");
    EXPECT_NE(outcome, std::string::npos) << "no load time in " << run.runLog;
    if (outcome != std::string::npos) {
      EXPECT_NE(log.substr(outcome, log.find('\n', outcome) - outcome).find(shown), std::string::npos)
          << shown << "\n"
          << log.substr(outcome, 200);
    }
  }
}

TEST_F(Cli, ProgressIsOneLinePerTenthInALogAndOneRedrawnLineOnATerminal) {
  device.Config().turnaroundMs = 5;  // long enough a load for a rate to be shown
  const CliRun log = Invoke({"--port", "COM1"});
  EXPECT_EQ(log.code, 0);
  std::vector<std::string> lines;
  std::istringstream in(log.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 11u) << log.err;
  EXPECT_EQ(lines.front(), "Carga: 0% 0 de 365.537 bytes");
  EXPECT_EQ(lines.back().rfind("Carga: 100% 365.537 de 365.537 bytes, ", 0), 0u) << lines.back();
  // A finished load has a rate and no time left.
  EXPECT_NE(lines.back().find(" kB/s"), std::string::npos) << lines.back();
  EXPECT_EQ(lines.back().find("faltam"), std::string::npos) << lines.back();

  Bench fresh;  // the first load left the pinpad in download mode
  fresh.device.Config().turnaroundMs = 5;
  const CliRun terminal = fresh.Invoke({"--port", "COM1"}, true);
  EXPECT_EQ(terminal.code, 0);
  const std::string& bar = terminal.err;
  EXPECT_EQ(bar.find('\n'), bar.size() - 1) << "the bar is one line, ended once";
  EXPECT_EQ(bar.rfind("\r[####################] 100% 365.537 de 365.537 bytes"), bar.rfind('\r'));
  // The log lines stay on lines of their own.
  EXPECT_NE(terminal.out.find("\nOperação concluida\n"), std::string::npos);

  // Both streams on one screen, as a terminal shows them: the bar stands finished, with no
  // time left, on the line before the load's end is told.
  Bench third;
  third.device.Config().turnaroundMs = 5;
  std::ostringstream screen;
  EXPECT_EQ(app::RunCli({"--port", "COM1"}, third.os, app::CliStreams{screen, screen, true, true}), 0);
  const std::string shown = screen.str();
  const std::size_t done = shown.find("Operação concluida\n");
  ASSERT_NE(done, std::string::npos) << shown;
  const std::size_t barStart = shown.rfind('\r', done);
  ASSERT_NE(barStart, std::string::npos) << shown;
  const std::string lastBar = shown.substr(barStart, done - barStart);
  EXPECT_EQ(lastBar.rfind("\r[####################] 100% 365.537 de 365.537 bytes, ", 0), 0u) << lastBar;
  EXPECT_EQ(lastBar.find("faltam"), std::string::npos) << lastBar;
  EXPECT_EQ(lastBar.back(), '\n') << lastBar;
}

// A pinpad that acknowledges slower and slower after the first 100,000 bytes: the rate
// drops from three digits to two and one, so the bar's line gets shorter.
struct SlowingPinpad final : sim::Device {
  void Receive(sim::Line& line, std::string_view bytes) override {
    received += bytes.size();
    if (received > 100000) inner.Config().download.ackDelayMs = 40 + static_cast<std::uint32_t>(received / 4000);
    inner.Receive(line, bytes);
  }
  sim::PinpadDevice inner;
  std::size_t received = 0;
};

// A Windows console that refuses virtual-terminal processing prints ESC[K literally: the bar
// is then drawn with carriage returns and spaces only, each redraw covering the last.
TEST(CliProgress, WithoutEscapeSequencesTheBarIsPaddedInstead) {
  for (const bool escapes : {true, false}) {
    Bench bench;
    SlowingPinpad pinpad;
    pinpad.inner.Config().turnaroundMs = 5;
    bench.os.AddPort("COM2", &pinpad);
    const CliRun run = bench.Invoke({"--port", "COM2"}, true, escapes);
    EXPECT_EQ(run.code, 0);
    const std::string& bar = run.err;
    EXPECT_EQ(bar.find('\x1b') != std::string::npos, escapes) << "escapes " << escapes;
    if (escapes) continue;
    // Every redraw is at least as wide as the one before it, so no old character is left.
    std::size_t previous = 0;
    int padded = 0;
    for (std::size_t start = bar.find('\r'); start != std::string::npos;) {
      const std::size_t next = bar.find_first_of("\r\n", start + 1);
      const std::string drawn = bar.substr(start + 1, next - start - 1);
      EXPECT_GE(drawn.size(), previous) << "[" << drawn << "]";
      if (drawn.back() == ' ') ++padded;
      previous = drawn.size();
      start = next == std::string::npos || bar[next] == '\n' ? std::string::npos : next;
    }
    EXPECT_GT(padded, 0) << "no redraw was shorter than the one before: the padding went untested";
    EXPECT_EQ(bar.rfind("\r[####################] 100% 365.537 de 365.537 bytes"), bar.rfind('\r'));
  }
}

// What an open error means is the platform's to say (here a wrapper says one code means
// "no permission", as POSIX says of EACCES); the system's text (English, or a bare code)
// comes behind one Portuguese sentence on that cause, and the terminal follows the error's
// line with the hint for it in the words of texts.h, in the single run and on the bench
// alike.
class Classifying final : public platform::ForwardingPlatform {
 public:
  static constexpr std::uint32_t kNoPermissionCode = 13;
  explicit Classifying(platform::Platform& inner) : ForwardingPlatform(inner) {}
  platform::OpenFailure OpenFailureOf(std::uint32_t code) override {
    return code == kNoPermissionCode ? platform::OpenFailure::kNoPermission : inner_.OpenFailureOf(code);
  }
};

// A search that finds nothing names each port once: its line in the log, which the terminal
// prints right above the box, and not again inside the box's text (a window's box keeps them).
TEST(CliNotFound, NamesEachPortOnce) {
  platform::SimPlatform os;
  os.AddPort("COM1", nullptr);
  os.AddPort("COM2", nullptr);
  os.SetOpenError("COM2", platform::SimPlatform::kErrorAccessDenied);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(app::RunCli({"--no-run-log"}, os, app::CliStreams{out, err}), app::kExitStopped);
  const std::string printed = out.str() + err.str();
  const auto count = [&printed](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = printed.find(what); at != std::string::npos; at = printed.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(std::string(texts::kPortLinePrefix) + "COM1"), 1u) << printed;
  EXPECT_EQ(count(std::string(texts::kPortLinePrefix) + "COM2"), 1u) << printed;
  EXPECT_EQ(count(texts::kNotFoundText), 1u) << printed;
  // What to do about the busy port still follows the box.
  EXPECT_NE(err.str().find(std::string(texts::kNotFoundTitle) + ": " + texts::kNotFoundText + "\n" + texts::kInUseHint),
            std::string::npos)
      << printed;
}

TEST(CliHints, AnOpenErrorTellsTheCauseAndIsFollowedByTheHintForWhatThePlatformSaysItMeans) {
  struct Case {
    const char* what = "";
    std::uint32_t error = 0;
    const char* cause = "";
    const char* hint = nullptr;  // null: no hint
    // The hint of a run given the port, where it is another: a named port that is not
    // there may be the pinpad's, unplugged.
    const char* givenHint = nullptr;
  };
  const Case cases[] = {
      {.what = "held by another program",
       .error = platform::SimPlatform::kErrorAccessDenied,
       .cause = "A porta está em uso por outro programa.",
       .hint = texts::kInUseHint},
      {.what = "no permission",
       .error = Classifying::kNoPermissionCode,
       .cause = "Este usuário não tem permissão para usar a porta.",
       .hint = texts::kNoPermissionHint},
      {.what = "no such port",
       .error = platform::SimPlatform::kErrorFileNotFound,
       .cause = "A porta não existe mais: o adaptador foi desconectado ou mudou de nome.",
       .hint = nullptr,
       .givenHint = texts::kPlugInAgainHint},
      {.what = "another cause",
       .error = platform::SimPlatform::kErrorInvalidParameter,
       .cause = "A porta não pôde ser usada: o adaptador pode ter sido desconectado, este usuário pode não ter "
                "permissão ou outro programa pode estar usando a porta.",
       .hint = nullptr},
  };
  const std::string record = ::testing::TempDir() + "open-error-hints.jsonl";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    bench.os.SetOpenError("COM1", c.error);
    Classifying os(bench.os);
    const std::string error =
        std::string("Erro ao Abrir Porta: ") + c.cause + " Mensagem do sistema: " + bench.os.ErrorText(c.error);
    const std::string hint = c.hint != nullptr ? std::string(texts::kHintPrefix) + c.hint : "";
    const std::string givenHint = c.givenHint != nullptr ? std::string(texts::kHintPrefix) + c.givenHint : hint;

    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(app::RunCli({"--port", "COM1"}, os, app::CliStreams{out, err}), app::kExitStopped);
    // Nothing was detected on a port that would not open: the log names it as given.
    EXPECT_EQ(out.str(), testing_standin::StandInFirstLine() + "Porta indicada: COM1\n");
    std::string printed = err.str();
    testing_run_log::ExpectRunLogLine(printed);
    EXPECT_EQ(printed, error + "\n" + (givenHint.empty() ? "" : givenHint + "\n"));

    std::ostringstream benchOut;
    std::ostringstream benchErr;
    EXPECT_EQ(app::RunCli({"--all", "--record", record}, os, app::CliStreams{benchOut, benchErr}), app::kExitStopped);
    printed = benchErr.str();
    testing_run_log::ExpectRunLogLine(printed);
    EXPECT_EQ(printed, "[COM1] " + error + "\n" + (hint.empty() ? "" : "[COM1] " + hint + "\n") +
                           texts::kNotFoundTitle + ": " + texts::kNotFoundText + "\n");
  }
  std::remove(record.c_str());
}

// An answer that came back damaged is told apart from silence: the same box, but the log
// says that the pinpad did answer, and the hint points at the line.
TEST_F(Cli, ADamagedAnswerGetsItsLineAndTheCableHint) {
  struct Case {
    const char* what;
    std::function<void(sim::CommandConfig&)> fault;
    bool damaged;
  };
  const Case cases[] = {
      {"GIN with a wrong CRC", [](sim::CommandConfig& c) { c.corruptCrcFor = "GIN"; }, true},
      {"OPN with a wrong CRC", [](sim::CommandConfig& c) { c.corruptCrcFor = "OPN"; }, true},
      {"silent from GIN", [](sim::CommandConfig& c) { c.silentFrom = "GIN"; }, false},
  };
  for (const Case& c : cases) {
    Bench bench;
    c.fault(bench.device.Config().command);
    const CliRun run = bench.Invoke({"--port", "COM1"});
    EXPECT_EQ(run.code, app::kExitStopped) << c.what;
    EXPECT_EQ(run.out.find(texts::kDamagedResponseLine) != std::string::npos, c.damaged) << c.what << run.out;
    const std::string box = std::string(texts::kConnectionTitle) + ": " + texts::kNoResponseText + "\n";
    EXPECT_EQ(run.err, box + (c.damaged ? std::string(texts::kHintPrefix) + texts::kDamagedResponseHint + "\n" : ""))
        << c.what;
  }
}

// What escapes the run (here out of memory, thrown by the clock) ends in a line and the
// exit code of a stopped run, not in terminate().
TEST_F(Cli, AnErrorThatEscapesTheRunEndsInALineAndExitThree) {
  os.SetOnSleep([](std::uint32_t) { throw std::bad_alloc(); });
  const CliRun run = Invoke({"--port", "COM1"});
  EXPECT_EQ(run.code, app::kExitStopped);
  EXPECT_EQ(run.err, std::string(texts::kCaption) + ": " + std::bad_alloc().what() + "\n");
  EXPECT_EQ(os.OpenCount(), 0u);
}

// The same for the bench and the watch (here the clock throws while the ports are probed):
// the run ends in a line and exit 3 instead of aborting the program.
TEST(CliBenchGuard, AnErrorThatEscapesTheBenchEndsInALineAndExitThree) {
  const std::string record = ::testing::TempDir() + "escaped-bench.jsonl";
  for (const char* mode : {"--all", "--watch"}) {
    Bench bench;
    bench.os.SetOnSleep([](std::uint32_t) { throw std::bad_alloc(); });
    const CliRun run = bench.Invoke({mode, "--record", record});
    EXPECT_EQ(run.code, app::kExitStopped) << mode;
    EXPECT_NE(run.err.find(std::string(texts::kCaption) + ": " + std::bad_alloc().what() + "\n"), std::string::npos)
        << mode << ": " << run.err;
  }
  std::remove(record.c_str());
}

}  // namespace
