# macOS: the application is Morvane.app. Its executable is also the command-line client, and the
# simulated iPhone sits beside it so that `-sim` works from the bundle too:
#
#   Morvane.app/Contents/Info.plist                  cmake/Info.plist.in
#   Morvane.app/Contents/MacOS/Morvane               the application and the command-line client
#   Morvane.app/Contents/MacOS/morvane-devsim        the simulated iPhone
#   Morvane.app/Contents/Resources/Morvane.icns      drawn at build time by scripts/make_icon.py
#   Morvane.app/Contents/Frameworks/*.dylib          Homebrew's libraries, copied in by `cmake --install`
#
# In the build tree, bin/morvane and bin/morvane-devsim point into the bundle, so tests and `make run`
# find the programs where they find them on every other system.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(bundle ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Morvane.app)
set(icns ${CMAKE_BINARY_DIR}/${MORVANE_BUNDLE_ICON})
add_custom_command(
  OUTPUT ${icns}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make_icon.py --icns ${icns}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_icon.py
  COMMENT "Drawing ${MORVANE_BUNDLE_ICON}")
target_sources(morvane PRIVATE ${icns})
set_source_files_properties(${icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

set_target_properties(morvane PROPERTIES
  OUTPUT_NAME ${MORVANE_BUNDLE_EXECUTABLE}
  MACOSX_BUNDLE TRUE
  MACOSX_BUNDLE_INFO_PLIST ${MORVANE_INFO_PLIST})
set_target_properties(morvane-devsim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS)

add_custom_command(TARGET morvane POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E create_symlink Morvane.app/Contents/MacOS/${MORVANE_BUNDLE_EXECUTABLE}
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/morvane
  VERBATIM)
add_custom_command(TARGET morvane-devsim POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E create_symlink Morvane.app/Contents/MacOS/morvane-devsim
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/morvane-devsim
  VERBATIM)

# `cmake --install` (and CPack) lays down a bundle that needs nothing from Homebrew: every library
# outside the system's own is copied into Contents/Frameworks and the programs are pointed at the
# copies. That rewrites the files, so the bundle is signed again (ad hoc: it has no Developer ID).
install(TARGETS morvane BUNDLE DESTINATION .)
install(TARGETS morvane-devsim RUNTIME DESTINATION Morvane.app/Contents/MacOS)
install(CODE [[
  include(BundleUtilities)
  set(app "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/Morvane.app")
  fixup_bundle("${app}" "" "")
  execute_process(COMMAND codesign --force --deep --sign - "${app}" COMMAND_ERROR_IS_FATAL ANY)
]])

set(CPACK_PACKAGE_NAME Morvane)
set(CPACK_PACKAGE_VENDOR Tarvolk)
set(CPACK_PACKAGE_VERSION ${MORVANE_APP_VERSION})
set(CPACK_PACKAGE_FILE_NAME Morvane-${MORVANE_APP_VERSION}-macos-${CMAKE_SYSTEM_PROCESSOR})
# The zip for the run's artifact, and the disk image a user opens: Morvane.app beside a link to
# /Applications to drag it onto (DragNDrop adds the link itself).
set(CPACK_GENERATOR "ZIP;DragNDrop")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # the archive holds Morvane.app itself
set(CPACK_DMG_VOLUME_NAME Morvane)
set(CPACK_DMG_FORMAT UDZO)
include(CPack)
