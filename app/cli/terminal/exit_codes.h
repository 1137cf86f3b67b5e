// pinpadfix-cli's exit codes, one per way a run can end, the same for one pinpad and many.
#pragma once

namespace app {

inline constexpr int kExitCorrected = 0;
inline constexpr int kExitAlreadyCorrected = 2;
inline constexpr int kExitStopped = 3;
inline constexpr int kExitLoadFailed = 4;
inline constexpr int kExitUsage = 64;
// --report: a record file could not be read (as the system's EX_IOERR).
inline constexpr int kExitReadFailed = 74;
// --report ended by a stop (Ctrl+C, SIGTERM): as a shell counts an interrupted program.
inline constexpr int kExitReportStopped = 130;

}  // namespace app
