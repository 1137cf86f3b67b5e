// text::Escaped, the one way text from outside is shown: what it turns into "\xHH" and what
// it leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/escape.h"

namespace {

// Only bytes that do not form UTF-8 change here. ESC is a valid one-byte character and a typed
// backslash before x is plain ASCII, so both pass as they came, where Escaped rewrites both.
TEST(WellFormed, KeepsUtf8AsItCameAndEachOtherByteAsHex) {
  EXPECT_EQ(text::WellFormed("Ação\x1B\\x"), "Ação\x1B\\x");
  // 0xFF can begin no sequence, and 0xC3 announces a continuation byte that the end of the string
  // cuts off. Each turns into four characters of its own, so three bytes in give nine out.
  EXPECT_EQ(text::WellFormed(std::string("a\xFF\xC3", 3)), "a\\xFF\\xC3");
}

TEST(Escaped, Table) {
  struct Case {
    const char* what;
    // A std::string and not a const char*, so that the row with a NUL can pass its length; built
    // from the bare literal it would end at the NUL and test nothing after it.
    std::string in;
    std::string escaped;  // line ends escaped
    // Differs from escaped in the "line ends" row alone: LF and CR LF stay, but a CR with no LF
    // after it is still escaped.
    std::string kept;     // line ends kept
  };
  // Ranges are pinned from both sides: U+200B is escaped while U+200A and U+2010 stay, and U+202A
  // and U+202E are escaped while U+2027 and U+202F stay. In a new row, split the literal where a
  // hex digit follows a \xHH, since C++ would read that digit into the escape.
  const std::vector<Case> cases = {
      {"plain text and its accents", "Porta COM3: Ação \\ ok", "Porta COM3: Ação \\ ok", "Porta COM3: Ação \\ ok"},
      // A "\x1B" typed is no escape: it reads apart from an ESC escaped, and "\x5C" typed
      // from a backslash escaped.
      {"a backslash that begins \\x", "a\\x1B\x1B\\x5C", "a\\x5Cx1B\\x1B\\x5Cx5C", "a\\x5Cx1B\\x1B\\x5Cx5C"},
      {"a Windows path", "C:\\Users\\pdv\\\\", "C:\\Users\\pdv\\\\", "C:\\Users\\pdv\\\\"},
      {"zero-width characters and direction marks", "v\xE2\x80\x8Bm\xE2\x80\x8Em\xE2\x80\x8Fm\xEF\xBB\xBF",
       "v\\xE2\\x80\\x8Bm\\xE2\\x80\\x8Em\\xE2\\x80\\x8Fm\\xEF\\xBB\\xBF",
       "v\\xE2\\x80\\x8Bm\\xE2\\x80\\x8Em\\xE2\\x80\\x8Fm\\xEF\\xBB\\xBF"},
      {"the neighbours of the zero-width range", "\xE2\x80\x8A\xE2\x80\x90", "\xE2\x80\x8A\xE2\x80\x90",
       "\xE2\x80\x8A\xE2\x80\x90"},
      {"every C0 control", std::string("\0\x01\x1B\x1F", 4), "\\x00\\x01\\x1B\\x1F", "\\x00\\x01\\x1B\\x1F"},
      {"an OSC 52 clipboard write", "\x1B]52;c;ZWNobw==\x07", "\\x1B]52;c;ZWNobw==\\x07", "\\x1B]52;c;ZWNobw==\\x07"},
      {"line ends", "a\nb\r\nc\rd", "a\\x0Ab\\x0D\\x0Ac\\x0Dd", "a\nb\r\nc\\x0Dd"},
      {"a tab", "a\tb", "a\\x09b", "a\\x09b"},
      {"DEL", "a\x7F", "a\\x7F", "a\\x7F"},
      {"C1 controls, U+0080 and U+009F", "\xC2\x80x\xC2\x9B[2J\xC2\x9F", "\\xC2\\x80x\\xC2\\x9B[2J\\xC2\\x9F",
       "\\xC2\\x80x\\xC2\\x9B[2J\\xC2\\x9F"},
      {"just past C1", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
      {"bidi embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAE", "\\xE2\\x80\\xAA\\xE2\\x80\\xAE",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAE"},
      {"bidi isolates", "\xE2\x81\xA6x\xE2\x81\xA9", "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9",
       "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},
      {"the neighbours of the bidi ranges", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\xE2\\x80\\xA8\\xE2\\x80\\xA9",
       "\\xE2\\x80\\xA8\\xE2\\x80\\xA9"},
      {"four-byte characters", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"invalid lead bytes", "\xFF\xFE\xC0\xC1", "\\xFF\\xFE\\xC0\\xC1", "\\xFF\\xFE\\xC0\\xC1"},
      {"lone continuation", "a\x80z", "a\\x80z", "a\\x80z"},
      {"sequence cut by the end", "ok\xE2\x82", "ok\\xE2\\x82", "ok\\xE2\\x82"},
      {"sequence cut by a control", "\xE2\x1B", "\\xE2\\x1B", "\\xE2\\x1B"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    // With no second argument line ends are escaped too.
    EXPECT_EQ(text::Escaped(c.in), c.escaped) << c.what;
    EXPECT_EQ(text::Escaped(c.in, text::LineEnds::kKept), c.kept) << c.what;
  }
}

}  // namespace
