# Cross-build for Windows with Debian's mingw-w64; the preset names the
# architecture (KORVEL_MINGW_ARCH: i686 or x86_64).
if(NOT KORVEL_MINGW_ARCH MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "korvel: KORVEL_MINGW_ARCH must be i686 or x86_64, not '${KORVEL_MINGW_ARCH}'")
endif()
# The compiler checks run in projects of their own: hand them the architecture.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVEL_MINGW_ARCH)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KORVEL_MINGW_ARCH})
set(CMAKE_C_COMPILER ${KORVEL_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVEL_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${KORVEL_MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
