// The version resource Explorer shows in a file's properties: its texts are the program's own,
// from resources/texts.h, in the Windows-1252 of the resource's translation. This executable
// carries the window's resources.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/cp1252.h"
#include "platform/win32/windows_api.h"
#include "resources/texts.h"
#include "tests/stand_in.h"

namespace {

// The resource's value of `key` in its one string table (Portuguese, Windows-1252); nullopt
// where it has none.
std::optional<std::string> VersionValue(const std::vector<char>& block, const std::string& key) {
  char* value = nullptr;
  UINT length = 0;
  const std::string path = "\\StringFileInfo\\041604E4\\" + key;
  if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
    return std::nullopt;
  }
  return std::string(value, length > 0 ? length - 1 : 0);  // the length counts the final NUL
}

TEST(VersionResource, CarriesTheProgramsTextsInWindows1252) {
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

  EXPECT_EQ(VersionValue(block, "FileDescription"), cp1252::FromUtf8(texts::kFileDescription));
  EXPECT_EQ(VersionValue(block, "OriginalFilename"), "pinpadfix.exe");
  if (testing_standin::EmbeddedIsStandIn()) {
    EXPECT_EQ(VersionValue(block, "Comments"), cp1252::FromUtf8(texts::kStandInFileComment));
  } else {
    EXPECT_EQ(VersionValue(block, "Comments"), std::nullopt);
  }
}

}  // namespace
