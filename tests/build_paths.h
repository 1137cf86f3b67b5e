// Paths that only this build knows: the programs it built, the package files in its source
// tree. They are defined in build_paths.cpp, the one file compiled with them, so that every
// other test object is the same in any clone of the repository and comes from the compiler
// cache; a path written into a compile definition would make each of them new in each clone.
#pragma once

namespace testing_paths {

extern const char* const kCli;                 // pinpadfix-cli (not in the Windows build)
extern const char* const kSim;                 // pinpad-sim (not in the Windows build)
extern const char* const kStandInZip;          // resources/ZURODUR430A.zip of the source tree
extern const char* const kRecordAppendHelper;  // tests/record_append_helper.cpp, built beside the tests
extern const char* const kPackageWinePath;     // the embedded package as Wine's Z: drive shows it (Windows build)

}  // namespace testing_paths

#define PINPADFIX_CLI ::testing_paths::kCli
#define PINPAD_SIM ::testing_paths::kSim
#define PINPADFIX_STANDIN_ZIP ::testing_paths::kStandInZip
#define RECORD_APPEND_HELPER ::testing_paths::kRecordAppendHelper
#define PINPAD_PACKAGE_WINE_PATH ::testing_paths::kPackageWinePath
