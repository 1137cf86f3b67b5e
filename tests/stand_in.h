// The stand-in guard in tests. Every test program lets the stand-in package reach simulated
// pinpads (stand_in.cpp sets PINPADFIX_ALLOW_STAND_IN=1 before main, so the programs they
// start inherit it); a test of the guard itself takes the permission away for its scope.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "app/flow/package.h"
#include "package/package_check.h"
#include "resources/embedded.h"
#include "resources/texts.h"

namespace testing_standin {

inline void SetAllowed(const char* value) {
#ifdef _WIN32
  _putenv_s(app::kAllowStandInVariable, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    ::unsetenv(app::kAllowStandInVariable);
  } else {
    ::setenv(app::kAllowStandInVariable, value, 1);
  }
#endif
}

// Sets the variable to value (nullptr: removes it) and puts it back as it was.
class AllowStandIn {
 public:
  explicit AllowStandIn(const char* value) {
    if (const char* old = std::getenv(app::kAllowStandInVariable)) saved_ = old;
    SetAllowed(value);
  }
  ~AllowStandIn() { SetAllowed(saved_ ? saved_->c_str() : nullptr); }
  AllowStandIn(const AllowStandIn&) = delete;
  AllowStandIn& operator=(const AllowStandIn&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The package this build embeds, and whether it is the stand-in.
inline std::string_view Embedded() { return app::EmbeddedPackage(); }
inline bool EmbeddedIsStandIn() { return package::IsStandIn(Embedded()); }

// pinpadfix-cli's first line in a stand-in build; nothing otherwise.
inline std::string StandInFirstLine() {
  return EmbeddedIsStandIn() ? std::string(texts::kStandInFirstLine) + "\n" : std::string();
}

}  // namespace testing_standin
