// The event source's message table, as the Event Viewer uses it: message 1 of the program's
// image, formatted with the event's one string, is that string. This executable carries the
// programs' resources.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/event_log.h"
#include "platform/win32/windows_api.h"

namespace {

// Message id of this image formatted with one string, as the Event Viewer formats an event;
// empty, with the system's error, when the image has no such message.
std::wstring Format(DWORD id, const std::wstring& text, DWORD languageId, DWORD& error) {
  const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(text.c_str())};
  wchar_t buffer[512] = {};
  va_list* const list = reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments));
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, GetModuleHandleW(nullptr), id,
                     languageId, buffer, sizeof buffer / sizeof buffer[0], list);
  error = length == 0 ? GetLastError() : 0;
  return std::wstring(buffer, length);
}

TEST(EventMessages, TheRunEndedEventShowsItsTextInAnyLanguage) {
  const std::wstring text = L"corrigido | porta COM3 | modelo VX810; | vers\u00e3o v4.30y";
  // The system's default lookup, and a language the table was not written for: both find it.
  for (const DWORD language : {DWORD{0}, DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}}) {
    DWORD error = 0;
    EXPECT_EQ(Format(platform::kRunEndedEventId, text, language, error), text + L"\r\n") << "language " << language;
    EXPECT_EQ(error, 0u);
  }
  // And no other message: a wrong id is not quietly shown as the entry.
  DWORD error = 0;
  EXPECT_EQ(Format(platform::kRunEndedEventId + 1, text, 0, error), L"");
  EXPECT_NE(error, 0u);
}

}  // namespace
