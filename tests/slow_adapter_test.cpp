// A USB-serial adapter whose latency timer holds each reply of the pinpad gets one log line
// with the figure and how to set it to 1 ms, right after the line that names the port; a
// small timer, or a system that tells none, adds nothing.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/flow/correction.h"
#include "platform/forwarding_platform.h"
#include "sim/sim_platform.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "tests/recording_ui.h"

namespace {

// The simulated ports, with the latency timers a system reports for some of them.
class LatencyPlatform final : public platform::ForwardingPlatform {
 public:
  explicit LatencyPlatform(platform::Platform& inner) : ForwardingPlatform(inner) {}
  std::optional<std::uint32_t> AdapterLatencyMs(const std::string& port) override {
    asked.push_back(port);
    const auto found = latencyMs.find(port);
    if (found == latencyMs.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::string, std::uint32_t> latencyMs;
  std::vector<std::string> asked;
};

std::string SlowAdapterLine(const std::string& port, std::uint32_t ms) {
  return texts::kSlowAdapterPrefix + port + texts::kSlowAdapterMiddle + std::to_string(ms) + texts::kSlowAdapterSuffix;
}

TEST(SlowAdapter, ALongLatencyTimerGetsItsLineAfterThePortIsNamed) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> latencyMs;
    bool line;
  };
  for (const Case& c :
       {Case{"the common default", 16, true}, Case{"just above the limit", 3, true}, Case{"the limit", 2, false},
        Case{"low-latency already", 1, false}, Case{"the system tells nothing", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    platform::SimPlatform sim;
    sim::PinpadDevice other;  // on a port whose adapter is slow but holds no pinpad
    sim::PinpadDevice pinpad;
    pinpad.Config().command.version = "v4.30z";  // already corrected: the run ends after the identity
    sim.AddPort("COM1", nullptr);
    sim.AddPort("COM4", &pinpad);
    LatencyPlatform os(sim);
    os.latencyMs["COM1"] = 16;
    if (c.latencyMs) os.latencyMs["COM4"] = *c.latencyMs;
    testing_ui::RecordingUi ui(os);
    app::Correction correction(os, ui);
    EXPECT_EQ(correction.Run(), app::Outcome::kAlreadyCorrected);

    ASSERT_EQ(ui.boxes.size(), 1u);
    std::vector<std::string> expected{"Procurando o pinpad nas portas: COM1, COM4",
                                      std::string(texts::kDetectedLine) + "COM4"};
    if (c.line) expected.push_back(SlowAdapterLine("COM4", *c.latencyMs));
    expected.insert(expected.end(), {"Pinpad VERIFONE VX810;", "Versão v4.30z"});
    EXPECT_EQ(ui.boxes[0].memo, expected);
    EXPECT_EQ(os.asked, std::vector<std::string>{"COM4"}) << "only the pinpad's port matters";
  }
}

TEST(SlowAdapter, APinpadFoundInDownloadModeGetsTheLineBeforeTheQuestion) {
  platform::SimPlatform sim;
  sim::DeviceConfig config;
  config.startInDownloadMode = true;
  sim::PinpadDevice pinpad(config);
  sim.AddPort("COM2", &pinpad);
  LatencyPlatform os(sim);
  os.latencyMs["COM2"] = 16;
  testing_ui::RecordingUi ui(os);
  ui.answer = false;
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0].memo,
            (std::vector<std::string>{"Procurando o pinpad nas portas: COM2",
                                      std::string(texts::kInterruptedLoadLine) + "COM2", SlowAdapterLine("COM2", 16)}));
}

}  // namespace
