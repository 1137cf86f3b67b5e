# The warnings our own code is built with, as one target that each of our targets links
# PRIVATE: code of others built here (GoogleTest for the Windows build) keeps its own flags,
# and the options reach the C and C++ compilers only (not the assembler or windres).
# -Wshadow, -Wconversion and -Wsign-conversion: a name hidden by another, or a value that
# silently loses bits or its sign, is a fault in a program that counts bytes on a serial line.
# PINPADFIX_WERROR (the ci, asan and windows presets) makes each of them stop the build.
if(TARGET pinpadfix_warnings)
  return()
endif()
add_library(pinpadfix_warnings INTERFACE)
set(pinpadfix_warning_flags -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
if(PINPADFIX_WERROR)
  list(APPEND pinpadfix_warning_flags -Werror)
endif()
foreach(flag IN LISTS pinpadfix_warning_flags)
  target_compile_options(pinpadfix_warnings INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:${flag}>)
endforeach()

# Links the warnings into every target that compiles code of this source tree, in `dir` and
# the directories below it; called once at the end of the top CMakeLists.txt, so a target
# added anywhere later gets them without being listed. Directories whose sources live
# outside this tree (GoogleTest's, in the Windows build) are left alone.
function(pinpadfix_apply_warnings dir)
  get_property(source_dir DIRECTORY ${dir} PROPERTY SOURCE_DIR)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" NORMALIZE ours)
  if(NOT ours)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE pinpadfix_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    pinpadfix_apply_warnings(${subdir})
  endforeach()
endfunction()
