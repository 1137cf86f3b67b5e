# The report page's scripts and style (pinpadfix-cli --report --html), embedded with
# pinpadfix_embed(): Chart.js from Debian's libjs-chart.js, with its copyright file for the
# page's comment, and the page's own script and style from app/cli/report. Each goes into the
# page as the body of a <script> or <style> element, so none may hold what would end that
# element or open a comment there: the build stops rather than make a page that breaks.
set(PINPADFIX_CHARTJS /usr/share/javascript/chart.js/chart.min.js CACHE FILEPATH
    "Chart.js as one script (UMD build), from Debian's libjs-chart.js")
set(PINPADFIX_CHARTJS_COPYRIGHT /usr/share/doc/libjs-chart.js/copyright CACHE FILEPATH
    "Chart.js's copyright and licence, put into the report page")
foreach(file IN ITEMS ${PINPADFIX_CHARTJS} ${PINPADFIX_CHARTJS_COPYRIGHT})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: install libjs-chart.js (scripts/setup.sh)")
  endif()
endforeach()

set(report_page_js ${PROJECT_SOURCE_DIR}/app/cli/report/report_page.js)
set(report_page_css ${PROJECT_SOURCE_DIR}/app/cli/report/report_page.css)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PINPADFIX_CHARTJS} ${PINPADFIX_CHARTJS_COPYRIGHT} ${report_page_js} ${report_page_css})
foreach(pair IN ITEMS "${PINPADFIX_CHARTJS}|</script" "${report_page_js}|</script" "${report_page_css}|</style"
                      "${PINPADFIX_CHARTJS_COPYRIGHT}|-->")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 closing)
  file(READ ${file} body)
  string(TOLOWER "${body}" body)
  string(FIND "${body}" "${closing}" closes)
  string(FIND "${body}" "<!--" opens)
  if(NOT closes EQUAL -1 OR (NOT file STREQUAL PINPADFIX_CHARTJS_COPYRIGHT AND NOT opens EQUAL -1))
    message(FATAL_ERROR "${file} holds \"${closing}\" or \"<!--\": it cannot stand inside the report page")
  endif()
endforeach()

pinpadfix_embed(CHARTJS ${PINPADFIX_CHARTJS})
pinpadfix_embed(CHARTJS_COPYRIGHT ${PINPADFIX_CHARTJS_COPYRIGHT})
pinpadfix_embed(REPORT_PAGE_JS ${report_page_js})
pinpadfix_embed(REPORT_PAGE_CSS ${report_page_css})
