// The technician's byte trace: what crossed the line, in hex, with the time between lines.
#include <gtest/gtest.h>

#include <sstream>

#include "app/evidence/trace_platform.h"
#include "sim/sim_platform.h"
#include "serial/serial.h"

namespace {

TEST(TracePlatform, PrintsEveryByteInAndOutWithTheTimeSinceThePreviousLine) {
  platform::SimPlatform sim;
  sim.AddPort("COM7", nullptr);
  sim.AddPort("COM8", nullptr);
  // Makes the later open of COM8 fail, which gives the trace its one failure line.
  sim.SetHeldByOther("COM8", true);
  std::ostringstream out;
  app::TracePlatform os(sim, out);

  TPortaSerial port(os);
  port.Port = "COM7";
  port.BaudRate = 19200;
  ASSERT_TRUE(port.Open());
  sim.Sleep(5);
  port.Write(std::string("\x16OPN\x17", 5));
  // The explicit length of 3 keeps the zero byte, which would otherwise end the string. The bytes
  // are due 20 ms from now but are read after a 30 ms sleep, so the trace shows +30 ms: it times
  // the read, not the arrival.
  sim.Inject("COM7", std::string("\x06\x00\xFF", 3), 20);
  sim.Sleep(30);
  char buffer[8];
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 3u);
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);  // nothing read, nothing printed
  port.Close();
  TPortaSerial held(os);
  held.Port = "COM8";
  EXPECT_FALSE(held.Open());

  // Each time counts from the line before: the 5 ms sleep shows on the write, and the empty read
  // leaves no line.
  EXPECT_EQ(out.str(),
            "     +0 ms COM7 open\n"
            "     +0 ms COM7 19200 baud\n"
            "     +5 ms COM7 >> 5: 16 4F 50 4E 17\n"
            "    +30 ms COM7 << 3: 06 00 FF\n"
            "     +0 ms COM7 closed\n"
            "     +0 ms COM8 open failed: Acesso negado\n");
}

// A trace line never states a speed the line does not run at: what the driver read back
// is what is written, a little off or, for a speed it did not take, the one it kept.
TEST(TracePlatform, StatesTheSpeedTheDriverReadsBack) {
  platform::SimPlatform sim;
  sim.AddPort("COM7", nullptr);
  sim.AddPort("COM8", nullptr);
  sim.SetSpeedDriver("COM7", platform::SimPlatform::SpeedDriver{.takenAs = {{460800, 461538}}});
  sim.SetSpeedDriver("COM8", platform::SimPlatform::SpeedDriver{.topBaud = 115200});
  std::ostringstream out;
  app::TracePlatform os(sim, out);

  TPortaSerial adapter(os);
  adapter.Use8N1("COM7", 460800);
  ASSERT_TRUE(adapter.Open());
  adapter.Close();
  TPortaSerial uart(os);
  uart.Use8N1("COM8", 19200);
  ASSERT_TRUE(uart.Open());
  EXPECT_FALSE(uart.SetSpeed(460800));
  uart.Close();

  EXPECT_EQ(out.str(),
            "     +0 ms COM7 open\n"
            "     +0 ms COM7 461538 baud\n"
            "     +0 ms COM7 closed\n"
            "     +0 ms COM8 open\n"
            "     +0 ms COM8 19200 baud\n"
            "     +0 ms COM8 460800 baud refused: O parâmetro está incorreto; the line runs at 19200 baud\n"
            "     +0 ms COM8 closed\n");
}

}  // namespace
