# Writes the header the Windows resource script (resources/pinpadfix.rc.in) takes its texts
# and its dialog template from, so that each fact is written once: the operator's texts in
# resources/texts.h, the window's layout in resources/window_layout.h. Run at build time:
#
#   cmake -DTEXTS=resources/texts.h -DLAYOUT=resources/window_layout.h -DOUTPUT=file.h -P this
#
# The script stays ASCII: windres reads a string as bytes of its own code page, so every
# character outside ASCII is written as the octal escape of its Windows-1252 byte.

file(READ "${TEXTS}" texts)
file(READ "${LAYOUT}" layout)

# The Windows-1252 bytes of UTF-8 `text`, characters outside ASCII as octal escapes. Only
# Latin-1 letters and signs (U+00A0 to U+00FF) are taken: they are the same byte in
# Windows-1252. Anything else stops the build, naming the text.
function(rc_string name text out)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" length)
  set(result "")
  set(lead "")
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${hex}" ${i} 2 pair)
    math(EXPR i "${i} + 2")
    math(EXPR byte "0x${pair}")
    if(lead STREQUAL "")
      if(byte LESS 128)
        if(byte EQUAL 34 OR byte EQUAL 92 OR byte LESS 32)
          message(FATAL_ERROR "${name}: quotes, backslashes and control characters have no place in a resource string")
        endif()
        string(ASCII ${byte} character)
        string(APPEND result "${character}")
      elseif(byte EQUAL 194 OR byte EQUAL 195)  # C2, C3: U+0080 to U+00FF
        set(lead ${byte})
      else()
        message(FATAL_ERROR "${name}: a character outside Latin-1 (UTF-8 byte 0x${pair}); write it in Windows-1252 here")
      endif()
    else()
      math(EXPR code "(${lead} - 194) * 64 + ${byte}")  # C2 80..BF -> 80..BF, C3 80..BF -> C0..FF
      if(code LESS 160)
        message(FATAL_ERROR "${name}: a control character U+00${pair}")
      endif()
      math(EXPR d1 "${code} / 64")
      math(EXPR d2 "${code} / 8 % 8")
      math(EXPR d3 "${code} % 8")
      string(APPEND result "\\${d1}${d2}${d3}")
      set(lead "")
    endif()
  endwhile()
  set(${out} "\"${result}\"" PARENT_SCOPE)
endfunction()

# The text a constant of texts.h holds: one or more adjacent string literals, joined.
function(text_of name out)
  if(NOT texts MATCHES "constexpr const char\\* ${name} =[ \r\n]*((\"[^\"\\\\]*\"[ \r\n]*)+);")
    message(FATAL_ERROR "${TEXTS}: no plain string constant ${name}")
  endif()
  string(REGEX MATCHALL "\"[^\"]*\"" pieces "${CMAKE_MATCH_1}")
  set(joined "")
  foreach(piece IN LISTS pieces)
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" piece "${piece}")
    string(APPEND joined "${piece}")
  endforeach()
  rc_string(${name} "${joined}" quoted)
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

function(number_of name out)
  if(NOT layout MATCHES "constexpr int ${name} = ([0-9]+);")
    message(FATAL_ERROR "${LAYOUT}: no number ${name}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(face_of name out)
  if(NOT layout MATCHES "constexpr const char\\* ${name} = \"([^\"\\\\]*)\";")
    message(FATAL_ERROR "${LAYOUT}: no face ${name}")
  endif()
  set(${out} "\"${CMAKE_MATCH_1}\"" PARENT_SCOPE)
endfunction()

# A rectangle in pixels at 96 dpi as dialog units of the template's font. The template is only
# the window's first sketch: the window sets its pixels from the same numbers when it opens.
# MS Sans Serif 8 pt at 96 dpi has dialog base units of 6 x 13 pixels (a dialog unit is a
# quarter of the width and an eighth of the height), rounded to the nearest unit.
function(dialog_units pixels out)
  list(LENGTH pixels count)
  set(units "")
  set(index 0)
  foreach(value IN LISTS pixels)
    math(EXPR axis "${index} % 2")  # left/width are across, top/height down
    if(axis EQUAL 0)
      math(EXPR unit "(${value} * 8 + 6) / 12")
    else()
      math(EXPR unit "(${value} * 16 + 13) / 26")
    endif()
    list(APPEND units ${unit})
    math(EXPR index "${index} + 1")
  endforeach()
  list(JOIN units ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

function(rect_of name out)
  if(NOT layout MATCHES "constexpr Rect ${name}{([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+)};")
    message(FATAL_ERROR "${LAYOUT}: no rectangle ${name}")
  endif()
  dialog_units("${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3};${CMAKE_MATCH_4}" units)
  set(${out} "${units}" PARENT_SCOPE)
endfunction()

text_of(kCaption caption)
text_of(kButton button)
text_of(kFileDescription description)
text_of(kCliFileDescription cliDescription)
text_of(kStandInFileComment standInComment)
number_of(kClientWidth width)
number_of(kClientHeight height)
number_of(kBaseFontPoints basePoints)
face_of(kBaseFontFamily baseFace)
dialog_units("${width};${height}" size)
rect_of(kButton buttonRect)
rect_of(kMemo memoRect)

set(content "/* Generated from resources/texts.h and resources/window_layout.h by
   cmake/windows_resource_header.cmake: edit those, not this. */
#define PINPADFIX_TEXT_CAPTION ${caption}
#define PINPADFIX_TEXT_BUTTON ${button}
#define PINPADFIX_TEXT_FILE_DESCRIPTION ${description}
#define PINPADFIX_TEXT_CLI_FILE_DESCRIPTION ${cliDescription}
#define PINPADFIX_TEXT_STAND_IN_COMMENT ${standInComment}
#define PINPADFIX_FORM1_SIZE ${size}
#define PINPADFIX_FORM1_FONT ${basePoints}, ${baseFace}
#define PINPADFIX_FORM1_BUTTON ${buttonRect}
#define PINPADFIX_FORM1_MEMO ${memoRect}
")
file(WRITE "${OUTPUT}" "${content}")
