// The build's paths (build_paths.h), from the compile definitions that only this file gets.
#include "tests/build_paths.h"

namespace testing_paths {

#ifdef PINPADFIX_CLI_PATH
const char* const kCli = PINPADFIX_CLI_PATH;
const char* const kSim = PINPAD_SIM_PATH;
#endif
const char* const kStandInZip = PINPADFIX_STANDIN_ZIP_PATH;
#ifdef RECORD_APPEND_HELPER_PATH
const char* const kRecordAppendHelper = RECORD_APPEND_HELPER_PATH;
#endif
#ifdef PINPAD_PACKAGE_WINE_PATH_VALUE
const char* const kPackageWinePath = PINPAD_PACKAGE_WINE_PATH_VALUE;
#endif

}  // namespace testing_paths
