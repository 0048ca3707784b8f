# Linux: the Debian package, made by CPack (`cpack` in a build configured with
# -DMORVANE_PACKAGE=ON, as the `package` preset is):
#
#   /usr/bin/morvane, /usr/bin/morvane-devsim          the program and its simulated iPhone (-sim)
#   /usr/share/applications/morvane.desktop            starts the program, which opens its page
#   /usr/share/icons/hicolor/<n>x<n>/apps/morvane.png  drawn at build time by scripts/make_icon.py
#   /usr/share/man/man1/morvane{,-devsim}.1.gz         from the programs' own usage texts
#   /usr/share/doc/morvane/copyright, changelog.gz     with the licences of what the programs embed
#
# Its dependencies are the libraries the programs link (dpkg-shlibdeps); usbmuxd is recommended.

set(MORVANE_MAINTAINER "Tarvolk <morvane@tarvolk.invalid>" CACHE STRING "The package's maintainer, name <address>")

include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(deb_files ${CMAKE_BINARY_DIR}/deb)

# The copyright file carries the embedded libraries' licence texts as their own files state them.
function(dep5_license file out)
  file(READ ${file} text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()
dep5_license(${CMAKE_SOURCE_DIR}/node_modules/maplibre-gl/LICENSE.txt MAPLIBRE_LICENSE)
dep5_license(${CMAKE_BINARY_DIR}/_deps/lwip-2.1.3/COPYING LWIP_LICENSE)  # extracted by cmake/lwip.cmake
file(READ ${CMAKE_SOURCE_DIR}/node_modules/maplibre-gl/package.json maplibre_package)
string(JSON MAPLIBRE_VERSION GET "${maplibre_package}" version)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/copyright.in ${deb_files}/copyright @ONLY)

string(TIMESTAMP MORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/changelog.in ${deb_files}/changelog @ONLY)

set(icons ${deb_files}/icons)
set(man_pages ${deb_files}/morvane.1.gz ${deb_files}/morvane-devsim.1.gz)
add_custom_command(
  OUTPUT ${icons}/512x512/apps/morvane.png
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make_icon.py --hicolor ${icons}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_icon.py
  COMMENT "Drawing the icon theme's sizes"
  VERBATIM)
add_custom_command(
  OUTPUT ${man_pages} ${deb_files}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:morvane> -DNAME=morvane -DVERSION=${MORVANE_APP_VERSION}
          -DHAS_COMMANDS=ON "-DWHAT=mueve la ubicación que informa un iPhone"
          "-DDESCRIPTION=Sin orden, arranca la aplicación: sirve su página en http://127.0.0.1:8765/ y la abre en el navegador. Con una orden, habla con la aplicación abierta."
          "-DSEE_ALSO=morvane-devsim(1)" -DOUT=${deb_files}/morvane.1 -P ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:morvane-devsim> -DNAME=morvane-devsim
          -DVERSION=${MORVANE_APP_VERSION} "-DWHAT=un iPhone simulado para probar Morvane sin iPhone"
          "-DDESCRIPTION=Hace de iPhone, de su conexión y de su multiplexor. morvane -sim lo arranca solo."
          "-DSEE_ALSO=morvane(1)" -DOUT=${deb_files}/morvane-devsim.1 -P ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
  # -n: no name or time inside, so the same page gives the same bytes.
  COMMAND gzip -9nf ${deb_files}/morvane.1 ${deb_files}/morvane-devsim.1
  COMMAND gzip -9nkf ${deb_files}/changelog
  DEPENDS morvane morvane-devsim ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake ${deb_files}/changelog
  COMMENT "Writing the manual pages"
  VERBATIM)
add_custom_target(deb_files ALL DEPENDS ${icons}/512x512/apps/morvane.png ${man_pages} ${deb_files}/changelog.gz)

install(TARGETS morvane morvane-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/morvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${icons}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${deb_files}/copyright ${deb_files}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VERSION ${MORVANE_APP_VERSION})
set(CPACK_PACKAGE_CONTACT "${MORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mueve la ubicación que informa un iPhone")
set(CPACK_PACKAGE_DESCRIPTION
    "Morvane lleva la ubicación de un iPhone (iOS 17 o posterior) a un punto del\n"
    "mapa, a una dirección o a lo largo de una ruta, hasta que se le devuelve el\n"
    "GPS real. Se maneja desde una página local en el navegador o desde la línea\n"
    "de órdenes, y puede arrancar al iniciar sesión. morvane -sim funciona sin\n"
    "iPhone, con uno simulado.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # morvane_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Recommended, not required: a real iPhone is reached through usbmuxd, but -sim and the command
# line work without it, and apt installs recommendations by default.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "usbmuxd, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
