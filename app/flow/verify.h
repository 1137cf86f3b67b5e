// The check after a load: the pinpad restarts with its new software and is read again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace app {

// How often the check after a load looks for the pinpad again.
inline constexpr std::uint32_t kVerifyPollMs = 1000;

// After a load: waits for the pinpad on port to come back (a restart takes it off the line
// and may take the port away), for up to timeoutMs, looking every kVerifyPollMs, then reads
// its identity. Returns "verificado: <version>", "versão inesperada" (the version read goes
// to versionSeen) or "não voltou". A look that has begun is finished, so the answer may come
// up to one probe after the limit. Once stop returns true (the operator's Ctrl+C) the check
// ends at once, at most two tenths of a second later, and returns "verificação
// interrompida".
std::string VerifyAfterLoad(platform::Platform& os, const std::string& port, std::uint32_t timeoutMs,
                            std::string* versionSeen = nullptr, const std::function<bool()>& stop = {});

}  // namespace app
