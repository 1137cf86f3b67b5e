// pinpadfix-cli --all against a bench of pinpad-sim processes on real pseudo-terminals: the
// faults of one pinpad stay with it, the others are corrected, every pinpad gets its line in
// the record and the exit code tells the technician that a load failed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "package/sha256.h"
#include "resources/texts.h"
#include "tests/build_paths.h"
#include "tests/child_process.h"
#include "tests/sim_bench.h"

namespace {

using testing_process::Child;
using testing_process::Clock;
using testing_process::kHangGuard;
namespace fs = std::filesystem;

class CliBench : public testing_process::SimBench {
 protected:
  CliBench() : SimBench("pinpadfix-bench-") {}

  std::vector<nlohmann::json> RecordLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(nlohmann::json::accept(line)) << line;
      if (nlohmann::json::accept(line)) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }
};

TEST_F(CliBench, FaultsStayWithTheirPinpadAndEveryPinpadIsRecorded) {
  const std::string healthy1 = StartSim({"--exit-after-eot", "--expect", Package().string()});
  const std::string silent = StartSim({"--silent-from-packet", "1"});
  const std::string unplugged = StartSim({"--pace"});
  const std::string wrongModel = StartSim({"--model", "VX520;"});
  const std::string corrected = StartSim({"--version", "v4.30z"});
  const std::string healthy2 = StartSim({"--exit-after-eot", "--expect", Package().string()});
  Child& unpluggedSim = *sims_[2];
  const std::string ports =
      healthy1 + ":" + silent + ":" + unplugged + ":" + wrongModel + ":" + corrected + ":" + healthy2;
  ::setenv("PINPAD_PORTS", ports.c_str(), 1);
  const fs::path record = dir_ / "corrections.jsonl";

  Child cli({PINPADFIX_CLI, "--all", "--record", record.string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] {
    return cli.err.find("[" + unplugged + "] Carga: 10%") != std::string::npos;
  })) << cli.err;
  unpluggedSim.Signal(SIGKILL);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
  // Each pinpad's own lines (and the simulators' reports) say why a row is not what it should be.
  SCOPED_TRACE("pinpadfix-cli's errors:\n" + cli.err);
  EXPECT_EQ(cli.Wait(), 4) << cli.out << cli.err;

  struct Expected {
    std::string outcome;
    std::string reason;  // why, where the outcome alone does not tell (a wrong model is interrompido)
    std::string model;
    std::string version;
    bool wholePackage;
  };
  const std::map<std::string, Expected> expected{
      {healthy1, {"corrigido", "corrigido", "VX810;", "v4.30y", true}},
      {silent, {"falha na carga", "falha na carga", "VX810;", "v4.30y", false}},
      {unplugged, {"falha na carga", "pinpad desconectado", "VX810;", "v4.30y", false}},
      {wrongModel, {"interrompido", "modelo não suportado", "VX520;", "v4.30y", false}},
      {corrected, {"já corrigido", "já corrigido", "VX810;", "v4.30z", false}},
      {healthy2, {"corrigido", "corrigido", "VX810;", "v4.30y", true}},
  };
  const std::vector<nlohmann::json> lines = RecordLines(record);
  std::ifstream packageFile(Package(), std::ios::binary);
  const std::string packageBytes((std::istreambuf_iterator<char>(packageFile)), std::istreambuf_iterator<char>());
  ASSERT_EQ(lines.size(), expected.size());
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const nlohmann::json& line = lines[i];
    const std::string port = line.at("porta");
    ASSERT_EQ(expected.count(port), 1u) << port;
    position[port] = i;
    const Expected& e = expected.at(port);
    EXPECT_EQ(line.at("resultado"), e.outcome) << port;
    EXPECT_EQ(line.at("motivo"), e.reason) << port;
    EXPECT_EQ(line.at("fabricante"), "VERIFONE") << port;
    EXPECT_EQ(line.at("modelo"), e.model) << port;
    EXPECT_EQ(line.at("versao"), e.version) << port;
    EXPECT_EQ(line.at("sha256_pacote"), package::Sha256Hex(packageBytes)) << port;
    const std::int64_t bytes = line.at("bytes_confirmados");
    if (e.wholePackage) {
      EXPECT_EQ(bytes, static_cast<std::int64_t>(fs::file_size(Package()))) << port;
      EXPECT_EQ(line.at("falha"), "") << port;
    }
    if (e.outcome == "falha na carga") {
      // A pinpad that went away is told apart from one that stopped answering.
      const char* failure =
          port == unplugged ? "O pinpad foi desconectado durante a operação" : "Não foi possível atualizar o pinpad";
      EXPECT_EQ(line.at("falha").get<std::string>().rfind(failure, 0), 0u) << port << ": " << line.at("falha");
    }
  }
  EXPECT_EQ(lines[position[unplugged]].at("bytes_confirmados").get<std::int64_t>() > 0, true);
  EXPECT_LT(lines[position[unplugged]].at("bytes_confirmados").get<std::int64_t>(),
            static_cast<std::int64_t>(fs::file_size(Package())));
  // The silent pinpad sits out its limits; the healthy ones did not wait for it.
  EXPECT_LT(position[healthy1], position[silent]);
  EXPECT_LT(position[healthy2], position[silent]);

  // The healthy pinpads received the package byte for byte.
  for (std::size_t i : {0u, 5u}) {
    ASSERT_TRUE(sims_[i]->ReadUntil(Clock::now() + kHangGuard)) << i << " " << sims_[i]->out << cli.out;
    EXPECT_EQ(sims_[i]->Wait(), 0) << sims_[i]->out;
  }

  // Each pinpad's lines carry its port; the table names every outcome.
  EXPECT_NE(cli.out.find("[" + wrongModel + "] Pinpad VERIFONE VX520;"), std::string::npos) << cli.out;
  EXPECT_NE(cli.err.find("[" + wrongModel + "] Pinpad Incorreto: "), std::string::npos) << cli.err;
  EXPECT_NE(cli.out.find("Registro das correções: " + record.string() + "\n"), std::string::npos) << cli.out;
  for (const auto& [port, e] : expected) {
    const std::size_t row = cli.out.find("\n" + port + " ");
    ASSERT_NE(row, std::string::npos) << port << "\n" << cli.out;
    const std::size_t end = cli.out.find('\n', row + 1);
    const std::string line = cli.out.substr(row + 1, end - row - 1);
    EXPECT_NE(line.find("  " + e.outcome + "  "), std::string::npos) << line;
    // Why it ended, on the line below, only where it says more than the result.
    const std::string below = cli.out.substr(end + 1, cli.out.find('\n', end + 1) - end - 1);
    EXPECT_EQ(below == "  motivo: " + e.reason, e.reason != e.outcome) << line << "\n" << below;
  }
}

// A port where nothing answers (no pinpad, or one switched off) is no failure, but the
// technician sees that it was tried: a row in the table and a record line, "sem resposta",
// whether or not a pinpad was found elsewhere; the exit code goes by the pinpads alone.
TEST_F(CliBench, APortWhereNothingAnswersGetsARowAndARecordLine) {
  const std::string silent = StartSim({"--can-reply", "never"});
  const std::string healthy = StartSim({"--exit-after-eot", "--expect", Package().string()});
  struct Case {
    std::string ports;
    int exit;
    // The record's result for each port. A pinpad's run starts at its EOT, so its line may
    // come before or after the silent port's, which is written once the search is over.
    std::map<std::string, std::string> results;
  };
  const Case cases[] = {
      {silent, 3, {{silent, "sem resposta"}}},
      {healthy + ":" + silent, 0, {{silent, "sem resposta"}, {healthy, "corrigido"}}},
  };
  for (const Case& c : cases) {
    ::setenv("PINPAD_PORTS", c.ports.c_str(), 1);
    const fs::path record = dir_ / "corrections.jsonl";
    fs::remove(record);
    Child cli({PINPADFIX_CLI, "--all", "--record", record.string()}, true);
    ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
    EXPECT_EQ(cli.Wait(), c.exit) << cli.out << cli.err;

    const std::vector<nlohmann::json> lines = RecordLines(record);
    ASSERT_EQ(lines.size(), c.results.size()) << c.ports;
    std::map<std::string, std::string> results;
    std::map<std::string, const nlohmann::json*> byPort;
    for (const nlohmann::json& line : lines) {
      results[line.at("porta")] = line.at("resultado");
      // Each of these ends for the reason its result names.
      EXPECT_EQ(line.at("motivo"), line.at("resultado")) << c.ports;
      byPort[line.at("porta")] = &line;
    }
    EXPECT_EQ(results, c.results) << c.ports;
    ASSERT_EQ(byPort.count(silent), 1u);
    const nlohmann::json& none = *byPort.at(silent);
    for (const char* field : {"fabricante", "modelo", "versao", "identificacao", "falha"})
      EXPECT_EQ(none.at(field), "") << field;
    EXPECT_EQ(none.at("bytes_confirmados"), 0);

    const std::size_t row = cli.out.find("\n" + silent + " ");
    ASSERT_NE(row, std::string::npos) << cli.out;
    EXPECT_NE(cli.out.find("  sem resposta  -\n", row), std::string::npos) << cli.out;
    if (lines.size() < 2) continue;
    // The pinpad's row shows its model as a technician writes it; its record line keeps
    // the identity field as the pinpad sent it.
    const std::size_t pinpadRow = cli.out.find("\n" + healthy + " ");
    ASSERT_NE(pinpadRow, std::string::npos) << cli.out;
    const std::string line = cli.out.substr(pinpadRow + 1, cli.out.find('\n', pinpadRow + 1) - pinpadRow - 1);
    EXPECT_NE(line.find("  VX810  "), std::string::npos) << line;
    EXPECT_EQ(line.find("VX810;"), std::string::npos) << line;
    ASSERT_EQ(byPort.count(healthy), 1u);
    EXPECT_EQ(byPort.at(healthy)->at("modelo"), "VX810;");
  }
}

// A Ctrl+C while one pinpad loads and another is still being identified (each of its answers
// takes 8 s): the load ends by the existing rule (finish packet, EOT, exit 4), and the
// pinpad being identified is never switched: it ends interrupted, untouched.
TEST_F(CliBench, AfterAStopNoPinpadIsSwitched) {
  const std::string loading = StartSim({"--pace"});
  const std::string identifying = StartSim({"--notifications", "1:8000"});
  ::setenv("PINPAD_PORTS", (loading + ":" + identifying).c_str(), 1);
  const fs::path record = dir_ / "corrections.jsonl";
  Child cli({PINPADFIX_CLI, "--all", "--record", record.string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard,
                            [&] { return cli.err.find("[" + loading + "] Carga: 10%") != std::string::npos; }))
      << cli.out << cli.err;
  ASSERT_EQ(cli.out.find("[" + identifying + "] Pinpad VERIFONE"), std::string::npos) << "identified too soon";
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
  EXPECT_EQ(cli.Wait(), 4) << cli.out << cli.err;

  std::map<std::string, nlohmann::json> byPort;
  for (const nlohmann::json& line : RecordLines(record)) byPort[line.at("porta")] = line;
  ASSERT_EQ(byPort.size(), 2u);
  EXPECT_EQ(byPort[loading].at("resultado"), "falha na carga");
  EXPECT_EQ(byPort[identifying].at("resultado"), "interrompido");
  // Both were stopped: the load cut short fails, and says why.
  EXPECT_EQ(byPort[loading].at("motivo"), "interrompido");
  EXPECT_EQ(byPort[identifying].at("motivo"), "interrompido");
  EXPECT_EQ(byPort[identifying].at("falha"), texts::kStoppedBeforeLoadText);
  EXPECT_NE(cli.err.find("[" + identifying + "] " + texts::kStoppedTitle + ": " + texts::kStoppedBeforeLoadText),
            std::string::npos)
      << cli.err;

  for (Child* sim : {sims_[0].get(), sims_[1].get()}) {
    sim->Signal(SIGTERM);
    ASSERT_TRUE(sim->ReadUntil(Clock::now() + kHangGuard));
    sim->Wait();
  }
  EXPECT_NE(sims_[0]->out.find("finish: 1, EOT: 1"), std::string::npos) << sims_[0]->out;
  EXPECT_NE(sims_[1]->out.find("download-mode packet: no"), std::string::npos) << sims_[1]->out;
}

// One device listed twice, under its path and a link to it, is one pinpad: probed and
// corrected once, and not reported as held by another program (the other holder would be
// this program).
TEST_F(CliBench, ADeviceListedTwiceIsProbedOnce) {
  const std::string port = StartSim({"--exit-after-eot", "--expect", Package().string()});
  const fs::path link = dir_ / "pinpad";
  fs::create_symlink(port, link);
  ::setenv("PINPAD_PORTS", (port + ":" + link.string()).c_str(), 1);
  const fs::path record = dir_ / "corrections.jsonl";
  Child cli({PINPADFIX_CLI, "--all", "--record", record.string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
  EXPECT_EQ(cli.Wait(), 0) << cli.out << cli.err;
  EXPECT_EQ(cli.err.find("Erro ao Abrir Porta"), std::string::npos) << cli.err;
  const std::vector<nlohmann::json> lines = RecordLines(record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("porta"), port);
  // Every line carries the port's description; the system has none for a pseudo-terminal.
  EXPECT_EQ(lines[0].at("descricao_porta"), "");
  EXPECT_EQ(lines[0].at("resultado"), "corrigido");
  ASSERT_TRUE(sims_[0]->ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(sims_[0]->Wait(), 0) << sims_[0]->out;
}

TEST_F(CliBench, ARecordThatCannotBeWrittenStopsBeforeAnyPinpadIsTouched) {
  const fs::path sim = dir_ / "sim.json";
  const std::string port = StartSim({"--record", sim.string()});
  ::setenv("PINPAD_PORTS", port.c_str(), 1);
  fs::create_directories(dir_ / "a-folder");
  Child cli({PINPADFIX_CLI, "--all", "--record", (dir_ / "a-folder").string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(cli.Wait(), 64);
  EXPECT_EQ(cli.out.find("Registro"), std::string::npos) << cli.out;
  EXPECT_NE(cli.err.find("pinpadfix-cli: não foi possível escrever o registro " + (dir_ / "a-folder").string() + ": "),
            std::string::npos)
      << cli.err;
  sims_.back().reset();  // SIGTERM: the simulator writes what it received
  std::ifstream in(sim);
  const nlohmann::json received = nlohmann::json::parse(in);
  EXPECT_EQ(received.at("canBytes"), 0);
  EXPECT_TRUE(received.at("commands").empty());
}

}  // namespace
