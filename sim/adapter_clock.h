// A USB-serial adapter's latency timer, as the simulated line models it: the adapter holds
// what the device sends and hands it to the host only when its free-running timer ticks, so
// a one-byte reply waits up to a whole period.
#pragma once

#include <cstdint>

namespace sim {

// When bytes that reached the adapter at arrivedUs reach the host: at the first tick at or
// after arrivedUs of a clock that started at startUs and ticks every periodUs. A period of
// 0 is no adapter: at once.
inline std::int64_t AdapterDeliveryUs(std::int64_t arrivedUs, std::int64_t startUs, std::int64_t periodUs) {
  if (periodUs <= 0) return arrivedUs;
  if (arrivedUs <= startUs) return startUs;
  const std::int64_t ticks = (arrivedUs - startUs + periodUs - 1) / periodUs;
  return startUs + ticks * periodUs;
}

}  // namespace sim
