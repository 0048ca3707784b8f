# What a build on a Mac needs before the first compiler is looked at. Included ahead of project().

# The oldest macOS the application runs on. The bundle carries Homebrew's libraries, which are built
# for the system of the machine that builds it (the x86-64 macOS 15 runner of .github/workflows).
set(MORVANE_MACOS_MIN 15.0 CACHE STRING "Oldest macOS the application runs on")
if(CMAKE_HOST_APPLE)
  set(CMAKE_OSX_DEPLOYMENT_TARGET ${MORVANE_MACOS_MIN})  # the same value as the Info.plist's
endif()

# Homebrew keeps OpenSSL out of the default paths ("keg-only"); pkg-config finds it through here.
if(CMAKE_HOST_APPLE)
  execute_process(COMMAND brew --prefix openssl@3 OUTPUT_VARIABLE brew_openssl
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE brew_failed)
  if(NOT brew_failed AND EXISTS ${brew_openssl}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "${brew_openssl}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")
  endif()
endif()
