// UTF-8 to Windows-1252 for the ANSI calls, checked against the system's own conversion
// (the table of cases runs on every system, in tests/cp1252_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "text/cp1252.h"
#include "platform/win32/windows_api.h"
#include "tests/operator_texts.h"

namespace {

// The system converts UTF-16 to code page 1252 with the same table; every code point of the
// Basic Multilingual Plane must come out the same (best-fit guesses switched off).
TEST(Cp1252FromUtf8, AgreesWithTheSystemForTheWholeBmp) {
  int differences = 0;
  for (char32_t cp = 1; cp <= 0xFFFF && differences < 10; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const wchar_t wide = static_cast<wchar_t>(cp);
    char utf8[8];
    const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, &wide, 1, utf8, sizeof utf8, nullptr, nullptr);
    ASSERT_GT(utf8Length, 0);
    char system = 0;
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, &wide, 1, &system, 1, "?", &usedDefault);
    const std::string ours = cp1252::FromUtf8(std::string(utf8, static_cast<std::size_t>(utf8Length)));
    if (ours != std::string(1, system)) {
      ++differences;
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp) << ": ours "
                    << static_cast<int>(static_cast<unsigned char>(ours[0])) << ", system "
                    << static_cast<int>(static_cast<unsigned char>(system));
    }
  }
  EXPECT_EQ(differences, 0);
}

// Every text the operator sees can be shown by the ANSI calls without loss.
TEST(Cp1252FromUtf8, EveryOperatorTextFitsTheCodePage) {
  const std::vector<const char*> all = testing_texts::OperatorTexts();
  for (const char* text : all) {
    const std::string converted = cp1252::FromUtf8(text);
    EXPECT_EQ(converted.find('?'), std::string(text).find('?')) << text;
    // Back through the system's table it is the same UTF-8 again.
    wchar_t wide[512];
    const int n = MultiByteToWideChar(1252, 0, converted.data(), static_cast<int>(converted.size()), wide, 512);
    char back[1024];
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, back, sizeof back, nullptr, nullptr);
    EXPECT_EQ(std::string(back, static_cast<std::size_t>(m)), text);
  }
}

}  // namespace
