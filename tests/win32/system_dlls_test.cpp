// DLLs under Wine (or Windows): the timer-period calls come from System32 only, a DLL
// planted beside the program is never loaded by name once the search is restricted, and
// the platform raises the timer period while a port is open, or does without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/port_devices.h"
#include "platform/win32/system_dlls.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_api.h"

namespace {

// Beside unit_tests.exe (tests/win32/CMakeLists.txt puts it there), exporting
// timeBeginPeriod and timeEndPeriod.
constexpr const wchar_t* kPlanted = L"pinpadfix_planted.dll";

std::wstring BesideThisProgram(const wchar_t* file) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder + file;
}

// The fixture itself: the planted DLL is there and has the functions, so a search that
// looked beside the program would find them.
void ExpectPlantedDllLoadsByFullPath() {
  HMODULE planted = LoadLibraryExW(BesideThisProgram(kPlanted).c_str(), nullptr, 0);
  ASSERT_NE(planted, nullptr) << "pinpadfix_planted.dll is missing beside unit_tests.exe";
  EXPECT_NE(GetProcAddress(planted, "timeBeginPeriod"), nullptr);
  FreeLibrary(planted);
}

TEST(SystemDlls, TimerPeriodCallsComeFromSystem32AndWork) {
  const platform::TimerPeriodApi api = platform::LoadTimerPeriodApi();
  ASSERT_TRUE(api.Available());
  EXPECT_EQ(api.begin(1), 0u);  // TIMERR_NOERROR
  EXPECT_EQ(api.end(1), 0u);
}

TEST(SystemDlls, ADllOutsideSystem32GivesNoTimerPeriodCalls) {
  ExpectPlantedDllLoadsByFullPath();
  for (const wchar_t* name : {kPlanted, L"pinpadfix_absent.dll"}) {
    const platform::TimerPeriodApi api = platform::LoadTimerPeriodApi(name);
    EXPECT_FALSE(api.Available());
    EXPECT_EQ(api.begin, nullptr);
    EXPECT_EQ(api.end, nullptr);
  }
  EXPECT_EQ(GetModuleHandleW(kPlanted), nullptr) << "the planted DLL stayed loaded";
}

TEST(SystemDlls, RestrictedSearchNoLongerFindsADllBesideTheProgram) {
  ExpectPlantedDllLoadsByFullPath();
  // The default search order looks in the program's folder first: the danger itself.
  HMODULE before = LoadLibraryW(kPlanted);
  ASSERT_NE(before, nullptr);
  FreeLibrary(before);

  EXPECT_TRUE(platform::RestrictDllSearch());
  HMODULE after = LoadLibraryW(kPlanted);
  EXPECT_EQ(after, nullptr);
  if (after != nullptr) FreeLibrary(after);
  // What the program needs from System32 still loads.
  EXPECT_TRUE(platform::LoadTimerPeriodApi().Available());
}

// Recorders standing in for winmm's calls.
std::vector<std::string> gCalls;
UINT WINAPI RecordBegin(UINT periodMs) {
  gCalls.push_back("begin " + std::to_string(periodMs));
  return 0;
}
UINT WINAPI RecordEnd(UINT periodMs) {
  gCalls.push_back("end " + std::to_string(periodMs));
  return 0;
}

// NUL opens like a port with the same CreateFileA call, on any Windows and under Wine.
TEST(SystemDlls, TimerRunsAtOneMillisecondWhileAnyPortIsOpen) {
  gCalls.clear();
  {
    platform::Win32Platform os(platform::TimerPeriodApi{&RecordBegin, &RecordEnd});
    const platform::PortHandle first = os.OpenPort("NUL");
    ASSERT_NE(first, platform::kInvalidHandle);
    const platform::PortHandle second = os.OpenPort("NUL");
    ASSERT_NE(second, platform::kInvalidHandle);
    EXPECT_EQ(gCalls, std::vector<std::string>{"begin 1"});
    os.ClosePort(first);
    EXPECT_EQ(gCalls, std::vector<std::string>{"begin 1"});
    os.ClosePort(second);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"begin 1", "end 1"}));
    EXPECT_EQ(os.OpenPort("COM_PINPADFIX_ABSENT"), platform::kInvalidHandle);
    EXPECT_EQ(gCalls.size(), 2u) << "a failed open raised the period";
    ASSERT_NE(os.OpenPort("NUL"), platform::kInvalidHandle);  // left open on purpose
  }
  // The platform's end puts the period back for the port still open.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"begin 1", "end 1", "begin 1", "end 1"}));
}

}  // namespace

namespace {

// SetupAPI is no known DLL: it comes from System32 at run time, with every call the port
// descriptions use. A port no device has gets no description, and the program goes on.
TEST(SystemDlls, SetupApiComesFromSystem32WithEveryCall) {
  const platform::setupapi::Calls* api = platform::SetupApi();
  ASSERT_NE(api, nullptr);
  EXPECT_NE(api->getClassDevs, nullptr);
  EXPECT_NE(api->enumDeviceInfo, nullptr);
  EXPECT_NE(api->getDeviceRegistryProperty, nullptr);
  EXPECT_NE(api->openDevRegKey, nullptr);
  EXPECT_NE(api->destroyDeviceInfoList, nullptr);
  EXPECT_EQ(platform::SetupApi(), api) << "loaded once";
  EXPECT_TRUE(platform::DescribeComPort("COM250").Empty());
  platform::Win32Platform os(platform::TimerPeriodApi{});
  EXPECT_TRUE(os.DescribePort("\\\\.\\COM250").Empty());
}

}  // namespace
