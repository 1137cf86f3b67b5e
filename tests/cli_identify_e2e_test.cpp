// pinpadfix-cli against pinpad-sim over a real pseudo-terminal: the identity lines, the
// message texts and the exit codes of the identification outcomes, as a technician sees them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "resources/texts.h"
#include "tests/build_paths.h"
#include "tests/case_name.h"
#include "tests/child_process.h"
#include "tests/run_log_line.h"
#include "tests/stand_in.h"

namespace {

using testing_process::Child;
using testing_process::Clock;
using testing_process::kHangGuard;

// One row of the table: how pinpad-sim is started and what pinpadfix-cli must then print and
// return. The text of what also names the test through ByWhat, and gtest needs those names to be
// distinct within the suite.
struct CliCase {
  const char* what;
  // Added after the simulator's own path; a setting not given here keeps the simulator's default,
  // which the expected texts show as maker VERIFONE, model "VX810;" and version v4.30y.
  std::vector<std::string> simOptions;
  int exitCode;
  std::string out;  // "{port}" stands for the simulator's device path
  // The messages on standard error without the run log line, which is checked separately; empty
  // means nothing at all may be written there.
  std::string err;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of CliCase;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.what; }

// Fills in the device path, known only once the simulator runs: "porta {port}" with /dev/pts/3
// becomes "porta /dev/pts/3". Text without the placeholder comes back unchanged.
std::string WithPort(std::string text, const std::string& port) {
  // The 6 is the length of "{port}". Each search restarts at the beginning, so the loop ends only
  // because a device path never contains the placeholder itself.
  for (std::size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, port);
  return text;
}

class CliIdentify : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliIdentify, PrintsIdentityAndExitsWithTheOutcome) {
  const CliCase& c = GetParam();
  std::vector<std::string> simArgs{PINPAD_SIM};
  simArgs.insert(simArgs.end(), c.simOptions.begin(), c.simOptions.end());
  Child sim(simArgs, false);
  ASSERT_TRUE(sim.Started());
  // The simulator prints its device path on its first line.
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  const std::string port = sim.out.substr(0, sim.out.find('\n'));
  ASSERT_FALSE(port.empty());

  const auto start = Clock::now();
  Child cli({PINPADFIX_CLI, "--port", port}, true);
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.ReadUntil(start + kHangGuard)) << "pinpadfix-cli did not finish";
  const int exitCode = cli.Wait();
  RecordProperty("cli_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));

  EXPECT_EQ(exitCode, c.exitCode);
  EXPECT_EQ(cli.out, testing_standin::StandInFirstLine() + WithPort(c.out, port));
  if (c.exitCode != 0 && c.exitCode != 2) testing_run_log::ExpectRunLogLine(cli.err);
  EXPECT_EQ(cli.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliIdentify,
    ::testing::Values(CliCase{"already corrected",
                              {"--version", "v4.30z"},
                              2,
                              "Pinpad detectado na porta {port}\n"
                              "Pinpad VERIFONE VX810;\n"
                              "Versão v4.30z\n"
                              "Pinpad Corrigido: Este pinpad já está corrigido e pronto para uso!\n",
                              ""},
                      // The fault switch of a pinpad that hangs on a broken frame changes nothing on a
                      // clean line.
                      CliCase{"a pinpad that would hang on a broken frame, on a clean line",
                              {"--deaf-in-frame", "--version", "v4.30z"},
                              2,
                              "Pinpad detectado na porta {port}\n"
                              "Pinpad VERIFONE VX810;\n"
                              "Versão v4.30z\n"
                              "Pinpad Corrigido: Este pinpad já está corrigido e pronto para uso!\n",
                              ""},
                      CliCase{"simulator options written with an equals sign",
                              {"--version=v4.30z", "--model=VX800;"},
                              2,
                              "Pinpad detectado na porta {port}\n"
                              "Pinpad VERIFONE VX800;\n"
                              "Versão v4.30z\n"
                              "Pinpad Corrigido: Este pinpad já está corrigido e pronto para uso!\n",
                              ""},
                      CliCase{"wrong maker, shown in UTF-8",
                              {"--maker", "Fábrica", "--model", "VX800;"},
                              3,
                              "Pinpad detectado na porta {port}\n"
                              "Pinpad Fábrica VX800;\n"
                              "Versão v4.30y\n",
                              "Pinpad Incorreto: Este aplicativo corrige apenas pinpads VeriFone\n"},
                      // An escape sequence from the device reaches the technician's terminal as text.
                      CliCase{"control characters in the identity are printed as escapes",
                              {"--maker",
                               "VERI\x1B[2J\x07"
                               "FONE"},
                              3,
                              "Pinpad detectado na porta {port}\n"
                              "Pinpad VERI\\x1B[2J\\x07FONE VX810;\n"
                              "Versão v4.30y\n",
                              "Pinpad Incorreto: Este aplicativo corrige apenas pinpads VeriFone\n"},
                      CliCase{"model without its semicolon",
                              {"--model", "VX810"},
                              3,
                              "Pinpad detectado na porta {port}\n"
                              "Pinpad VERIFONE VX810\n"
                              "Versão v4.30y\n",
                              "Pinpad Incorreto: Este aplicativo corrige apenas pinpads Vx800 e Vx810\n"},
                      CliCase{"falls silent after detection",
                              {"--silent-from", "GIN"},
                              3,
                              "Pinpad detectado na porta {port}\n" + std::string(texts::kLeadSilentAtIdentify) + "\n",
                              "Falha de conexão: Pinpad não responde. Verifique se ele está ligado\n"},
                      // An answer that came back damaged is not silence.
                      CliCase{
                          "an identity answer that fails its CRC",
                          {"--corrupt-crc", "GIN"},
                          3,
                          "Pinpad detectado na porta {port}\n"
                          "O pinpad respondeu, mas a resposta chegou corrompida (CRC inválido)\n",
                          "Falha de conexão: Pinpad não responde. Verifique se ele está ligado\n"
                          "Dica: verifique o cabo e os conectores do pinpad; respostas corrompidas costumam vir de mau "
                          "contato, cabo longo demais ou interferência.\n"}),
    testing_names::ByWhat());

// A --port that is no serial port, or no file at all: nothing was detected there, so the log
// names the port as given, and the system's reason follows; for a port that is not there,
// the hint to plug the pinpad in again.
TEST(CliGivenPort, APortThatIsNoSerialPortIsNamedAsGiven) {
  const std::string file = ::testing::TempDir() + "not-a-port-" + std::to_string(::getpid());
  { std::ofstream(file) << "x"; }
  // The system's text behind the cause the platform reads in its error.
  const std::string notSerial = std::string(texts::kNotSerialCause) + " Mensagem do sistema: ";
  const std::string gone = std::string(texts::kPortGoneCause) + " Mensagem do sistema: ";
  const std::string plugIn = std::string("\n") + texts::kHintPrefix + texts::kPlugInAgainHint;
  for (const auto& [port, reason] : {std::pair<std::string, std::string>{file, notSerial + std::strerror(ENOTTY)},
                                     {"/nonexistent/ttyUSB9", gone + std::strerror(ENOENT) + plugIn}}) {
    Child cli({PINPADFIX_CLI, "--port", port}, true);
    ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
    EXPECT_EQ(cli.Wait(), 3);
    EXPECT_EQ(cli.out, testing_standin::StandInFirstLine() + "Porta indicada: " + port + "\n");
    testing_run_log::ExpectRunLogLine(cli.err);
    EXPECT_EQ(cli.err, "Erro ao Abrir Porta: " + reason + "\n");
  }
  std::remove(file.c_str());
}

// pinpad-sim refuses what it does not understand before it opens a pseudo-terminal, and says
// which option was wrong.
TEST(SimCommandLine, UsageErrorsNameTheOption) {
  // The arguments of one refused command line, and the option that the error must mention: for
  // "--split=0" that is "--split", without the value.
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  for (const Case& c : std::vector<Case>{{{"--turnaround", "soon"}, "--turnaround"},
                                         {{"--split=0"}, "--split"},
                                         {{"--can-reply", "sometimes"}, "--can-reply"},
                                         {{"--handshake"}, "--handshake"},
                                         {{"--expect", "/nonexistent/pacote.zip"}, "--expect"},
                                         {{"--bogus"}, "--bogus"}}) {
    std::vector<std::string> args{PINPAD_SIM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Standard error is needed here, as it carries the message. A simulator that accepted the
    // arguments would keep running, and the ReadUntil below would then fail at its deadline.
    Child sim(args, true);
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard));
    EXPECT_EQ(sim.Wait(), 64) << c.named;
    EXPECT_EQ(sim.out, "") << "no device path: nothing was opened";
    // Looks for the option's name only, so the rest of the message may be reworded freely.
    EXPECT_NE(sim.err.find(c.named), std::string::npos) << sim.err;
  }
}

}  // namespace
