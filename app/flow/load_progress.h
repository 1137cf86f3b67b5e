// The load's progress in words every front end shows the same way: the time left, and what
// is said while the pinpad sends nothing back.
#pragma once

#include <cstdint>
#include <string>

#include "app/flow/ui.h"

namespace app {

// "faltam 0:05": the time left at the rate so far, once half a second has passed and some
// bytes are in; empty before that and once done reaches total.
std::string TimeLeftText(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs);

// "sem resposta do pinpad há 4 s; tentando de novo" (the second part only while what went
// unanswered is being sent again); empty for silentMs 0 (the pinpad answered again).
std::string SilenceText(const LoadSilence& silence);

// "procurando o pinpad há 2 s"; empty for 0 (the search is over).
std::string SearchingText(std::uint32_t elapsedMs);

// "o pinpad recusou o pacote 12, 5 vezes" ("…, 1 vez" the first time).
std::string RefusalText(const LoadRefusal& refusal);

}  // namespace app
