# The application's Info.plist, made on every platform: the macOS bundle carries it, and a test checks
# it on every build (well-formed, and the same label as the launch agent).
set(MORVANE_BUNDLE_ID com.tarvolk.morvane)  # also the launch agent's label
set(MORVANE_BUNDLE_EXECUTABLE Morvane)
set(MORVANE_BUNDLE_ICON Morvane.icns)
# LSUIElement makes it an agent application: no Dock icon and no menu bar from the first moment,
# before the code sets the accessory activation policy.
set(MORVANE_INFO_PLIST ${CMAKE_BINARY_DIR}/Info.plist)
configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.plist.in ${MORVANE_INFO_PLIST} @ONLY)
