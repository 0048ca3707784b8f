# Where there is no Apple SDK, every build still compiles the Apple-only sources for syntax and types
# (nothing is linked), so a typo, a wrong argument type or a missing include in them fails here and
# not first on a Mac:
#   app_darwin.mm       Objective-C++ against GNUstep's AppKit headers, plus apple_check/appkit_gaps.h
#                       for the few AppKit calls GNUstep lacks;
#   xpc_bridge_darwin.c C with blocks against apple_check/include, our own declarations of the XPC and
#                       dispatch calls it makes;
#   src/device/stack    the userspace stack as the Mac builds it: clang, the poll() seam instead of
#                       epoll, our lwIP options and lwIP's own headers.
# Both with clang and every warning an error, whatever MORVANE_WERROR says.

set(check_setup_hint "run scripts/setup, which installs clang and GNUstep's AppKit headers")
find_program(MORVANE_CHECK_CLANG NAMES clang-16 clang)
find_program(MORVANE_CHECK_CLANGXX NAMES clang++-16 clang++)
find_path(MORVANE_GNUSTEP_HEADERS AppKit/AppKit.h PATHS /usr/include/GNUstep /usr/local/include/GNUstep)
# GNUstep's Objective-C runtime headers are those of GCC's libobjc, inside GCC's own include folder.
find_program(MORVANE_CHECK_GCC NAMES gcc)
if(MORVANE_CHECK_GCC)
  execute_process(COMMAND ${MORVANE_CHECK_GCC} -print-file-name=include
                  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT MORVANE_CHECK_CLANG OR NOT MORVANE_CHECK_CLANGXX OR NOT MORVANE_GNUSTEP_HEADERS
   OR NOT EXISTS "${gcc_include}/objc/objc.h")
  message(FATAL_ERROR "The Apple-only sources cannot be checked: ${check_setup_hint}.")
endif()

set(check_dir ${CMAKE_SOURCE_DIR}/cmake/apple_check)
set(check_warnings -Wall -Wextra -Wpedantic -Werror)
set(check_stamps)

# morvane_apple_check(<source> <compiler> <flags>...): one stamp per source, redone when the source or
# anything it includes changes.
function(morvane_apple_check source compiler)
  get_filename_component(name ${source} NAME)
  set(stamp ${CMAKE_BINARY_DIR}/apple_check/${name}.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${compiler} -fsyntax-only ${ARGN} ${check_warnings} -I${CMAKE_SOURCE_DIR}/src
            -MD -MF ${stamp}.d -MT ${stamp} ${CMAKE_SOURCE_DIR}/${source}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    DEPFILE ${stamp}.d
    COMMENT "Checking ${source} against Apple's interfaces"
    VERBATIM)
  set(check_stamps ${check_stamps} ${stamp} PARENT_SCOPE)
endfunction()

morvane_apple_check(src/shell/app_darwin.mm ${MORVANE_CHECK_CLANGXX}
  -x objective-c++ -std=c++2b
  # GNUstep's own compile settings (gnustep-config --objc-flags), for GCC's runtime.
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -fobjc-runtime=gcc -fobjc-exceptions -fconstant-string-class=NSConstantString
  -isystem ${MORVANE_GNUSTEP_HEADERS}
  # After clang's own headers, so GCC's stddef.h and friends never stand in for them.
  -idirafter ${gcc_include}
  -include ${check_dir}/appkit_gaps.h)

morvane_apple_check(src/native/xpc_bridge_darwin.c ${MORVANE_CHECK_CLANG}
  -x c -std=gnu17 -fblocks
  -isystem ${check_dir}/include)

set(stack_check_flags -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -isystem ${CMAKE_SOURCE_DIR}/src/device/stack/lwip_port
    -isystem ${CMAKE_BINARY_DIR}/_deps/lwip-2.1.3/src/include)
foreach(source ip_stack.cpp packet_link.cpp poller_poll.cpp stack_listener.cpp stack_loop.cpp tcp_splice.cpp
               tunnel_proxy.cpp userspace_tunnel.cpp)
  morvane_apple_check(src/device/stack/${source} ${MORVANE_CHECK_CLANGXX} -x c++ ${stack_check_flags})
endforeach()
morvane_apple_check(src/device/stack/lwip_port/port.c ${MORVANE_CHECK_CLANG} -x c -std=gnu17
  -isystem ${CMAKE_SOURCE_DIR}/src/device/stack/lwip_port -isystem ${CMAKE_BINARY_DIR}/_deps/lwip-2.1.3/src/include)

add_custom_target(apple_sources_check ALL DEPENDS ${check_stamps})
