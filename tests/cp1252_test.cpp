// Windows-1252, both ways: the device's identity to UTF-8, and the operator's texts to the
// code page of the Win32 window's ANSI calls. Plain tables, so they run on every system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/cp1252.h"
#include "tests/operator_texts.h"

namespace {

TEST(Cp1252ToUtf8, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"VERIFONE vx810;", "VERIFONE vx810;"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC7\xE3o \xE9",
       "Ç"
       "ão é"},
      {"\x80\x8A\x9F", "€ŠŸ"},
      {"\xA0\xFF",
       "\xC2\xA0"
       "ÿ"},
      {"\x81\x8D\x8F\x90\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp1252::ToUtf8(c.in), c.out) << c.in;
}

struct Case {
  const char* what;
  std::string utf8;
  std::string expected;
};

TEST(Cp1252FromUtf8, Table) {
  const Case cases[] = {
      {"ASCII and control bytes pass", std::string("Pinpad\r\n\x01\x7f", 10), std::string("Pinpad\r\n\x01\x7f", 10)},
      {"zero byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Portuguese letters", "Correção Não Versão já está", "Corre\xe7\xe3o N\xe3o Vers\xe3o j\xe1 est\xe1"},
      {"Latin-1 range ends", "\u00a0\u00ff", "\xa0\xff"},
      {"the 0x80-0x9F block", "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ",
       "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8e\x91\x92\x93\x94\x95\x96\x97\x98"
       "\x99\x9a\x9b\x9c\x9e\x9f"},
      {"C1 controls without a character of their own", "\u0081\u008d\u008f\u0090\u009d", "\x81\x8d\x8f\x90\x9d"},
      {"other C1 controls are not in the code page", "\u0080\u009f", "??"},
      {"outside the code page", "\u0100 \u4e2d \U0001F600", "? ? ?"},
      {"lone continuation byte", "a\x80z", "a?z"},
      {"sequence cut at the end", "ok\xe2\x82", "ok??"},
      {"sequence cut by ASCII", "\xc3z", "?z"},
      {"overlong slash", "\xc0\xaf", "??"},
      {"overlong three bytes", "\xe0\x80\xaf", "???"},
      {"surrogate", "\xed\xa0\x80", "???"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "????"},
      {"invalid lead byte", "\xff\xfe", "??"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp1252::FromUtf8(c.utf8), c.expected) << c.what;
}

// Every byte with a character comes back as itself through UTF-8; the five without one
// were shown as U+FFFD and come back as '?'.
TEST(Cp1252, EveryByteWithACharacterSurvivesTheRoundTrip) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const bool unassigned = byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    EXPECT_EQ(cp1252::FromUtf8(cp1252::ToUtf8(one)), unassigned ? "?" : one) << byte;
  }
}

// Every text the operator sees survives the trip to the code page and back, so the Win32
// window shows it without loss.
TEST(Cp1252, EveryOperatorTextFitsTheCodePage) {
  const std::vector<const char*> all = testing_texts::OperatorTexts();
  for (const char* text : all) EXPECT_EQ(cp1252::ToUtf8(cp1252::FromUtf8(text)), text) << text;
}

}  // namespace
