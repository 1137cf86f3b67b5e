# The Windows installer (target msi, not built by default): pinpadfix-VERSION-x64.msi or
# -x86.msi in the build folder, made from the shipped executables with wixl (Debian package
# wixl, from msitools). Each architecture is its own product with its own fixed UpgradeCode
# and component GUIDs: a shop PC gets one of them, and a newer package replaces an older one
# of the same architecture. wixl writes a fresh package and product code each time, so the
# MSI is not the same bytes twice; the files inside it are (scripts/check-reproducible.sh).
find_program(PINPADFIX_WIXL wixl DOC "wixl, which builds the MSI (Debian package wixl)")

set(PINPADFIX_MSI_VERSION ${PROJECT_VERSION})
set(PINPADFIX_MSI_MANUFACTURER "pinpadfix contributors")  # as the version resource's CompanyName
set(PINPADFIX_MSI_DESCRIPTION "Correção para pinpads VeriFone Vx800/Vx810")
set(PINPADFIX_MSI_ICON ${PROJECT_SOURCE_DIR}/resources/pinpadfix.ico)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(PINPADFIX_MSI_ARCH x64)
  set(PINPADFIX_MSI_WIN64 yes)
  set(PINPADFIX_MSI_PROGRAM_FILES ProgramFiles64Folder)
  set(PINPADFIX_MSI_UPGRADE_CODE 4B9202F0-ACF3-49FA-B659-D6E132DAA352)
  set(PINPADFIX_MSI_GUID_WINDOW 94C45024-226A-4315-917A-9D38F6396C55)
  set(PINPADFIX_MSI_GUID_CLI 62EB02CF-BC7D-4684-94D8-648B1F1143EA)
  set(PINPADFIX_MSI_GUID_EVENT_SOURCE 6574839D-ACEB-4123-B62D-B911B839B8B0)
  set(PINPADFIX_MSI_GUID_SHORTCUT 338000C3-F7BF-4A36-A030-63B5F367EFA1)
else()
  set(PINPADFIX_MSI_ARCH x86)
  set(PINPADFIX_MSI_WIN64 no)
  set(PINPADFIX_MSI_PROGRAM_FILES ProgramFilesFolder)
  set(PINPADFIX_MSI_UPGRADE_CODE 898DA02C-3908-47E4-A3CE-620224178009)
  set(PINPADFIX_MSI_GUID_WINDOW 819FDDF4-5BFA-4995-9DAD-2EDB66232C0F)
  set(PINPADFIX_MSI_GUID_CLI 5C7E2795-BEA6-440C-9804-742EA6D9B7FC)
  set(PINPADFIX_MSI_GUID_EVENT_SOURCE 001A5C78-ADB6-4FB4-A275-B653AA5E1256)
  set(PINPADFIX_MSI_GUID_SHORTCUT C22A17A2-C900-465F-BCEC-A733735A0C94)
endif()
set(PINPADFIX_MSI ${CMAKE_BINARY_DIR}/pinpadfix-${PROJECT_VERSION}-${PINPADFIX_MSI_ARCH}.msi)
# The source is UTF-8; wixl reads it in the code page its first line names.
configure_file(${CMAKE_CURRENT_LIST_DIR}/pinpadfix.wxs.in ${CMAKE_BINARY_DIR}/pinpadfix.wxs.utf8 @ONLY)
if(PINPADFIX_WIXL)
  # wixl takes the files by names relative to the folder it runs in: the executables and the
  # icon are staged in one.
  set(staged ${CMAKE_BINARY_DIR}/msi-files)
  file(MAKE_DIRECTORY ${staged})  # the command runs in it
  find_program(PINPADFIX_ICONV iconv REQUIRED)
  add_custom_command(OUTPUT ${PINPADFIX_MSI}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:pinpadfix> $<TARGET_FILE:pinpadfix-cli> ${PINPADFIX_MSI_ICON}
            ${staged}
    COMMAND ${PINPADFIX_ICONV} -f UTF-8 -t WINDOWS-1252 -o ${staged}/pinpadfix.wxs ${CMAKE_BINARY_DIR}/pinpadfix.wxs.utf8
    COMMAND ${PINPADFIX_WIXL} --arch ${PINPADFIX_MSI_ARCH} -o ${PINPADFIX_MSI} pinpadfix.wxs
    WORKING_DIRECTORY ${staged}
    DEPENDS pinpadfix pinpadfix-cli ${CMAKE_BINARY_DIR}/pinpadfix.wxs.utf8 ${PINPADFIX_MSI_ICON}
    COMMENT "Windows installer ${PINPADFIX_MSI}"
    VERBATIM)
  add_custom_target(msi DEPENDS ${PINPADFIX_MSI})
endif()
