// The main window as it was laid out at design time: pixels at 96 dots per inch, client
// coordinates. Every front end that draws the window takes its numbers from here, so the
// Linux and Windows windows cannot drift apart; the Windows resource script's dialog template
// is generated from them too (cmake/windows_resource_header.cmake reads this file: keep each
// number a plain literal).
#pragma once

namespace layout {

struct Rect {
  int left;
  int top;
  int width;
  int height;
};

inline constexpr int kClientWidth = 417;
inline constexpr int kClientHeight = 199;

// The form's own font, which the controls below replace with their own.
inline constexpr const char* kBaseFontFamily = "MS Sans Serif";
inline constexpr int kBaseFontPoints = 8;  // 11 pixels high at 96 dots per inch

inline constexpr Rect kButton{256, 152, 147, 33};
inline constexpr const char* kButtonFontFamily = "MS Sans Serif";
inline constexpr int kButtonFontPixels = 16;
inline constexpr bool kButtonFontBold = true;
// The button was drawn for its text in MS Sans Serif. Where the face found for it is wider
// (Wine's, a Linux fallback, a large DPI's rounding), the button widens to the left, its
// right edge staying where it was drawn, so that this much space is left on either side of
// the text. The rectangle above stays the smallest it can be.
inline constexpr int kButtonTextMarginPixels = 8;

inline constexpr Rect kMemo{8, 8, 401, 137};
inline constexpr const char* kMemoFontFamily = "Tahoma";
inline constexpr int kMemoFontPixels = 16;
// Where the face found for the log's is too wide for the six instruction lines, its size goes
// down a pixel at a time to this and no further: the smallest that still reads well on a shop
// PC's screen.
inline constexpr int kSmallestMemoFontPixels = 11;

}  // namespace layout
