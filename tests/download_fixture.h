// A host port and a simulated pinpad already in download mode, in virtual time: what the
// download tests run against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_platform.h"
#include "serial/serial.h"
#include "sim/pinpad_device.h"

namespace testing_download {

// One host write, with its time from the moment the line was ready.
struct TimedWrite {
  std::uint32_t atMs;
  std::string bytes;
};

// STX, body and CRC, built with the device model's CRC, not the host's.
inline std::string Packet(std::string_view body) {
  const std::uint16_t crc = sim::DownloadSide::Crc(body);
  std::string packet(1, '\x02');
  packet.append(body);
  packet.push_back(static_cast<char>(crc >> 8));
  packet.push_back(static_cast<char>(crc & 0xFF));
  return packet;
}

class DownloadLine {
 public:
  explicit DownloadLine(sim::DeviceConfig config = {}, std::uint32_t startTickMs = 0x10000)
      : os(startTickMs), port(os), device_(std::move(config)) {
    os.AddPort(kPort, &device_);
    // The way the program gets there: the mode packet at 19,200 baud, then the open port
    // set to the download speed.
    port.Port = kPort;
    port.BaudRate = 19200;
    port.Open();
    port.Write(std::string("\x02M00\x03\x4E", 6));
    port.SetSpeed(460800);
    skipWrites_ = os.Writes(kPort).size();
    start_ = os.TickCount();
  }

  // Host writes since the line was ready.
  std::vector<TimedWrite> Writes() const {
    std::vector<TimedWrite> out;
    const auto& all = os.Writes(kPort);
    for (std::size_t i = skipWrites_; i < all.size(); ++i)
      out.push_back(TimedWrite{platform::ElapsedMs(start_, all[i].timeMs), all[i].bytes});
    return out;
  }
  std::vector<std::uint32_t> WriteTimes() const {
    std::vector<std::uint32_t> times;
    for (const TimedWrite& w : Writes()) times.push_back(w.atMs);
    return times;
  }
  std::uint32_t ElapsedMs() { return platform::ElapsedMs(start_, os.TickCount()); }

  sim::PinpadDevice& Device() { return device_; }
  sim::DownloadConfig& Faults() { return device_.Config().download; }
  const sim::DownloadRecord& Record() const { return device_.Record().download; }

  static constexpr const char* kPort = "COM7";

  platform::SimPlatform os;
  TPortaSerial port;

 private:
  sim::PinpadDevice device_;
  std::size_t skipWrites_ = 0;
  std::uint32_t start_ = 0;
};

}  // namespace testing_download
