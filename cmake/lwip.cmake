# lwIP 2.1.3 built inside our build, from Debian's source tarball (scripts/setup fetches it on every
# platform and checks its hash; the Mac has no lwIP package), with our own options
# (src/device/stack/lwip_port/lwipopts.h): no OS layer, IPv6 and TCP only, driven by one event loop.
# Defines the static library morvane_lwip; only src/device/stack links it.

set(MORVANE_LWIP_TARBALL ${CMAKE_SOURCE_DIR}/.deps/lwip_2.1.3+dfsg1.orig.tar.xz
    CACHE FILEPATH "Debian's lwIP 2.1.3+dfsg1 source tarball")
set(lwip_sha256 0a8276d09fc4e97bbba2f953d74af2388fc2195ea156be9d7589e297a68fde24)
if(NOT EXISTS ${MORVANE_LWIP_TARBALL})
  message(FATAL_ERROR "lwIP's source tarball is missing (${MORVANE_LWIP_TARBALL}): run scripts/setup.")
endif()
file(SHA256 ${MORVANE_LWIP_TARBALL} lwip_actual)
if(NOT lwip_actual STREQUAL lwip_sha256)
  message(FATAL_ERROR "${MORVANE_LWIP_TARBALL} is not lwIP 2.1.3+dfsg1 (SHA-256 ${lwip_actual}): run scripts/setup.")
endif()

set(LWIP_DIR ${CMAKE_BINARY_DIR}/_deps/lwip-2.1.3)
if(NOT EXISTS ${LWIP_DIR}/.extracted-${lwip_sha256})
  file(REMOVE_RECURSE ${LWIP_DIR})
  file(ARCHIVE_EXTRACT INPUT ${MORVANE_LWIP_TARBALL} DESTINATION ${CMAKE_BINARY_DIR}/_deps)
  file(TOUCH ${LWIP_DIR}/.extracted-${lwip_sha256})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MORVANE_LWIP_TARBALL})

# lwIP's own list of its sources: the core and its IPv6 part are all we build (the files of
# features our options leave out compile to nothing).
include(${LWIP_DIR}/src/Filelists.cmake)
set(lwip_port ${CMAKE_SOURCE_DIR}/src/device/stack/lwip_port)
add_library(morvane_lwip STATIC ${lwipcore_SRCS} ${lwipcore6_SRCS} ${lwip_port}/port.c)
# Its headers are third-party: no warnings of ours inside them, in its sources or in our includes.
target_include_directories(morvane_lwip SYSTEM PUBLIC ${lwip_port} ${LWIP_DIR}/src/include)
target_compile_options(morvane_lwip PRIVATE -w)
set_target_properties(morvane_lwip PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
