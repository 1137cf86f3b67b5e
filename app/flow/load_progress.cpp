#include "app/flow/load_progress.h"

#include <algorithm>
#include <cstdio>

#include "resources/texts.h"

namespace app {

std::string TimeLeftText(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) {
  if (elapsedMs < 500 || done <= 0 || done >= total) return {};
  const double bytesPerSecond = static_cast<double>(done) * 1000.0 / elapsedMs;
  // Never "0:00" while bytes are still to come: the last second is still one to wait.
  const auto leftSeconds =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(total - done) / bytesPerSecond + 0.5));
  char text[64];
  std::snprintf(text, sizeof text, "%s%lld:%02lld", texts::kTimeLeftPrefix, static_cast<long long>(leftSeconds / 60),
                static_cast<long long>(leftSeconds % 60));
  return text;
}

std::string SilenceText(const LoadSilence& silence) {
  if (silence.silentMs == 0) return {};
  std::string text = texts::kSilencePrefix + std::to_string(silence.silentMs / 1000) + texts::kSilenceSeconds;
  if (silence.resending) text += texts::kSilenceResending;
  return text;
}

std::string SearchingText(std::uint32_t elapsedMs) {
  if (elapsedMs == 0) return {};
  return texts::kSearchingPrefix + std::to_string(elapsedMs / 1000) + texts::kSilenceSeconds;
}

std::string RefusalText(const LoadRefusal& refusal) {
  std::string text = texts::kRefusalPrefix + std::to_string(refusal.packet);
  if (refusal.times == 1) return text + texts::kRefusalOnce;
  return text + ", " + std::to_string(refusal.times) + texts::kRefusalTimes;
}

}  // namespace app
